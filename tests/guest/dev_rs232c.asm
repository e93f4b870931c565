; Drives the built-in RS-232C port as a terminal program does: mode and command at A02h, bytes at
; A00h after TxRDY, reads after RxRDY, and IRQ 2 through the mask at A08h with the reason at A06h.
; The far end echoes.  Loaded at 0100:0000.  Results at 0:0500h (see the table below), AAh at 0:050Fh.
	bits 16
	org 0

%include "realmode.inc"

IRQS	equ	RESULT+0	; word: IRQ 2 taken
REASON0	equ	RESULT+2	; A06h before any set-up
STATUS0	equ	RESULT+3	; A02h after mode and command
ECHO	equ	RESULT+4	; two bytes read back after 41h 0Dh
STATUS1	equ	RESULT+6	; A02h once everything is read
EMPTY	equ	RESULT+7	; A00h read with nothing queued
TXIRQS	equ	RESULT+8	; IRQ count after the TxRDY mask
TXREASON equ	RESULT+9	; A06h in that handler
RXIRQS	equ	RESULT+10	; IRQ count after the RxRDY mask
RXDATA	equ	RESULT+11	; byte the RxRDY handler read
IDLEIRQS equ	RESULT+12	; IRQ count after the RxRDY mask with nothing queued
HREASON	equ	RESULT+13
HDATA	equ	RESULT+14

start:
	REAL_MODE_START stack
	mov	word [IRQS], 0
	mov	word [42h*4], irq2
	mov	[42h*4+2], cs
	INIT_PICS
	mov	al, 0FBh		; IRQ 2 only
	out	02h, al
	mov	al, 0FFh
	out	12h, al

	mov	dx, 0A06h
	in	al, dx
	mov	[REASON0], al
	mov	dx, 0A02h
	mov	al, 4Eh			; asynchronous x16, 8 bits, one stop bit
	out	dx, al
	mov	al, 37h			; TxEN, DTR, RxE, error reset, RTS
	out	dx, al
	in	al, dx
	mov	[STATUS0], al

	mov	al, 41h
	call	send
	mov	al, 0Dh
	call	send
	call	receive
	mov	[ECHO], al
	call	receive
	mov	[ECHO+1], al
	call	delay
	mov	dx, 0A02h
	in	al, dx
	mov	[STATUS1], al
	mov	dx, 0A00h
	in	al, dx
	mov	[EMPTY], al

	sti
	mov	dx, 0A08h
	mov	al, 01h			; interrupt on TxRDY
	out	dx, al
	call	delay
	mov	ax, [IRQS]
	mov	[TXIRQS], al
	mov	al, [HREASON]
	mov	[TXREASON], al

	mov	al, 42h
	call	send
	mov	dx, 0A08h
	mov	al, 02h			; interrupt on RxRDY
	out	dx, al
	call	delay
	mov	ax, [IRQS]
	mov	[RXIRQS], al
	mov	al, [HDATA]
	mov	[RXDATA], al

	mov	dx, 0A08h
	mov	al, 02h			; nothing queued: no interrupt
	out	dx, al
	call	delay
	mov	ax, [IRQS]
	mov	[IDLEIRQS], al
	mov	dx, 0A08h
	xor	al, al
	out	dx, al
	FINISH 15

send:
	mov	ah, al
	mov	dx, 0A02h
.busy:
	in	al, dx
	test	al, 1
	jz	.busy
	mov	dx, 0A00h
	mov	al, ah
	out	dx, al
	ret

receive:
	mov	dx, 0A02h
.wait:
	in	al, dx
	test	al, 2
	jz	.wait
	mov	dx, 0A00h
	in	al, dx
	ret

delay:
	mov	cx, 3000
.loop:
	loop	.loop
	ret

; Takes the reason, reads a waiting byte, and masks the port again: one interrupt per set-up.
irq2:
	push	ax
	push	dx
	inc	word [IRQS]
	mov	dx, 0A06h
	in	al, dx
	mov	[HREASON], al
	mov	dx, 0A02h
	in	al, dx
	test	al, 2
	jz	.mask
	mov	dx, 0A00h
	in	al, dx
	mov	[HDATA], al
.mask:
	mov	dx, 0A08h
	xor	al, al
	out	dx, al
	mov	al, 20h
	out	00h, al
	pop	dx
	pop	ax
	iret
