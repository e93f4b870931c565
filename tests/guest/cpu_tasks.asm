; Task switches in 32-bit protected mode: a JMP to a 386 TSS and back, a CALL through a task gate
; that the called task leaves with IRET through its back link, INT through a task gate (twice), a
; 286 task through a task gate, and a VM86 task with an I/O permission bitmap whose denied port
; raises GP through a task gate into a monitor task.  Loaded at 1000:0000; the code and data
; segments have base 10000h so labels are offsets.  Each check stores what it saw in the result
; block at offset 10h (addresses as differences, 0 when right); text on port E9h.
	bits 16
	org 0
%include "cpu_pm.inc"

LOAD_BASE   equ 10000h

SEL_CODE    equ 08h
SEL_DATA    equ 10h
SEL_TSS_A   equ 18h     ; the first task
SEL_TSS_B   equ 20h
SEL_GATE_B  equ 28h     ; task gate to B
SEL_TSS_C   equ 30h     ; 286 TSS
SEL_CODE16  equ 38h
SEL_DATA16  equ 40h
SEL_TSS_D   equ 48h     ; VM86 task with an I/O bitmap
SEL_TSS_E   equ 50h     ; interrupt task (IDT 40h)
SEL_TSS_F   equ 58h     ; GP monitor (IDT 13)
SEL_GATE_C  equ 60h     ; task gate to the 286 TSS

	jmp near start
	align 16, db 0
results:
r_ebx_kept:         dd -1   ; 10h  A's EBX after coming back: A5A5A5A5h
r_a_eip:            dd -1   ; 14h  A's saved EIP - after_jmp_b: 0
r_b_link_jmp:       dd -1   ; 18h  B's back link after a JMP: 0
r_cr0_ts:           dd -1   ; 1Ch  CR0 AND 8 after a switch: 8
r_b_eax:            dd -1   ; 20h  B's EAX from its TSS: 11111111h
r_b_flags_jmp:      dd -1   ; 24h  B's EFLAGS AND NT after a JMP: 0
r_b_flags_call:     dd -1   ; 28h  B's EFLAGS AND NT after a CALL: 4000h
r_b_link_call:      dd -1   ; 2Ch  B's back link after a CALL: 18h
r_b_esp_call:       dd -1   ; 30h  B's ESP - stack_b_top after the CALL: 0 (nothing pushed)
r_a_flags_ret:      dd -1   ; 34h  A's EFLAGS AND NT after the IRET back: 0
r_b_saved_nt:       dd -1   ; 38h  NT in B's saved EFLAGS after its IRET: 0
r_e_count:          dd 0    ; 3Ch  entries into E: 2
r_e_link:           dd -1   ; 40h  E's back link: 18h
r_e_flags:          dd -1   ; 44h  E's EFLAGS AND NT: 4000h
r_a_after_int:      dd -1   ; 48h  EAX that A set before the INTs survives: 600DF00Dh
r_c_eax:            dd -1   ; 4Ch  286 task EAX: FFFF1234h
r_c_ebx:            dd -1   ; 50h  286 task EBX: FFFF0000h
r_c_fs:             dd -1   ; 54h  286 task FS: 0
r_c_saved_ip:       dd -1   ; 58h  IP saved in the 286 TSS - after_c_jmp: 0
r_v_mark:           dd -1   ; 5Ch  written through DS=1000h in VM86: 56h
r_f_errcode:        dd -1   ; 60h  GP error code on the monitor's stack: 0
r_f_link:           dd -1   ; 64h  monitor's back link: 48h
r_f_d_eip:          dd -1   ; 68h  D's saved EIP - vm86_denied: 0
r_f_d_vm:           dd -1   ; 6Ch  D's saved EFLAGS AND VM: 20000h
r_a_after_vm86:     dd -1   ; 70h  1 once A runs again after the VM86 task

start:
	ENTER_PROTECTED_MODE SEL_CODE, main

	bits 32
