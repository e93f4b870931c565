; Polls the keyboard without interrupts, as the boot ROM does while it looks for held boot keys:
; 28 times 602h and then 600h, each pair stored at 0:0600h + 2n (status, data).  Loaded at 0100:0000.
; 0:0505h AAh when finished.
	bits 16
	org 0

READS	equ	28
DONE	equ	0505h
BUFFER	equ	0600h

start:
	cli
	xor	ax, ax
	mov	ds, ax
	mov	bx, BUFFER
	mov	cx, READS
.next:
	mov	dx, 602h
	in	al, dx
	mov	[bx], al
	mov	dx, 600h
	in	al, dx
	mov	[bx+1], al
	add	bx, 2
	loop	.next
	mov	byte [DONE], 0AAh
.stop:
	hlt
	jmp	.stop
