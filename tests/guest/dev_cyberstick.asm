; Reads a CyberStick on game port 0 in steps paced by the 1 us wait port.  Loaded at 0100:0000.
; 0:0500h the first byte read (the stick is silent during the first second of VM time);
; then, once the stick answers, a sequence is started (COM high, then low) and 24 steps are read
; 4 us apart into 0:0600h; a second sequence reads 3 steps, waits 2.1 ms and reads twice more
; into 0:0620h.  0:0505h AAh when finished.
	bits 16
	org 0

FIRST	equ	0500h
DONE	equ	0505h
SEQ1	equ	0600h
SEQ2	equ	0620h

%macro SET_COM 1
	mov	dx, 4D6h
	mov	al, %1
	out	dx, al
%endmacro

start:
	cli
	xor	ax, ax
	mov	ds, ax
	mov	dx, 4D0h
	in	al, dx
	mov	[FIRST], al
.silent:
	mov	cx, 100
.w:
	out	6Ch, al
	loop	.w
	mov	dx, 4D0h
	in	al, dx
	cmp	al, 0FFh
	je	.silent

	SET_COM	1Fh			; port 0 COM high
	SET_COM	0Fh			; and low: a sequence starts
	mov	bx, SEQ1
	mov	si, 24
	call	steps

	SET_COM	1Fh
	SET_COM	0Fh
	mov	bx, SEQ2
	mov	si, 3
	call	steps
	mov	cx, 2100
.gap:
	out	6Ch, al
	loop	.gap
	mov	si, 2
	call	steps
	mov	byte [DONE], 0AAh
.stop:
	hlt
	jmp	.stop

; SI reads, each 4 us after the previous one, stored at [bx] onward.
steps:
	mov	cx, 4
.pace:
	out	6Ch, al
	loop	.pace
	mov	dx, 4D0h
	in	al, dx
	mov	[bx], al
	inc	bx
	dec	si
	jnz	steps
	ret