main:
	mov ax, SEL_DATA
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov esp, stack_a_top
	mov ax, SEL_TSS_A
	ltr ax

	; A JMP to a 386 TSS: B runs and jumps back; A's registers come back from its TSS.
	mov ebx, 0A5A5A5A5h
	jmp SEL_TSS_B:0
after_jmp_b:
	mov [r_ebx_kept], ebx
	mov eax, [tss_a + TSS386.eip]
	sub eax, after_jmp_b
	mov [r_a_eip], eax
	mov eax, [tss_b + TSS386.link]
	mov [r_b_link_jmp], eax
	mov eax, cr0
	and eax, 8
	mov [r_cr0_ts], eax
	clts

	; A CALL through a task gate: B is nested and returns with IRET.
	call SEL_GATE_B:0
	pushfd
	pop eax
	and eax, 4000h
	mov [r_a_flags_ret], eax
	mov eax, [tss_b + TSS386.eflags]
	and eax, 4000h
	mov [r_b_saved_nt], eax

	; INT through a task gate, twice: E returns with IRET and loops back to its start.
	mov eax, 600DF00Dh
	int 40h
	int 40h
	mov [r_a_after_int], eax

	; A 286 task, through a task gate.
	jmp SEL_GATE_C:0
after_c_jmp:
	movzx eax, word [tss_c + 0Eh]
	sub eax, after_c_return
	mov [r_c_saved_ip], eax

	; A VM86 task: the allowed port prints, the denied one ends in the monitor task.
	jmp SEL_TSS_D:0
	mov dword [r_a_after_vm86], 1
	mov al, 'O'
	out 0E9h, al
	mov al, 'K'
	out 0E9h, al
	hlt

; ---- task B (386) ----
task_b:
	mov [r_b_eax], eax
	pushfd
	pop eax
	and eax, 4000h
	mov [r_b_flags_jmp], eax
	jmp SEL_TSS_A:0
	; entered again through the task gate
	pushfd
	pop eax
	and eax, 4000h
	mov [r_b_flags_call], eax
	mov eax, [tss_b + TSS386.link]
	mov [r_b_link_call], eax
	mov eax, esp
	sub eax, stack_b_top
	mov [r_b_esp_call], eax
	iretd
	hlt

; ---- task E (386, IDT 40h) ----
task_e:
	inc dword [r_e_count]
	mov eax, [tss_e + TSS386.link]
	mov [r_e_link], eax
	pushfd
	pop eax
	and eax, 4000h
	mov [r_e_flags], eax
	iretd
	jmp task_e

; ---- task F (386, GP monitor through IDT 13) ----
task_f:
	pop eax
	mov [r_f_errcode], eax
	mov eax, [tss_f + TSS386.link]
	mov [r_f_link], eax
	mov eax, [tss_d + TSS386.eip]
	sub eax, vm86_denied
	mov [r_f_d_eip], eax
	mov eax, [tss_d + TSS386.eflags]
	and eax, 20000h
	mov [r_f_d_vm], eax
	jmp SEL_TSS_A:0
	hlt

	bits 16
; ---- task C (286) ----
task_c:
	mov [r_c_eax], eax
	mov [r_c_ebx], ebx
	mov ax, fs
	movzx eax, ax
	mov [r_c_fs], eax
	jmp SEL_TSS_A:0
after_c_return:
	hlt

; ---- task D (VM86, CS = DS = 1000h) ----
vm86_code:
	mov al, 'V'
	out 0E9h, al
	mov dword [r_v_mark], 56h
vm86_denied:
	out 80h, al
	hlt

; ---- tables ----
	align 8, db 0
