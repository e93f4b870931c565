; Privilege levels the way an operating system uses them.  Real mode -> 32-bit protected mode with
; paging, an IDT and a 386 TSS whose SS0:ESP0 is the ring-0 stack, then:
;   a) page faults: the handler records the error code and CR2, maps the page, INVLPGs and returns,
;      and the faulting store runs again; a remapped page is seen after INVLPG;
;   b) IRET to ring 3; a far CALL through a DPL-3 call gate with two parameters to ring 0 and
;      RETF 8 back (a DS left on a DPL-0 segment comes back null);
;   c) INT n through a DPL-3 interrupt gate and IRET back; INT n through a DPL-0 gate gives #GP;
;   d) HLT and a store to a page that is not present, at ring 3;
;   e) back to ring 0 through a call gate without parameters, HLT.
; Every result is a dword at 20000h + 4 * slot; progress letters go to port E9h (from ring 0 only).
; Loaded at 1000:0000.
%include "cpu_pm.inc"


PD              equ 40000h
PT0             equ 41000h
ESP0            equ 70000h
ESP3            equ 60000h

SEL_CODE0       equ 08h
SEL_DATA0       equ 10h
SEL_CODE3       equ 18h | 3
SEL_DATA3       equ 20h | 3
SEL_STACK3      equ 28h | 3
SEL_TSS         equ 30h
SEL_GATE_PARAMS equ 38h | 3
SEL_GATE_FINISH equ 40h | 3
SEL_STACK0      equ 48h

	bits 16
	org 0

start:
	ENTER_PROTECTED_MODE SEL_CODE0, LIN(pm32)

	bits 32
pm32:
	mov ax, SEL_DATA0
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov esp, 80000h
	; The first 4 MB identity-mapped, user-writable, except two pages left not present.
	mov edi, PT0
	mov eax, 7
	mov ecx, 1024
.fill:
	mov [edi], eax
	add eax, 1000h
	add edi, 4
	loop .fill
	mov dword [PD], PT0 | 7
	and dword [PT0 + (300000h >> 12) * 4], ~1
	and dword [PT0 + (304000h >> 12) * 4], ~1
	mov eax, PD
	mov cr3, eax
	mov eax, cr0
	or eax, 80000000h
	mov cr0, eax
	mov ax, SEL_TSS
	ltr ax

	; a) A store to a page that is not present; the handler maps it and the store runs again.
	mov al, 'a'
	out 0E9h, al
	mov dword [300000h], 12345678h
	mov eax, [300000h]
	mov [R(2)], eax
	; A page remapped to another frame is seen at its new place after INVLPG.
	mov dword [302000h], 0AAAAAAAAh
	mov dword [303000h], 0BBBBBBBBh
	mov eax, [302000h]
	mov dword [PT0 + (302000h >> 12) * 4], 303007h
	invlpg [302000h]
	mov eax, [302000h]
	mov [R(3)], eax

	; b) To ring 3: DS, still the ring-0 data segment, must come out null.
	mov al, 'b'
	out 0E9h, al
	mov dword [R(4)], -1            ; the selector slots must be seen written
	mov dword [R(37)], -1
	push dword SEL_STACK3
	push dword ESP3
	push dword 202h
	push dword SEL_CODE3
	push dword LIN(ring3)
	iretd

ring3:
	mov [ss:R(4)], ds
	mov ax, SEL_DATA3
	mov ds, ax
	mov es, ax
	mov [R(5)], cs
	mov [R(6)], ss
	; Two parameters through the call gate; RETF 8 drops them from the ring-3 stack.
	mov [R(18)], esp
	push dword 11111111h
	push dword 22222222h
	mov [R(7)], esp
	mov dword [R(16)], LIN(.back)
	call SEL_GATE_PARAMS:0
.back:
	mov [ss:R(37)], ds              ; the gate routine left DS on a DPL-0 segment: null now
	mov ax, SEL_DATA3
	mov ds, ax
	mov [R(17)], esp
	mov [R(19)], ss

	; c) INT 30h through a DPL-3 gate, then INT 41h through a DPL-0 gate (#GP, stepped over).
	pushfd
	pop dword [R(21)]
	mov [R(30)], esp
	mov dword [R(29)], LIN(.after30)
	int 30h
.after30:
	mov [R(31)], esp
	mov [R(32)], ss
	mov dword [R(39)], 2
	mov dword [R(33)], LIN(.int41)
.int41:
	int 41h

	; d) HLT is for ring 0 only (#GP(0), stepped over); a store to a page that is not present.
	mov dword [R(39)], 1
	mov dword [R(34)], LIN(.hlt)
.hlt:
	hlt
	mov dword [304000h], 55AA55AAh
	mov eax, [304000h]
	mov [R(35)], eax

	; e) Back to ring 0 for good.
	call SEL_GATE_FINISH:0
	jmp $

