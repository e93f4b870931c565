; Takes the CRTC's VSYNC interrupt (IRQ 11) three times, acknowledging each through port
; 5CAh, and watches each VSYNC window to its end with interrupts on: an interrupt raised
; again inside a window after its acknowledge is counted as extra.
; Results at 0:0500h: +0 interrupt count (word), +2 extra interrupts (word),
; +4 CRTC register 30 status byte in the first handler, +5 port FF86h there,
; +6 port FDA0h there, +7 register 30 status after the window, +8 AAh when finished.
	bits 16
	org 0
%include "realmode.inc"

start:
	REAL_MODE_START stack
	mov	word [RESULT], 0
	mov	word [RESULT+2], 0
	mov	byte [RESULT+8], 0
	mov	word [4Bh*4], irq11
	mov	[4Bh*4+2], cs

	INIT_PICS
	; Only the cascade and IRQ 11 (secondary input 3) unmasked.
	mov	al, 7Fh
	out	02h, al
	mov	al, 0F7h
	out	12h, al
	sti

.wait:
	hlt
	mov	bx, [RESULT]
.inWindow:
	mov	dx, 0FDA0h
	in	al, dx
	test	al, 1
	jnz	.inWindow
	mov	ax, [RESULT]
	sub	ax, bx
	add	[RESULT+2], ax
	cmp	word [RESULT], 3
	jb	.wait
	cli
	mov	dx, 440h
	mov	al, 30
	out	dx, al
	mov	dx, 443h
	in	al, dx
	mov	[RESULT+7], al
	FINISH 8, break

irq11:
	push	ax
	push	dx
	inc	word [RESULT]
	cmp	word [RESULT], 1
	jne	.ack
	mov	dx, 440h
	mov	al, 30
	out	dx, al
	mov	dx, 443h
	in	al, dx
	mov	[RESULT+4], al
	mov	dx, 0FF86h
	in	al, dx
	mov	[RESULT+5], al
	mov	dx, 0FDA0h
	in	al, dx
	mov	[RESULT+6], al
.ack:
	mov	dx, 5CAh
	out	dx, al
	mov	al, 20h
	out	10h, al
	out	00h, al
	pop	dx
	pop	ax
	iret