gdt:
	dq 0
	DESCRIPTOR LOAD_BASE, 0FFFFFh, ACC_CODE, FLG_G_D                       ; 08h
	DESCRIPTOR LOAD_BASE, 0FFFFFh, ACC_DATA, FLG_G_D                       ; 10h
	DESCRIPTOR (tss_a - $$ + LOAD_BASE), TSS386_size - 1, ACC_TSS386, 0    ; 18h
	DESCRIPTOR (tss_b - $$ + LOAD_BASE), TSS386_size - 1, ACC_TSS386, 0    ; 20h
	GATE SEL_TSS_B, 0, ACC_TASK_GATE, 0                                    ; 28h
	DESCRIPTOR (tss_c - $$ + LOAD_BASE), 2Bh, 81h, 0                       ; 30h  available 286 TSS
	DESCRIPTOR LOAD_BASE, 0FFFFh, ACC_CODE, 0                              ; 38h
	DESCRIPTOR LOAD_BASE, 0FFFFh, ACC_DATA, 0                              ; 40h
	DESCRIPTOR (tss_d - $$ + LOAD_BASE), tss_d_end - tss_d - 1, ACC_TSS386, 0 ; 48h
	DESCRIPTOR (tss_e - $$ + LOAD_BASE), TSS386_size - 1, ACC_TSS386, 0    ; 50h
	DESCRIPTOR (tss_f - $$ + LOAD_BASE), TSS386_size - 1, ACC_TSS386, 0    ; 58h
	GATE SEL_TSS_C, 0, ACC_TASK_GATE, 0                                    ; 60h
gdt_end:

idt:
	times 13 dq 0
	GATE SEL_TSS_F, 0, ACC_TASK_GATE, 0                                    ; 13: GP
	times (40h - 14) dq 0
	GATE SEL_TSS_E, 0, ACC_TASK_GATE, 0                                    ; 40h
idt_end:

	TABLE_REGISTERS LOAD_BASE

; A 386 TSS that starts a 32-bit ring-0 task at `entry` with the stack `top` and EAX = `eax`.
%macro TASK32 3
	istruc TSS386
	at TSS386.eip,    dd %1
	at TSS386.eflags, dd 2
	at TSS386.r_eax,  dd %3
	at TSS386.r_esp,  dd %2
	at TSS386.r_es,   dd SEL_DATA
	at TSS386.r_cs,   dd SEL_CODE
	at TSS386.r_ss,   dd SEL_DATA
	at TSS386.r_ds,   dd SEL_DATA
	at TSS386.iomap,  dw TSS386_size
	iend
%endmacro

	align 16, db 0
tss_a:
	times TSS386_size db 0
tss_b:
	TASK32 task_b, stack_b_top, 11111111h
tss_e:
	TASK32 task_e, stack_e_top, 0
tss_f:
	TASK32 task_f, stack_f_top, 0
tss_c:                              ; 286 layout
	dw 0                            ; 00h back link
	times 6 dw 0                    ; 02h SP0, SS0 ... SS2
	dw task_c                       ; 0Eh IP
	dw 2                            ; 10h FLAGS
	dw 1234h, 0, 0, 0               ; 12h AX, CX, DX, BX
	dw stack_c_top, 0, 0, 0         ; 1Ah SP, BP, SI, DI
	dw SEL_DATA16, SEL_CODE16, SEL_DATA16, SEL_DATA16 ; 22h ES, CS, SS, DS
	dw 0                            ; 2Ah LDT
tss_d:
	istruc TSS386
	at TSS386.eip,    dd vm86_code
	at TSS386.eflags, dd 20002h     ; VM, IOPL 0
	at TSS386.r_esp,  dd stack_d_top
	at TSS386.r_es,   dd LOAD_BASE >> 4
	at TSS386.r_cs,   dd LOAD_BASE >> 4
	at TSS386.r_ss,   dd LOAD_BASE >> 4
	at TSS386.r_ds,   dd LOAD_BASE >> 4
	at TSS386.r_fs,   dd LOAD_BASE >> 4
	at TSS386.r_gs,   dd LOAD_BASE >> 4
	at TSS386.iomap,  dw TSS386_size
	iend
	; Ports 00h-FFh: everything denied except E9h.
	times 29 db 0FFh
	db 0FDh                         ; E8h-EFh: E9h allowed
	times 2 db 0FFh
	db 0FFh
tss_d_end:

	align 16, db 0
	times 256 db 0
stack_a_top:
	times 256 db 0
stack_b_top:
	times 256 db 0
stack_c_top:
	times 256 db 0
stack_d_top:
	times 256 db 0
stack_e_top:
	times 256 db 0
stack_f_top:
