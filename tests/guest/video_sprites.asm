; Draws a frame of sprites through the sprite controller. Enters protected mode to load 4 GB data
; segments (kept after the return), fills sprite RAM at 81000000h with pseudo-random bytes (patterns
; and colour tables), writes 24 attribute entries at indexes 1000-1023, a background colour into
; lines 0-1 of both sprite pages, sets the two-layer mode with 16-bit layers of 512 bytes a line
; (layer 1 in front),
; enables the controller from index 1000 with offsets (3, 5), waits for two VSYNC windows and for
; the controller to finish.
;   0:0500h  port 44Ch after the wait
;   0:0520h  AAh when finished
	bits 16
	org 0

%include "flat_segments.inc"

RESULT	equ	0500h
LOAD	equ	1000h
SPRAM	equ	81000000h

; SPRITE x, y, pattern, byte-5 flags (half size, mode << 4, 80h offsets), colour table, byte-7 flags
%macro SPRITE 6
	db	(%1) & 0FFh, ((%1) >> 8) & 1, (%2) & 0FFh, ((%2) >> 8) & 1
	db	(%3) & 0FFh, (((%3) >> 8) & 3) | (%4), (%5) & 0FFh, (((%5) >> 8) & 0Fh) | (%6)
%endmacro
C16	equ	80h
SKIP	equ	20h
HI	equ	40h
HALFX	equ	04h
HALFY	equ	08h
OFS	equ	80h

start:
	FLAT_DATA_SEGMENTS
	cld

	; Sprite RAM: 32768 dwords of a linear congruential sequence.
	mov	edi, SPRAM
	mov	ecx, 8000h
	mov	eax, 2468ACE1h
.fill:
	imul	eax, eax, 1103515245
	add	eax, 12345
	mov	ebx, eax
	rol	ebx, 15
	mov	[edi], ebx
	add	edi, 4
	loop	.fill

	; The attribute entries 1000-1023.
	mov	esi, LOAD + attributes
	mov	edi, SPRAM + 8 * 1000
	mov	ecx, 24 * 8
.copy:
	mov	al, [esi]
	mov	[edi], al
	inc	esi
	inc	edi
	loop	.copy

	; Background: lines 0-1 of both pages (VRAM 40000h and 60000h).
	mov	edi, 80040000h
	mov	ecx, 512
	mov	ax, 1234h
.bg0:
	mov	[edi], ax
	mov	[edi + 20000h], ax
	add	edi, 2
	loop	.bg0

	; Two layers, both 16-bit, 512 bytes a line.
	mov	dx, 448h
	mov	al, 0
	out	dx, al
	mov	dx, 44Ah
	mov	al, 15h
	out	dx, al
	mov	dx, 448h
	mov	al, 1
	out	dx, al
	mov	dx, 44Ah
	mov	al, 09h			; layer 1 in front
	out	dx, al
	mov	dx, 440h
	mov	al, 28
	out	dx, al
	mov	dx, 442h
	mov	ax, 0035h
	out	dx, ax
	mov	dx, 440h
	mov	al, 20
	out	dx, al
	mov	dx, 442h
	mov	ax, 128
	out	dx, ax
	mov	dx, 440h
	mov	al, 24
	out	dx, al
	mov	dx, 442h
	mov	ax, 128
	out	dx, ax

	; Offsets (3, 5), first index 1000 (3E8h), enable.
	mov	si, LOAD + regs
	mov	cx, 6
	xor	bl, bl
.regs:
	mov	dx, 450h
	mov	al, bl
	out	dx, al
	mov	dx, 452h
	mov	al, [si]
	out	dx, al
	inc	si
	inc	bl
	loop	.regs

	mov	cx, 2
.vsync:
	mov	dx, 0FDA0h
.inWindow:
	in	al, dx
	test	al, 1
	jnz	.inWindow
.outWindow:
	in	al, dx
	test	al, 1
	jz	.outWindow
	loop	.vsync
	mov	dx, 44Ch
.busy:
	in	al, dx
	test	al, 2
	jnz	.busy
	mov	[RESULT], al

	mov	byte [RESULT+20h], 0AAh
.stop:
	hlt
	jmp	.stop

regs:
	db	0E8h, 83h, 3, 0, 5, 0

attributes:
	SPRITE	10, 10, 100, 00h, 300, C16
	SPRITE	30, 10, 101, 10h, 301, C16
	SPRITE	50, 10, 102, 20h, 302, C16
	SPRITE	70, 10, 103, 30h, 303, C16
	SPRITE	90, 10, 104, 40h, 304, C16
	SPRITE	110, 10, 105, 50h, 305, C16
	SPRITE	130, 10, 106, 60h, 306, C16
	SPRITE	150, 10, 107, 70h, 307, C16
	SPRITE	10, 40, 108, HALFX, 308, C16
	SPRITE	30, 40, 109, 50h | HALFY, 309, C16
	SPRITE	50, 40, 110, 60h | HALFX | HALFY, 310, C16
	SPRITE	70, 40, 200, 00h, 0, 0
	SPRITE	90, 40, 201, 30h, 0, HI
	SPRITE	110, 40, 204, 40h | HALFX, 0, 0
	SPRITE	130, 40, 111, 00h, 311, C16 | HI
	SPRITE	150, 40, 112, 00h, 312, C16 | SKIP
	SPRITE	250, 70, 113, 20h, 313, C16
	SPRITE	10, 0, 114, 00h, 314, C16
	SPRITE	510, 100, 115, OFS, 315, C16
	SPRITE	200, 200, 208, 70h | OFS, 0, 0
	SPRITE	40, 250, 116, 10h, 316, C16
	SPRITE	14, 14, 117, 00h, 317, C16
	SPRITE	60, 510, 118, OFS, 318, C16 | HI
	SPRITE	300, 120, 119, 00h, 319, C16

	FLAT_GDT
