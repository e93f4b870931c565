; A mouse BIOS in miniature.  In protected mode with paging (identity-mapped first 4 MB), selector
; 0110h covering the TBIOS area at 40000h, it makes the mouse-BIOS start call as system software
; does (AH 0, GS:EDI its work area, a far call through the pointer at 0110:0040), then reads the
; mouse on game port 1 a few times a frame and moves its pointer by each report.  Loaded at 1000:0000.
; Set by the test before the start: 20000h the work-area offset for EDI, 20004h the linear address
; of the pointer's X word (Y follows it), 2000Ch and 2000Eh the largest X and Y the pointer may
; take (0: no limit; a limited pointer stays at 0 or above).  20008h counts reports.
; The guest logs every change of the mouse buttons it reads (kind 1) and of the pad on port 0
; (kind 2) as 8-byte entries from 20100h on, 20010h counting them (at most 200): kind byte, the
; pressed buttons (mouse: bit 0 left, bit 1 right; pad: bits 0-5 of the port read, 1 = pressed),
; then the pointer's X and Y and the low word of the report count.
	bits 16
	org 0
%include "cpu_pm.inc"

AREA		equ	40000h
WORK_OFFSET	equ	20000h
POINTER		equ	20004h
REPORTS		equ	20008h
LIMIT_X		equ	2000Ch
LIMIT_Y		equ	2000Eh
LOG_COUNT	equ	20010h
PREV_MOUSE	equ	20014h
PREV_PAD	equ	20015h
LAST_READ	equ	20016h
LOG		equ	20100h
LOG_MAX		equ	200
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
	mov	dword [LOG_COUNT], 0
	mov	word [PREV_MOUSE], 0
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
	mov	ax, [LIMIT_X]
	call	limit
	add	ebx, 2
	mov	ax, [LIMIT_Y]
	call	limit
	inc	dword [REPORTS]

	; The buttons as the report's last read carried them (a bit is 0 while pressed).
	mov	ah, [LAST_READ]
	not	ah
	shr	ah, 4
	and	ah, 3
	cmp	ah, [PREV_MOUSE]
	je	.pad
	mov	[PREV_MOUSE], ah
	mov	al, 1
	call	log_entry
.pad:
	mov	dx, 4D0h
	in	al, dx
	not	al
	and	al, 3Fh
	cmp	al, [PREV_PAD]
	je	.paced
	mov	[PREV_PAD], al
	mov	ah, al
	mov	al, 2
	call	log_entry
.paced:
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
	mov	[LAST_READ], al
	and	al, 0Fh
	ret

; The word at EBX kept within 0..AX, when AX is not 0.
limit:
	test	ax, ax
	jz	.done
	cmp	word [ebx], 0
	jge	.above
	mov	word [ebx], 0
.above:
	cmp	[ebx], ax
	jle	.done
	mov	[ebx], ax
.done:
	ret

; One log entry of kind AL and value AH with the pointer and the report count, while there is room.
log_entry:
	mov	esi, [LOG_COUNT]
	cmp	esi, LOG_MAX
	jae	.full
	lea	edi, [LOG + esi * 8]
	mov	[edi], ax
	mov	edx, [POINTER]
	mov	edx, [edx]
	mov	[edi + 2], edx
	mov	dx, [REPORTS]
	mov	[edi + 6], dx
	inc	dword [LOG_COUNT]
.full:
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
