; Reads the thirteen clock digit registers through the selection protocol of
; ports 70h/80h, in 24-hour mode and then in 12-hour mode, into 0:0500h
; (13 bytes each, bits 3-0 only).  +1Ah gets AAh when finished.
	bits 16
	org 0
%include "realmode.inc"

start:
	REAL_MODE_START
	mov	di, RESULT
	mov	al, 80h			; select the clock
	out	80h, al
	call	read_all

	; 12-hour mode: register 5 with bit 3 of the data clear, command 82h.
	mov	al, 5
	out	70h, al
	mov	al, 81h
	out	80h, al
	mov	al, 0
	out	70h, al
	mov	al, 82h
	out	80h, al
	call	read_all

	mov	al, 00h			; deselect
	out	80h, al
	FINISH 1Ah, break

; Reads registers 0-12 to [di], advancing di.
read_all:
	xor	cx, cx
.next:
	mov	al, cl
	out	70h, al
	mov	al, 81h			; take the register index from the data latch
	out	80h, al
	in	al, 70h
	and	al, 0Fh
	mov	[di], al
	inc	di
	inc	cx
	cmp	cx, 13
	jb	.next
	ret
