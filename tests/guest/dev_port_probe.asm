; Reads a list of I/O ports and stores what each answers.  Loaded at 0100:0000.
; In: 0:0600h word count, 0:0602h words port numbers.  Out: 0:0800h bytes read, 0:0500h AAh when done.
	bits 16
	org 0

%include "realmode.inc"

COUNT	equ	0600h
PORTS	equ	0602h
VALUES	equ	0800h

start:
	REAL_MODE_START
	mov	cx, [COUNT]
	xor	si, si
	xor	di, di
.next:
	jcxz	.done
	mov	dx, [PORTS+si]
	in	al, dx
	mov	[VALUES+di], al
	add	si, 2
	inc	di
	dec	cx
	jmp	.next
.done:
	FINISH 0
