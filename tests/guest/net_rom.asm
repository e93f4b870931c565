; Reads the network card's ROM port and register file.  Loaded at 0100:0000.
; 0:3000h the first 5 ROM bits; then a ROM write of 10h (low nibble 0 restarts the sequence,
; line 4) and 257 bits from 0:3005h; then, for banks 0-3 (CONFIG1 bits 2-3), offsets 2-5 and
; 0Ah-0Fh of 7000h from 0:3200h, ten bytes per bank.  AAh at 0:050Fh when done.
	bits 16
	org 0

%include "realmode.inc"

start:
	REAL_MODE_START stack
	mov	di, 3000h
	mov	dx, 7010h
	mov	cx, 5
.first:
	in	al, dx
	mov	[di], al
	inc	di
	loop	.first
	mov	al, 10h
	out	dx, al
	mov	cx, 257
.all:
	in	al, dx
	mov	[di], al
	inc	di
	loop	.all

	mov	di, 3200h
	xor	bx, bx
.bank:
	mov	dx, 7007h
	mov	al, bl
	shl	al, 2
	out	dx, al
	mov	dx, 7002h
.low:
	in	al, dx
	mov	[di], al
	inc	di
	inc	dx
	cmp	dx, 7006h
	jb	.low
	mov	dx, 700Ah
.high:
	in	al, dx
	mov	[di], al
	inc	di
	inc	dx
	cmp	dx, 7010h
	jb	.high
	inc	bx
	cmp	bx, 4
	jb	.bank
	FINISH	0Fh
