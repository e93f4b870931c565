; A 256 KB system ROM of our own in the FMT_SYS.ROM layout.  The CPU starts at
; F000:FFF0 with the code segment based at FFFF0000h (file offset 3FFF0h), jumps
; into the last 32 KB, and far-jumps to itself through the F8000h window.
; It programs the interrupt controller and counter 0 of the interval timer for a
; tick of 307 counts (about 1 ms), counts 110 timer interrupts in 0000:0500 and
; the VSYNC interrupts (IRQ 11, acknowledged through port 5CAh) of the same span in
; 0000:0502, writes a pattern into VRAM through the FMR window at C0000h, prints
; through the debug port E9h and stops the frame with a debug break request
; (port EAh).  Then it asks for a reset through port 20h; started
; again with the reset reason set, it prints the reason twice (the first read
; clears it) and asks the machine to power off through port 22h.

TICKS_WANTED    equ 110
TICK_COUNT      equ 0x0500
VSYNC_COUNT     equ 0x0502
TIMER_VECTOR    equ 0x40
VSYNC_VECTOR    equ 0x4B
TIMER_COUNT     equ 307


%include "sysrom.inc"
SYSROM_START

SYSROM_ENTRY

	in      al, 0x20                ; reset reason
	test    al, 1
	jnz     after_reset

	mov     word [TICK_COUNT], 0
	mov     word [VSYNC_COUNT], 0

	mov     si, msg_boot
	call    print

	; Interrupt controllers: IRQ 0 (TIMER_VECTOR) and the secondary controller, on it only IRQ 11.
	SYSROM_PICS 0x7E, 0xF7

	mov     word [TIMER_VECTOR * 4], timer_isr
	mov     word [TIMER_VECTOR * 4 + 2], 0xF000
	mov     word [VSYNC_VECTOR * 4], vsync_isr
	mov     word [VSYNC_VECTOR * 4 + 2], 0xF000

	; Counter 0: square wave, low then high byte.
	mov     al, 0x36
	out     0x46, al
	mov     ax, TIMER_COUNT
	out     0x40, al
	mov     al, ah
	out     0x40, al
	mov     al, 0x81                ; counter-0 interrupt on, latch cleared
	out     0x60, al

	mov     si, msg_timer
	call    print

	; A stripe of 55h bytes through the FMR VRAM window.
	push    es
	mov     ax, 0xC000
	mov     es, ax
	xor     di, di
	mov     al, 0x55
	mov     cx, 80
.stripe:
	mov     [es:di], al
	inc     di
	loop    .stripe
	pop     es

	sti
.wait:
	hlt
	cmp     word [TICK_COUNT], TICKS_WANTED
	jb      .wait
	cli

	mov     si, msg_ticks
	call    print
	mov     ax, [TICK_COUNT]
	call    print_hex16
	mov     si, msg_vsync
	call    print
	mov     ax, [VSYNC_COUNT]
	call    print_hex16
	mov     si, msg_done
	call    print

	mov     al, 0x42                ; a debug break ends the frame here
	out     0xEA, al

	mov     al, 0x01                ; reset after this burst
	out     0x20, al
.wait_reset:
	hlt
	jmp     .wait_reset

after_reset:
	mov     bl, al                  ; the first read clears the reason
	in      al, 0x20
	mov     bh, al
	mov     si, msg_reset
	call    print
	mov     al, bl
	xor     ah, ah
	call    print_hex16
	mov     si, msg_space
	call    print
	mov     al, bh
	xor     ah, ah
	call    print_hex16
	mov     si, msg_newline
	call    print

	mov     al, 0x40                ; power off
	out     0x22, al
.halt:
	hlt
	jmp     .halt

timer_isr:
	push    ax
	push    ds
	xor     ax, ax
	mov     ds, ax
	inc     word [TICK_COUNT]
	mov     al, 0x81                ; clear the counter-0 latch, keep the interrupt on
	out     0x60, al
	mov     al, 0x20                ; end of interrupt
	out     0x00, al
	pop     ds
	pop     ax
	iret

vsync_isr:
	push    ax
	push    dx
	push    ds
	xor     ax, ax
	mov     ds, ax
	inc     word [VSYNC_COUNT]
	mov     dx, 0x5CA               ; acknowledge VSYNC
	out     dx, al
	SYSROM_SECONDARY_IRET

; CS:SI: a zero-terminated text to the debug port.
DEBUG_PRINT

; AX as four upper-case hex digits.
DEBUG_PRINT_HEX print_hex16, ax, 4

msg_boot:   db "BOOT", 10, 0
msg_timer:  db "TIMER ON", 10, 0
msg_ticks:  db "TICKS ", 0
msg_vsync:  db 10, "VSYNC ", 0
msg_done:   db 10, "DONE", 10, 0
msg_reset:  db "RESET ", 0
msg_space:  db " ", 0
msg_newline: db 10, 0

SYSROM_END
