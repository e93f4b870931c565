; Reads the mouse on game port 1 as the mouse BIOS does: COM toggled at 4D6h, one nibble read at
; 4D2h after each write.  Every byte read is stored from 0:0600h on.  Loaded at 0100:0000.
;   reads 0-3: one report with a pause of 300 waits (about 0.5 ms) between the X and the Y nibbles;
;   reads 4-5: the X half of a report, then 0:0511h = 1 and a wait for 0:0512h to be set;
;   reads 6-9: the next four toggles, more than 1 ms after read 5.
; 0:0505h AAh when finished.
	bits 16
	org 0

DONE	equ	0505h
WAITING	equ	0511h
GO	equ	0512h
BUFFER	equ	0600h

%macro READ_AFTER 1			; COM written as %1, then the nibble stored at [bx]
	mov	dx, 4D6h
	mov	al, %1
	out	dx, al
	mov	dx, 4D2h
	in	al, dx
	mov	[bx], al
	inc	bx
%endmacro
COM_HIGH equ	3Fh			; both COM lines high, all trigger outputs high
COM_LOW	equ	0Fh

start:
	cli
	xor	ax, ax
	mov	ds, ax
	mov	bx, BUFFER
	READ_AFTER COM_HIGH
	READ_AFTER COM_LOW
	mov	cx, 300
.pause:
	out	6Ch, al			; 1 us each, plus the instructions' own time
	loop	.pause
	READ_AFTER COM_HIGH
	READ_AFTER COM_LOW

	READ_AFTER COM_HIGH
	READ_AFTER COM_LOW
	mov	byte [WAITING], 1
.hold:
	cmp	byte [GO], 0
	je	.hold

	READ_AFTER COM_HIGH
	READ_AFTER COM_LOW
	READ_AFTER COM_HIGH
	READ_AFTER COM_LOW
	mov	byte [DONE], 0AAh
.stop:
	hlt
	jmp	.stop
