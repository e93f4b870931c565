; Drives MIDI card 1 the way a MIDI driver does: mode and command at E51h, bytes at E50h after
; TxRDY, the send interrupt (IRQ 4) through E70h, and the MIDI timer: channel 0 in mode 3 at
; E74h/E77h, unmasked at E73h, its IRQ 5 counted by a handler that reads the reason at E73h.
; Loaded at 0100:0000.
; 0:0500h word IRQ 4 count, 0:0502h word IRQ 5 count, 0:0504h IRQ 4 count with TxEN off,
; 0:0506h IRQ 4 count after TxEN on, 0:0508h AAh once the timer runs.
	bits 16
	org 0

%include "realmode.inc"

IRQ4	equ	RESULT+0
IRQ5	equ	RESULT+2
NOTXEN	equ	RESULT+4
TXEN	equ	RESULT+6
TIMER_RELOAD	equ	1000

start:
	REAL_MODE_START stack
	mov	word [IRQ4], 0
	mov	word [IRQ5], 0
	mov	word [44h*4], irq4
	mov	[44h*4+2], cs
	mov	word [45h*4], irq5
	mov	[45h*4+2], cs
	INIT_PICS
	mov	al, 0CFh		; IRQ 4 and 5 only
	out	02h, al
	mov	al, 0FFh
	out	12h, al

	mov	dx, 0E51h
	mov	al, 4Eh			; asynchronous x16, 8 bits, no parity, one stop bit
	out	dx, al
	mov	al, 04h			; RxE, transmitter interrupt off (TxEN clear)
	out	dx, al

	mov	si, messages
.next:
	cmp	si, messages_end
	jae	.sent
	mov	dx, 0E51h
.busy:
	in	al, dx
	test	al, 1
	jz	.busy
	mov	dx, 0E50h
	mov	al, [cs:si]
	out	dx, al
	inc	si
	jmp	.next
.sent:

	sti
	mov	dx, 0E70h		; send mask: card 1 port 1
	mov	al, 01h
	out	dx, al
	call	delay
	mov	ax, [IRQ4]
	mov	[NOTXEN], ax
	mov	dx, 0E51h
	mov	al, 05h			; TxEN: the send interrupt follows
	out	dx, al
	call	delay
	mov	ax, [IRQ4]
	mov	[TXEN], ax

	mov	dx, 0E77h
	mov	al, 36h			; channel 0, low then high byte, mode 3
	out	dx, al
	mov	dx, 0E74h
	mov	al, TIMER_RELOAD & 0FFh
	out	dx, al
	mov	al, TIMER_RELOAD >> 8
	out	dx, al
	mov	dx, 0E73h
	mov	al, 01h			; channel 0 raises IRQ 5
	out	dx, al
	mov	byte [RESULT+8], 0AAh
.idle:
	sti
	hlt
	jmp	.idle

delay:
	mov	cx, 2000
.loop:
	loop	.loop
	ret

irq4:
	push	ax
	push	dx
	inc	word [IRQ4]
	mov	dx, 0E70h
	mov	al, 0			; one interrupt is enough: mask it again
	out	dx, al
	in	al, dx
	mov	al, 20h
	out	00h, al
	pop	dx
	pop	ax
	iret

irq5:
	push	ax
	push	dx
	mov	dx, 0E73h
	in	al, dx
	test	al, 1
	jz	.eoi
	inc	word [IRQ5]
.eoi:
	mov	al, 20h
	out	00h, al
	pop	dx
	pop	ax
	iret

messages:
	db	3Ch, 40h			; data with no status before it
	db	90h, 3Ch, 40h			; note on
	db	0F8h, 3Ch, 0FEh, 00h		; running status, real-time bytes before and inside it
	db	0C0h, 05h			; program change
	db	0F8h				; timing clock
	db	0F0h, 41h, 10h, 42h, 0F8h, 12h, 40h, 00h, 7Fh, 00h, 41h, 0F7h	; GS reset, a clock inside
messages_end:
