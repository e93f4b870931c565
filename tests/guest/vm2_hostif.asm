; Talks to the emulator through the VM-host channel (parameter bytes to port 2387h,
; the command to port 2386h) from 32-bit protected mode with flat segments, so that
; the exchange area (sprite RAM at 81000000h) is in reach.  Loaded at 1000:0000.
; Results go to RESULTS (physical 600h):
;   +0  EAX after command 14 (the host's value)
;   +4  EAX, +8 ESI, +12 EDI after command 16 (buttons and host pointer)
;   +16 the status byte after the first command 6 (2: the host waits for a file)
;   +20 the requested file name, copied from the exchange area (32 bytes)
; It also reports a pointer position (command 10), sends "HELLO, HOST" as a file
; (command 6), pushes 300 bytes through command 11 (the buffer keeps 256) and
; powers off with exit code 42 (command 3).
	bits 16
	org 0
%include "cpu_pm.inc"

RESULTS   equ 600h
EXCHANGE  equ 81000000h
HOST_CMD  equ 2386h
HOST_DATA equ 2387h

start:
	ENTER_PROTECTED_MODE 08h, pm32 + 10000h

	bits 32
pm32:
	mov ax, 10h
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov esp, 90000h

	; Command 10: pointer X 1234h, Y 5678h.
	mov dx, HOST_DATA
	mov al, 34h
	out dx, al
	mov al, 12h
	out dx, al
	mov al, 78h
	out dx, al
	mov al, 56h
	out dx, al
	mov dx, HOST_CMD
	mov al, 10
	out dx, al

	; Command 14: the host's value in EAX.
	xor eax, eax
	mov al, 14
	out dx, al
	mov [RESULTS], eax

	; Command 16: buttons in AX (high half kept), pointer in ESI and EDI.
	mov eax, 0ABCD0000h + 16
	out dx, al
	mov [RESULTS + 4], eax
	mov [RESULTS + 8], esi
	mov [RESULTS + 12], edi

	; Command 6: the host asks for a file and names it.
	mov al, 6
	out dx, al
	movzx eax, byte [EXCHANGE]
	mov [RESULTS + 16], eax
	mov esi, EXCHANGE + 40h
	mov edi, RESULTS + 20
	mov ecx, 32
	cld
	rep movsb
	; One chunk, the last: size at +4, data at +8, status 1.
	mov esi, hello + 10000h
	mov edi, EXCHANGE + 8
	mov ecx, hello_len
	rep movsb
	mov dword [EXCHANGE + 4], hello_len
	mov byte [EXCHANGE], 1
	mov dx, HOST_CMD
	mov al, 6
	out dx, al

	; Command 11 with 300 parameter bytes 0, 1, 2, ...
	mov dx, HOST_DATA
	xor ecx, ecx
.param:
	mov al, cl
	out dx, al
	inc ecx
	cmp ecx, 300
	jb .param
	mov dx, HOST_CMD
	mov al, 11
	out dx, al

	; Command 3: power off with exit code 42 (the last parameter byte).
	mov dx, HOST_DATA
	mov al, 7
	out dx, al
	mov al, 42
	out dx, al
	mov dx, HOST_CMD
	mov al, 3
	out dx, al
.halt:
	jmp .halt

hello:
	db "HELLO, HOST"
hello_len equ $ - hello

	align 8
gdt:
	dq 0
	DESCRIPTOR 0, 0FFFFFh, ACC_CODE, FLG_G_D	; 08h: flat 32-bit code
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA, FLG_G_D	; 10h: flat 32-bit data
gdt_end:
idt:					; empty: interrupts stay off
idt_end:
	TABLE_REGISTERS 10000h
