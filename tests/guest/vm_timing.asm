; Everything that reads or moves VM time while instructions run: interval-timer
; interrupts (IRQ 0), VSYNC interrupts (IRQ 11), polls of the VSYNC status through
; port FDA0h and through the memory-mapped register at CFF86h, latched reads of
; timer counter 0, the free-running 1 us counter at 26h, the 1 us wait port 6Ch,
; HLT between interrupts and plain ALU and memory work.  Every round prints one
; line to port E9h with what it read.  Runs in real mode from 0000:1000h; never ends.
	bits 16
	org 1000h
%include "realmode.inc"

COUNTS	equ	0500h		; +0 IRQ 0 count, +2 IRQ 11 count (words)

start:
	REAL_MODE_START stack
	mov	word [COUNTS], 0
	mov	word [COUNTS+2], 0
	mov	word [40h*4], irq0
	mov	[40h*4+2], cs
	mov	word [4Bh*4], irq11
	mov	[4Bh*4+2], cs

	INIT_PICS
	; IRQ 0, the cascade and IRQ 11 unmasked.
	mov	al, 7Eh
	out	02h, al
	mov	al, 0F7h
	out	12h, al

	; Counter 0, square wave of 1,234 counts (about 4 ms).
	mov	al, 36h
	out	46h, al
	mov	ax, 1234
	out	40h, al
	mov	al, ah
	out	40h, al
	mov	al, 81h			; TM0 interrupt on, latch cleared
	out	60h, al
	sti

	xor	bp, bp			; round number
round:
	; Some ALU and memory work whose length depends on the round.
	mov	cx, bp
	and	cx, 0FFh
	add	cx, 200
	xor	si, si
.work:
	add	si, cx
	rol	si, 3
	xor	[0600h], si
	loop	.work

	; Latched read of counter 0.
	mov	al, 00h
	out	46h, al
	in	al, 40h
	mov	ah, al
	in	al, 40h
	xchg	al, ah
	call	hex4
	; The free-running 1 us counter, word-wide.
	in	ax, 26h
	call	hex4
	; Wait for a VSYNC window through port FDA0h, then for its end through CFF86h.
	mov	dx, 0FDA0h
.toVsync:
	in	al, 6Ch			; 1 us wait
	in	al, dx
	test	al, 1
	jz	.toVsync
	in	ax, 26h
	call	hex4
	push	ds
	mov	ax, 0C000h
	mov	ds, ax
.inVsync:
	mov	al, [0FF86h]
	test	al, 04h
	jnz	.inVsync
	pop	ds
	in	ax, 26h
	call	hex4
	; Sleep until the next interrupt every other round.
	test	bp, 1
	jz	.noHalt
	hlt
.noHalt:
	mov	ax, [COUNTS]
	call	hex4
	mov	ax, [COUNTS+2]
	call	hex4
	mov	ax, [0600h]
	call	hex4
	mov	al, 0Ah
	out	0E9h, al
	inc	bp
	jmp	round

; AX as four hexadecimal digits and a space to port E9h.
hex4:
	push	cx
	push	bx
	mov	cx, 4
.digit:
	rol	ax, 4
	mov	bx, ax
	and	bl, 0Fh
	add	bl, '0'
	cmp	bl, '9'
	jbe	.out
	add	bl, 7
.out:
	xchg	al, bl
	out	0E9h, al
	xchg	al, bl
	loop	.digit
	mov	al, ' '
	out	0E9h, al
	pop	bx
	pop	cx
	ret

irq0:
	push	ax
	inc	word [COUNTS]
	mov	al, 81h			; clear the TM0 latch, which lowers IRQ 0
	out	60h, al
	mov	al, 20h
	out	00h, al
	pop	ax
	iret

irq11:
	push	ax
	push	dx
	inc	word [COUNTS+2]
	mov	dx, 5CAh		; acknowledge VSYNC
	out	dx, al
	mov	al, 20h
	out	10h, al
	out	00h, al
	pop	dx
	pop	ax
	iret
