; From real mode into 32-bit protected mode and paging: LGDT, LIDT, MOV CR0, a far JMP to a
; 32-bit code segment, segment loads, paging with one page remapped, a software interrupt through
; the IDT, then back to real mode through a 16-bit code segment.  Prints "PM" and "OK" on port E9h.  Loaded at 1000:0000.
	bits 16
	org 0
%include "cpu_pm.inc"

start:
	ENTER_PROTECTED_MODE 08h, pm32 + 10000h

	bits 32
pm32:
	FLAT_DATA_AND_STACK 90000h
	mov al, 'P'
	out 0E9h, al
	; Page directory at 30000h, one table at 31000h: identity, except linear 400000h's first
	; page which maps to physical 50000h.
	mov edi, 30000h
	mov dword [edi], 31001h
	IDENTITY_PAGE_TABLE 31000h, 1
	mov dword [30004h], 32001h      ; directory entry 1 (400000h-7FFFFFh)
	mov dword [32000h], 50001h      ; its first page -> 50000h
	mov dword [50000h], 'M'
	mov eax, 30000h
	mov cr3, eax
	mov eax, cr0
	or eax, 80000000h
	mov cr0, eax
	mov eax, [400000h]
	out 0E9h, al
	int 40h                         ; the handler writes "O"
	jmp 18h:to16                    ; a 16-bit code segment before leaving protected mode

	bits 16
to16:
	mov eax, cr0
	and eax, 7FFFFFFEh
	mov cr0, eax
	jmp 1000h:real16
real16:
	mov ax, 1000h
	mov ds, ax
	mov al, 'K'
	out 0E9h, al
	hlt

	bits 32
handler40:
	push eax
	mov al, 'O'
	out 0E9h, al
	pop eax
	iretd

	align 8
gdt:
	dq 0
	dw 0FFFFh, 0, 9A00h, 00CFh      ; 08h: flat 32-bit code
	dw 0FFFFh, 0, 9200h, 00CFh      ; 10h: flat data
	dw 0FFFFh, 0, 9A01h, 0000h      ; 18h: 16-bit code at 10000h
gdt_end:
idt:
	times 40h dq 0
	dw (handler40 - $$ + 10000h) & 0FFFFh, 08h, 8E00h, (handler40 - $$ + 10000h) >> 16
idt_end:
	TABLE_REGISTERS 10000h
