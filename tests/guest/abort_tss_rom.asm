; A 256 KB system ROM of our own that stops the machine at once: it enters protected mode and
; makes a far CALL straight to a 386 TSS, which the machine cannot go on from.

%include "sysrom.inc"
SYSROM_START

gdt:
	dq 0
	; 08h: 16-bit code, base F0000h (this ROM's segment), limit FFFFh
	dw 0FFFFh, 0000h
	db 0Fh, 9Ah, 00h, 00h
	; 10h: an available 386 TSS at 10000h
	dw 0067h, 0000h
	db 01h, 89h, 00h, 00h
gdt_end:

gdtr:
	dw gdt_end - gdt - 1
	dd 0F0000h + gdt

SYSROM_ENTRY

	o32 lgdt [cs:gdtr]
	mov     eax, cr0
	or      al, 1
	mov     cr0, eax
	jmp     08h:protected
protected:
	call    10h:0
	jmp     $

SYSROM_END
