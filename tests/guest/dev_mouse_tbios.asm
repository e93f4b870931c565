; A mouse BIOS in miniature.  In protected mode with paging (identity-mapped first 4 MB), selector
; 0110h covering the TBIOS area at 40000h, it makes the mouse-BIOS start call as system software
; does (AH 0, GS:EDI its work area, a far call through the pointer at 0110:0040), then reads the
; mouse on game port 1 a few times a frame and moves its pointer by each report.  Loaded at 1000:0000.
; Set by the test before the start: 20000h the work-area offset for EDI, 20004h the linear address
; of the pointer's X word (Y follows it).  20008h counts reports.
	bits 16
	org 0
%include "cpu_pm.inc"

AREA		equ	40000h
WORK_OFFSET	equ	20000h
POINTER		equ	20004h
REPORTS		equ	20008h
COM_HIGH	equ	3Fh
COM_LOW		equ	0Fh

start:
	ENTER_PROTECTED_MODE 08h, pm32 + 10000h

	bits 32
pm32:
	FLAT_DATA_AND_STACK 90000h
	mov	gs, ax
	mov	ax, 0110h
	mov	fs, ax
	; Page directory at 30000h, one table at 31000h mapping the first 4 MB onto itself.
	IDENTITY_PAGE_TABLE 31000h, 1
	mov	dword [30000h], 31001h
	mov	eax, 30000h
	mov	cr3, eax
	mov	eax, cr0
	or	eax, 80000000h
	mov	cr0, eax

	mov	dword [fs:40h], LIN(mouse_bios)
	mov	word [fs:44h], 08h
	mov	dword [REPORTS], 0
	mov	edi, [WORK_OFFSET]
	mov	ah, 0
	call	far [fs:40h]

.report:
	mov	bl, COM_HIGH
	call	nibble
	shl	al, 4
	mov	cl, al
	mov	bl, COM_LOW
	call	nibble
	or	cl, al
	mov	bl, COM_HIGH
	call	nibble
	shl	al, 4
	mov	ch, al
	mov	bl, COM_LOW
	call	nibble
	or	ch, al
	; The mouse reports the way it moved against the screen's axes: subtract.
	mov	ebx, [POINTER]
	movsx	ax, cl
	sub	[ebx], ax
	movsx	ax, ch
	sub	[ebx+2], ax
	inc	dword [REPORTS]
	; A mouse BIOS reads the mouse a few times a frame, not continuously.
	mov	ecx, 4000
.pace:
	out	6Ch, al
	loop	.pace
	jmp	.report

; COM written as BL, then the low nibble of 4D2h in AL.
nibble:
	mov	dx, 4D6h
	mov	al, bl
	out	dx, al
	mov	dx, 4D2h
	in	al, dx
	and	al, 0Fh
	ret

mouse_bios:
	retf

	align 8
gdt:
	dq	0
	DESCRIPTOR 0, 0FFFFFh, ACC_CODE, FLG_G_D		; 08h
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA, FLG_G_D		; 10h
	times (110h / 8 - 3) dq 0
	DESCRIPTOR AREA, 0FFFFh, ACC_DATA, FLG_D		; 0110h: the TBIOS area
gdt_end:
idt:
	dq	0
idt_end:
	TABLE_REGISTERS 10000h
