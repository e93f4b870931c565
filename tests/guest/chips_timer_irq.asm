; Programs both interrupt controllers and interval-timer counter 0 the way a BIOS
; does, then sleeps in HLT and counts IRQ 0 interrupts until five have arrived.
; Results at 0:0500h: +0 interrupt count (word), +2 port 60h status, +3 primary
; IRR, +4 primary ISR, +5 AAh when finished.  Ends with a break through port EAh.
	bits 16
	org 0
%include "realmode.inc"

start:
	REAL_MODE_START stack
	mov	word [RESULT], 0
	mov	word [40h*4], irq0
	mov	[40h*4+2], cs

	INIT_PICS
	; Only IRQ 0 unmasked.
	mov	al, 0FEh
	out	02h, al
	mov	al, 0FFh
	out	12h, al

	; Counter 0, low then high byte: 614 counts, so its output rises every 614 ticks.
	mov	al, 36h
	out	46h, al
	mov	ax, 614
	out	40h, al
	mov	al, ah
	out	40h, al
	mov	al, 81h			; TM0 interrupt on, TM0 latch cleared, beeper off
	out	60h, al
	sti

.wait:
	hlt
	cmp	word [RESULT], 5
	jb	.wait
	cli

	in	al, 60h
	mov	[RESULT+2], al
	mov	al, 0Ah
	out	00h, al
	in	al, 00h
	mov	[RESULT+3], al
	mov	al, 0Bh
	out	00h, al
	in	al, 00h
	mov	[RESULT+4], al
	FINISH 5, break

irq0:
	push	ax
	inc	word [RESULT]
	mov	al, 81h			; clear the TM0 latch, which lowers IRQ 0
	out	60h, al
	mov	al, 20h			; non-specific EOI
	out	00h, al
	pop	ax
	iret
