; Reads the keyboard the way the system software does: both interrupt controllers programmed,
; IRQ 1 unmasked, the keyboard's interrupt enabled at 604h, and a handler that reads 602h and,
; when a byte waits, 600h.  Loaded at 0100:0000.
; 0:0500h word bytes stored, 0:0502h word interrupts taken, 0:0505h AAh once set up,
; 0:0510h command mailbox: a non-zero byte is written to 602h (then interrupts are enabled again
; and the mailbox cleared).  Stored bytes from 0:0600h on.
	bits 16
	org 0
%include "realmode.inc"

COUNT	equ	0500h
IRQS	equ	0502h
READY	equ	0505h
MAILBOX	equ	0510h
BUFFER	equ	0600h

start:
	REAL_MODE_START stack
	mov	word [COUNT], 0
	mov	word [IRQS], 0
	mov	byte [MAILBOX], 0
	mov	word [41h*4], irq1
	mov	[41h*4+2], cs

	INIT_PICS
	mov	al, 0FDh		; only IRQ 1
	out	02h, al
	mov	al, 0FFh
	out	12h, al

	mov	dx, 604h
	mov	al, 1
	out	dx, al
	mov	byte [READY], 0AAh
	sti

.idle:
	cli
	mov	al, [MAILBOX]
	or	al, al
	jz	.wait
	mov	dx, 602h
	out	dx, al
	mov	byte [MAILBOX], 0
	mov	dx, 604h		; a reset command turns the interrupt off
	mov	al, 1
	out	dx, al
.wait:
	sti				; an interrupt is taken after the next instruction
	nop
	jmp	.idle

irq1:
	push	ax
	push	bx
	push	dx
	inc	word [IRQS]
	mov	dx, 602h
	in	al, dx
	test	al, 1
	jz	.eoi
	mov	dx, 600h
	in	al, dx
	mov	bx, [COUNT]
	mov	[BUFFER+bx], al
	inc	word [COUNT]
.eoi:
	mov	al, 20h
	out	00h, al
	pop	dx
	pop	bx
	pop	ax
	iret
