; A 256 KB system ROM of our own in the FMT_SYS.ROM layout that plays the high-resolution PCM board.
; It opens the electronic volume of chip 1 channels 2 and 3 at 0 dB (4E1h), puts a 16-bit mono
; square of 48 frames (24 of +12,000, 24 of -12,000) at 0:1000h, programs the board's DMA channel
; (auto-initialise, 48 words), rate code 4 (19,200 Hz), mode 08h (16-bit mono) and IRQ 5, enables
; the DMA interrupt, opens 4ECh bit 6 and starts playback.  The IRQ 5 handler (vector 45h)
; acknowledges through 511h bit 0 and prints "." through port E9h.

FRAMES          equ 48
WAVE            equ 0x1000
HIRES_VECTOR    equ 0x45

%macro outb 2
	mov     dx, %1
	mov     al, %2
	out     dx, al
%endmacro

bits 16

section pad start=0
	times 0x38000 db 0xFF

section rom start=0x38000 vstart=0x8000

entry:
	cli
	cld
	jmp     0xF000:window_start

window_start:
	xor     ax, ax
	mov     ss, ax
	mov     sp, 0x7000
	mov     ds, ax
	mov     es, ax

	mov     di, WAVE
	mov     cx, FRAMES / 2
	mov     ax, 12000
	rep stosw
	mov     cx, FRAMES / 2
	mov     ax, -12000
	rep stosw

	; Interrupt controllers: vectors 40h-47h and 48h-4Fh, the secondary on input 7, only IRQ 5.
	outb    0x00, 0x11
	outb    0x02, 0x40
	outb    0x02, 0x80
	outb    0x02, 0x01
	outb    0x02, 0xDF
	outb    0x10, 0x11
	outb    0x12, 0x48
	outb    0x12, 0x07
	outb    0x12, 0x01
	outb    0x12, 0xFF
	mov     word [HIRES_VECTOR * 4], isr
	mov     word [HIRES_VECTOR * 4 + 2], 0xF000

	outb    0x4E1, 0x0E             ; chip 1 channel 2: enabled, 0 dB
	outb    0x4E1, 0x0F             ; channel 3 the same

	outb    0x510, 0x00             ; count and address reach the current (and base) registers
	outb    0x512, FRAMES - 1
	outb    0x513, 0x00
	outb    0x514, WAVE & 0xFF
	outb    0x515, WAVE >> 8
	outb    0x516, 0x00
	outb    0x517, 0x00
	outb    0x511, 0x13             ; acknowledge, DMA interrupt on, auto-initialise
	outb    0x518, 0x04             ; 19,200 Hz
	outb    0x519, 0x08             ; 16-bit mono
	outb    0x51A, 0x01             ; IRQ 5
	outb    0x4EC, 0x40
	sti
	outb    0x51C, 0x00             ; DMA running, playback on
.halt:
	hlt
	jmp     .halt

isr:
	push    ax
	push    dx
	outb    0x511, 0x13
	mov     al, '.'
	out     0xE9, al
	mov     al, 0x20
	out     0x00, al
	pop     dx
	pop     ax
	iret

	times 0x7FF0 - ($ - $$) db 0xFF
reset_vector:
	jmp     near entry
	times 0x8000 - ($ - $$) db 0xFF
