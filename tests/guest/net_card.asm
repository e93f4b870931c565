; Drives the network card the way a packet driver does: bank 2 selected through CONFIG1, the
; interrupt line chosen through the ROM port, transmit interrupts on, the packets written byte by
; byte to the buffer port and sent with 81h, then the receive buffer read back by byte or by word
; while the receive status says a frame waits.  Loaded at 0100:0000.
; In:  0:0510h ROM-port value (line select), 0:0511h 1 = read by word, 0:0512h word port base
;      (7000h or 7100h), 0:0514h/0515h primary/secondary interrupt masks,
;      0:2000h word byte count, 0:2002h the bytes (length-prefixed frames).
; Out: 0:0502h line of the interrupt, 0:0503h interrupts taken, 0:0504h receive status after the
;      transmit, 0:0505h after the reads, 0:0506h word bytes read, 0:0508h transmit status seen
;      by the handler, received bytes from 0:3000h; AAh at 0:050Fh when done.
	bits 16
	org 0

%include "realmode.inc"

SELECT	equ	0510h
WORDS	equ	0511h
BASE	equ	0512h
MASKS	equ	0514h
LINE	equ	0502h
IRQS	equ	0503h
RXST1	equ	0504h
RXST2	equ	0505h
COUNT	equ	0506h
TXST	equ	0508h
TXDATA	equ	2000h
RXDATA	equ	3000h

start:
	REAL_MODE_START stack
	INIT_PICS
	mov	al, [MASKS]
	out	02h, al
	mov	al, [MASKS+1]
	out	12h, al
	mov	byte [IRQS], 0
	mov	word [44h*4], irq4
	mov	[44h*4+2], cs
	mov	word [45h*4], irq5
	mov	[45h*4+2], cs
	mov	word [4Ah*4], irq10
	mov	[4Ah*4+2], cs
	mov	word [4Eh*4], irq14
	mov	[4Eh*4+2], cs

	mov	dx, [BASE]
	add	dx, 7			; CONFIG1: bank 2
	mov	al, 08h
	out	dx, al
	mov	dx, [BASE]
	add	dx, 10h			; ROM port: the interrupt line
	mov	al, [SELECT]
	out	dx, al
	mov	dx, [BASE]
	add	dx, 2			; transmit interrupt on
	mov	al, 82h
	out	dx, al

	mov	si, TXDATA+2
	mov	cx, [TXDATA]
	mov	dx, [BASE]
	add	dx, 8
	jcxz	.sent
.put:
	lodsb
	out	dx, al
	loop	.put
.sent:
	sti
	mov	dx, [BASE]
	add	dx, 0Ah
	mov	al, 81h
	out	dx, al
	mov	cx, 1000
.wait:
	cmp	byte [IRQS], 0
	jnz	.got
	nop
	loop	.wait
.got:
	cli
	mov	dx, [BASE]
	inc	dx
	in	al, dx
	mov	[RXST1], al

	mov	di, RXDATA
	xor	bx, bx
.read:
	mov	dx, [BASE]
	inc	dx
	in	al, dx
	test	al, 80h
	jz	.done
	cmp	bx, 2000h
	jae	.done
	mov	dx, [BASE]
	add	dx, 8
	cmp	byte [WORDS], 0
	jne	.word
	in	al, dx
	mov	[di], al
	inc	di
	inc	bx
	jmp	.read
.word:
	in	ax, dx
	mov	[di], ax
	add	di, 2
	add	bx, 2
	jmp	.read
.done:
	mov	[COUNT], bx
	mov	dx, [BASE]
	inc	dx
	in	al, dx
	mov	[RXST2], al
	FINISH	0Fh

irq4:
	push	ax
	mov	al, 4
	jmp	irq_common
irq5:
	push	ax
	mov	al, 5
	jmp	irq_common
irq10:
	push	ax
	mov	al, 10
	jmp	irq_common
irq14:
	push	ax
	mov	al, 14
irq_common:
	push	dx
	mov	[LINE], al
	inc	byte [IRQS]
	mov	dx, [BASE]
	in	al, dx
	mov	[TXST], al
	mov	al, 80h			; clearing "done" lowers the line
	out	dx, al
	mov	al, 20h
	cmp	byte [LINE], 8
	jb	.primary
	out	10h, al
.primary:
	out	00h, al
	pop	dx
	pop	ax
	iret
