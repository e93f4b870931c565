; A VM86 task under a ring-0 monitor, the way a DOS extender runs real-mode code.  Real mode ->
; 32-bit protected mode, a 386 TSS with SS0:ESP0 and an I/O permission bitmap (ports 300h, 301h
; and E9h open, everything else closed, then the closing FFh byte), then a 32-bit IRET with VM set:
;   phase 1 (IOPL 0): segment bases are selector * 16; open ports reach the devices; a closed port,
;     a word access reaching into a closed port and a port beyond the bitmap give #GP(0), which the
;     monitor counts and steps over; HLT gives #GP(0) and ends the phase;
;   phase 2 (IOPL 3): INT n through DPL-3 gates enters ring 0 with the 9-dword frame and DS, ES, FS
;     and GS null; the monitor reflects INT 43h to a VM86 handler that returns with a 16-bit IRET;
;     the bitmap still closes ports; INT 42h ends in ring 0 with HLT.
; Every result is a dword at 20000h + 4 * slot (VM86 code reaches slot n at 2000h:4n).
; Loaded at 1000:0000.
%include "cpu_pm.inc"


ESP0            equ 90000h
SEL_CODE0       equ 08h
SEL_DATA0       equ 10h
SEL_TSS         equ 18h

SLOT_GP_COUNT   equ 0
SLOT_SKIP       equ 59      ; length of the instruction the #GP handler steps over

; The next instruction raises #GP(0): note its IP and length for the monitor.
%macro GP_NEXT 1
	mov word [4 * SLOT_SKIP], %1
	mov bx, [4 * SLOT_GP_COUNT]
	shl bx, 2
	mov word [bx + 4 * 20], %%faulting
%%faulting:
%endmacro

	bits 16
	org 0

start:
	ENTER_PROTECTED_MODE SEL_CODE0, LIN(pm32)

; ---- VM86 code, CS = 1000h ----
vm86_phase1:
	mov word [4 * 5], 0BEEFh        ; DS = 2000h: 20014h
	mov word [es:0], 1234h          ; ES = 3000h: 30000h
	mov word [fs:2], 5678h          ; FS = 4000h: 40002h
	mov word [gs:4], 9ABCh          ; GS = 5000h: 50004h
	push word 0CAFEh                ; SS:SP = 7000h:1000h: 70FFEh
	pop ax
	mov [4 * 6], sp
	mov al, 'v'
	out 0E9h, al
	mov dx, 300h
	mov al, 11h
	out dx, al
	mov ax, 2233h
	out dx, ax                      ; 300h and 301h both open
	mov dx, 301h
	in al, dx
	mov [4 * 7], al
	mov dx, 302h
	mov al, 44h
	GP_NEXT 1
	out dx, al
	mov dx, 301h
	mov ax, 5566h
	GP_NEXT 1
	out dx, ax                      ; 301h open, 302h closed
	mov dx, 302h
	mov al, 77h
	GP_NEXT 1
	in al, dx                       ; nothing read: AL keeps 77h
	mov [4 * 8], al
	mov dx, 800h
	GP_NEXT 1
	out dx, al                      ; its bitmap byte lies beyond the TSS limit
	GP_NEXT 2
	out 0E8h, al                    ; E8h closed, next to the open E9h
	GP_NEXT 1
	hlt                             ; the monitor ends phase 1 here

vm86_phase2:
	mov al, 'w'
	out 0E9h, al
	mov [4 * 9], sp
	mov word [4 * 10], .after40
	int 40h
.after40:
	int 41h
	mov [4 * 72], sp
	int 43h                         ; reflected to vm86_int43 by the monitor
	mov [4 * 73], sp
	pushf
	pop ax
	mov [4 * 74], ax
	mov dx, 302h
	GP_NEXT 1
	out dx, al                      ; IOPL 3 does not open what the bitmap closes
	int 42h
	jmp $

; The real-mode handler that the monitor reflects INT 43h to; returns with a 16-bit IRET.
vm86_int43:
	mov word [4 * 70], 4343h
	pushf
	pop ax
	mov [4 * 71], ax
	iret

; ---- ring 0 ----
	bits 32
pm32:
	mov ax, SEL_DATA0
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov esp, 80000h
	mov ax, SEL_TSS
	ltr ax
	mov al, '1'
	out 0E9h, al
	mov edi, R(11)                  ; the selector slots must be seen written
	mov eax, -1
	mov ecx, 4
	rep stosd
	mov eax, 20002h                 ; VM, IOPL 0, IF 0
	mov ebx, vm86_phase1
	mov ecx, 1000h
	jmp enter_vm86

phase2:
	mov esp, 80000h
	mov al, '2'
	out 0E9h, al
	mov eax, 23202h                 ; VM, IOPL 3, IF 1
	mov ebx, vm86_phase2
	mov ecx, 0800h                  ; below phase 1's stack, which the test reads

