; Drives the directory-request device (ports 2F10h-2F18h) the way a guest driver does, in
; real mode, loaded at 1000:0000.  The test enables shared drives 2 and 5 before it runs.
; Results (words unless noted) go to RESULTS (physical 600h):
;   +0  2F10h word read right after reset          +2  after writing 0000h
;   +4  after writing 1234h                        +6  byte read of 2F10h
;   +8  dword read of 2F10h (2F10h-2F13h as bytes)
;   +12 AX after a request while disabled          +14 2F10h after the dword write 00015678h
;   +16 2F12h byte after that write                +18 2F12h after writing 2 to it
;   +20 AL of the drive count                      +22 find first, drive 1, \GAMES\..\SAVE
;   +24 find first, drive 2                        +26 find first, drive 0, ..\X
;   +28 find first, drive 0, A..B                  +30 find next, drive 1
;   +32 find next, drive 5                         +34 AX after a byte write to 2F14h
;   +36 AX after the auxiliary commands            +38 find first on a path of 5000 bytes
;   +40 done marker 600Dh
; Printed: command 9 with "HELLO FROM GUEST", command 9 on 5000 bytes without a zero, command 10
; of 20 bytes at DS:TEXT, command 11 at linear 20000h with ECX = FFFFFFFFh, command 12 of 16
; bytes at the physical address of the hello text; then command 5 (nothing) and command 0 (break).
	bits 16
	org 0

RESULTS equ 600h
APICHECK equ 2F10h
ENABLE   equ 2F12h
COMMAND  equ 2F14h
AUX      equ 2F18h

%macro result_ax 1
	mov [es:RESULTS + %1], ax
%endmacro

start:
	cli
	mov ax, cs
	mov ds, ax
	mov fs, ax
	xor ax, ax
	mov es, ax

	mov dx, APICHECK
	in ax, dx
	result_ax 0
	xor ax, ax
	out dx, ax
	in ax, dx
	result_ax 2
	mov ax, 1234h
	out dx, ax
	in ax, dx
	result_ax 4
	xor ax, ax
	in al, dx
	result_ax 6
	in eax, dx
	mov [es:RESULTS + 8], eax

	; Disabled: a request is ignored and AX stays.
	mov dx, COMMAND
	mov ax, 1B00h
	out dx, ax
	result_ax 12

	; One dword write sets the check word and enables the device.
	mov dx, APICHECK
	mov eax, 00015678h
	out dx, eax
	in ax, dx
	result_ax 14
	mov dx, ENABLE
	xor ax, ax
	in al, dx
	result_ax 16
	mov al, 2
	out dx, al
	xor ax, ax
	in al, dx
	result_ax 18

	mov dx, COMMAND
	mov ax, 0000h
	out dx, ax
	xor ah, ah
	result_ax 20

	mov esi, path_save
	mov ax, 1B01h
	out dx, ax
	result_ax 22
	mov ax, 1B02h
	out dx, ax
	result_ax 24
	mov esi, path_dotdot
	mov ax, 1B00h
	out dx, ax
	result_ax 26
	mov esi, path_adotdotb
	mov ax, 1B00h
	out dx, ax
	result_ax 28
	mov ax, 1C01h
	out dx, ax
	result_ax 30
	mov ax, 1C05h
	out dx, ax
	result_ax 32
	mov ax, 1B00h
	out dx, al
	result_ax 34

	; 5000 bytes of 'A' with ".." at 300 and a zero after them at 2000:0000: a find-first path
	; stops at 260 bytes and never sees the dots; the print of command 9 stops at 4096.
	push es
	mov ax, 2000h
	mov es, ax
	xor di, di
	mov cx, 5000
	mov al, 'A'
	rep stosb
	mov word [es:300], '..'
	pop es
	push fs
	mov ax, 2000h
	mov fs, ax
	xor esi, esi
	mov ax, 1B01h
	out dx, ax
	result_ax 38
	pop fs

	; Auxiliary commands.
	mov dx, AUX
	mov ebx, hello
	mov al, 9
	out dx, al
	push ds
	mov ax, 2000h
	mov ds, ax
	xor ebx, ebx
	mov ax, 9
	out dx, ax
	pop ds
	mov ebx, text
	mov ecx, 20
	mov al, 10
	out dx, al
	mov ebx, 20000h
	mov ecx, 0FFFFFFFFh
	mov al, 11
	out dx, al
	mov ebx, 10000h + hello
	mov ecx, 16
	mov al, 12
	out dx, al
	mov ax, 5
	out dx, ax
	result_ax 36
	mov word [es:RESULTS + 40], 600Dh
	xor ax, ax
	out dx, ax
.idle:
	jmp .idle

hello:        db "HELLO FROM GUEST", 0
path_save:    db "\GAMES\..\SAVE", 0
path_dotdot:  db "..\X", 0
path_adotdotb: db "A..B", 0
text:         db "YXDRV ", 82h, 0A0h, " dump test.."