; Ring 0 through the call gate with two parameters, on the TSS's SS0:ESP0.
gate_params:
	mov [R(8)], esp
	mov [R(9)], ss
	mov [R(20)], cs
	SAVE_STACK_DWORDS 10, 6, 0
	mov al, 'g'
	out 0E9h, al
	mov ax, SEL_DATA0
	mov ds, ax
	retf 8

; INT 30h from ring 3: the frame is EIP, CS, EFLAGS, ESP, SS.
int30_handler:
	mov [R(27)], esp
	pushfd
	pop dword [R(28)]
	SAVE_STACK_DWORDS 22, 5, 0
	mov al, 'i'
	out 0E9h, al
	iretd

; Ring 3 may not reach this one.
int41_handler:
	mov dword [R(36)], 1
	iretd

; #GP: record error code, EIP and CS, step over the instruction (its length is in slot 39).
gp_handler:
	push eax
	push ebx
	mov ebx, [R(40)]
	lea ebx, [ebx + ebx * 2]
	mov eax, [esp + 8]
	mov [R(41) + ebx * 4], eax
	mov eax, [esp + 12]
	mov [R(42) + ebx * 4], eax
	mov eax, [esp + 16]
	mov [R(43) + ebx * 4], eax
	inc dword [R(40)]
	mov eax, [R(39)]
	add [esp + 12], eax
	mov al, '#'
	out 0E9h, al
	pop ebx
	pop eax
	add esp, 4
	iretd

; #PF: record error code and CR2, make the page present and return to the faulting instruction.
pf_handler:
	push eax
	push ebx
	mov ebx, [R(50)]
	mov eax, [esp + 8]
	mov [R(51) + ebx * 8], eax
	mov eax, cr2
	mov [R(52) + ebx * 8], eax
	inc dword [R(50)]
	shr eax, 12
	or dword [PT0 + eax * 4], 1
	mov eax, cr2
	invlpg [eax]
	mov al, 'p'
	out 0E9h, al
	pop ebx
	pop eax
	add esp, 4
	iretd

; Ring 0 through the call gate without parameters.
finish:
	mov [R(60)], cs
	mov [R(61)], ss
	mov [R(62)], esp
	mov eax, [esp + 4]
	mov [R(63)], eax
	mov al, 'e'
	out 0E9h, al
	hlt

	align 8
gdt:
	dq 0
	DESCRIPTOR 0, 0FFFFFh, ACC_CODE, FLG_G_D                     ; 08h
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA, FLG_G_D                     ; 10h
	DESCRIPTOR 0, 0FFFFFh, ACC_CODE | DPL3, FLG_G_D              ; 18h
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA | DPL3, FLG_G_D              ; 20h
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA | DPL3, FLG_G_D              ; 28h
	DESCRIPTOR LIN(tss), TSS386_size - 1, ACC_TSS386, 0          ; 30h
	GATE SEL_CODE0, LIN(gate_params), ACC_CALL_GATE | DPL3, 2    ; 38h
	GATE SEL_CODE0, LIN(finish), ACC_CALL_GATE | DPL3, 0         ; 40h
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA, FLG_G_D                     ; 48h: the ring-0 stack
gdt_end:

idt:
	times 13 dq 0
	GATE SEL_CODE0, LIN(gp_handler), ACC_INT_GATE, 0             ; 0Dh
	GATE SEL_CODE0, LIN(pf_handler), ACC_INT_GATE, 0             ; 0Eh
	times 30h - 0Fh dq 0
	GATE SEL_CODE0, LIN(int30_handler), ACC_INT_GATE | DPL3, 0   ; 30h
	times 41h - 31h dq 0
	GATE SEL_CODE0, LIN(int41_handler), ACC_INT_GATE, 0          ; 41h
idt_end:

	TABLE_REGISTERS 10000h

tss:
	istruc TSS386
	at TSS386.esp0, dd ESP0
	at TSS386.ss0, dd SEL_STACK0
	at TSS386.iomap, dw TSS386_size
	iend