; EAX: EFLAGS, EBX: IP, ECX: SP.  GS, FS, DS, ES, SS, ESP, EFLAGS, CS, EIP.
enter_vm86:
	push dword 5000h
	push dword 4000h
	push dword 2000h
	push dword 3000h
	push dword 7000h
	push ecx
	push eax
	push dword 1000h
	push ebx
	iretd

; #GP: count it, record error code and IP, step over the instruction; HLT ends phase 1.
gp_handler:
	push eax
	push ebx
	mov ax, SEL_DATA0               ; DS came in null; the IRET to VM86 reloads it
	mov ds, ax
	mov al, '#'
	out 0E9h, al
	mov ebx, [R(SLOT_GP_COUNT)]
	mov eax, [esp + 8]
	mov [R(40) + ebx * 4], eax
	mov eax, [esp + 12]
	mov [R(30) + ebx * 4], eax
	inc dword [R(SLOT_GP_COUNT)]
	mov eax, [esp + 16]
	mov [R(4)], eax
	mov eax, [esp + 20]
	mov [R(3)], eax
	movzx eax, word [esp + 16]
	shl eax, 4
	add eax, [esp + 12]
	cmp byte [eax], 0F4h
	je phase2
	mov eax, [R(SLOT_SKIP)]
	add [esp + 12], eax
	pop ebx
	pop eax
	add esp, 4
	iretd

; INT 40h from VM86: data segment registers arrive null; the frame is 9 dwords on SS0:ESP0.
int40_handler:
	mov [ss:R(11)], ds
	mov [ss:R(12)], es
	mov [ss:R(13)], fs
	mov [ss:R(14)], gs
	mov [ss:R(15)], esp
	push eax
	mov ax, SEL_DATA0
	mov ds, ax
	pushfd
	pop dword [R(16)]
	SAVE_STACK_DWORDS 60, 9, 4
	mov al, 'i'
	out 0E9h, al
	pop eax
	iretd

; INT 41h from VM86 through a trap gate.
int41_handler:
	pushfd
	pop dword [ss:R(17)]
	iretd

; INT 43h: reflect to the VM86 handler as a real-mode INT would: FLAGS, CS, IP onto the VM86
; stack, IF and TF cleared, the frame pointed at the handler.
int43_handler:
	push eax
	push ebx
	mov ax, SEL_DATA0
	mov ds, ax
	movzx ebx, word [esp + 24]      ; SS
	shl ebx, 4
	movzx eax, word [esp + 20]      ; SP
	sub eax, 6
	mov [esp + 20], eax
	add ebx, eax
	mov ax, [esp + 8]               ; IP
	mov [ebx], ax
	mov ax, [esp + 12]              ; CS
	mov [ebx + 2], ax
	mov ax, [esp + 16]              ; FLAGS
	mov [ebx + 4], ax
	mov dword [esp + 8], vm86_int43
	mov dword [esp + 12], 1000h
	and dword [esp + 16], ~300h
	pop ebx
	pop eax
	iretd

; INT 42h: the VM86 task is done.
int42_handler:
	mov ax, SEL_DATA0
	mov ds, ax
	mov [R(18)], cs
	mov [R(19)], esp
	mov al, 'e'
	out 0E9h, al
	hlt

	align 8
gdt:
	dq 0
	DESCRIPTOR 0, 0FFFFFh, ACC_CODE, FLG_G_D                         ; 08h
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA, FLG_G_D                         ; 10h
	DESCRIPTOR LIN(tss), tss_end - tss - 1, ACC_TSS386, 0            ; 18h
gdt_end:

idt:
	times 13 dq 0
	GATE SEL_CODE0, LIN(gp_handler), ACC_INT_GATE, 0                 ; 0Dh
	times 40h - 0Eh dq 0
	GATE SEL_CODE0, LIN(int40_handler), ACC_INT_GATE | DPL3, 0       ; 40h
	GATE SEL_CODE0, LIN(int41_handler), ACC_TRAP_GATE | DPL3, 0      ; 41h
	GATE SEL_CODE0, LIN(int42_handler), ACC_INT_GATE | DPL3, 0       ; 42h
	GATE SEL_CODE0, LIN(int43_handler), ACC_INT_GATE | DPL3, 0       ; 43h
idt_end:

	TABLE_REGISTERS 10000h

tss:
	istruc TSS386
	at TSS386.esp0, dd ESP0
	at TSS386.ss0, dd SEL_DATA0
	at TSS386.iomap, dw iomap - tss
	iend
; Ports 0-3FFh, a set bit closes the port: open are E9h (byte 1Dh bit 1), 300h and 301h (byte 60h
; bits 0 and 1).
iomap:
%assign i 0
%rep 80h
%if i == 1Dh
	db 0FDh
%elif i == 60h
	db 0FCh
%else
	db 0FFh
%endif
%assign i i + 1
%endrep
	db 0FFh
tss_end:
