; A 256 KB system ROM of our own in the FMT_SYS.ROM layout that drives the FM chip's timers.
; It reads the chip status (4D8h) at power-on into 0000:0504, unmasks IRQ 13 (secondary input
; 5, vector 4Dh), loads timer A with TA = 924 (24h/25h) and starts it with 27h = 05h.  Its
; interrupt handler counts an interrupt only when 4E9h bit 0 and the status bit of the timer
; are set, and clears the flag with 27h bit 4.  After five overflows it stops the timer and
; breaks through port EAh; then it does the same with timer B (TB = 246, 27h = 0Ah, cleared
; with bit 5) and breaks again; last it runs timer A in CSM mode (27h = 85h) for three
; overflows, writes AAh to 0000:0506 and breaks a third time.  0000:0500 holds the count.

OVERFLOWS       equ 5
CSM_OVERFLOWS   equ 3
COUNT           equ 0x0500
PHASE           equ 0x0502
STATUS0         equ 0x0504
DONE            equ 0x0506
FM_VECTOR       equ 0x4D

%macro ym 2
	mov     dx, 0x4D8
	mov     al, %1
	out     dx, al
	mov     dx, 0x4DA
	mov     al, %2
	out     dx, al
%endmacro


%include "sysrom.inc"
SYSROM_START

SYSROM_ENTRY
	mov     word [COUNT], 0
	mov     byte [PHASE], 0
	mov     byte [DONE], 0

	mov     dx, 0x4D8
	in      al, dx
	mov     [STATUS0], al

	; Interrupt controllers: vectors 40h-47h and 48h-4Fh, the secondary on input 7.
	SYSROM_PICS 0x7F, 0xDF          ; only the secondary controller, and on it only IRQ 13
	mov     word [FM_VECTOR * 4], fm_isr
	mov     word [FM_VECTOR * 4 + 2], 0xF000

	ym      0x24, 0xE7              ; TA = 231 * 4 + 0 = 924: 100 x 18 us
	ym      0x25, 0x00
	ym      0x27, 0x05              ; load and start A, flag A on
	sti
.wait_a:
	hlt
	cmp     word [COUNT], OVERFLOWS
	jb      .wait_a
	cli
	ym      0x27, 0x30              ; stop, clear both flags
	mov     al, 0x41
	out     0xEA, al

	mov     word [COUNT], 0
	mov     byte [PHASE], 1
	ym      0x26, 0xF6              ; TB = 246: 10 x 288 us
	ym      0x27, 0x0A              ; load and start B, flag B on
	sti
.wait_b:
	hlt
	cmp     word [COUNT], OVERFLOWS
	jb      .wait_b
	cli
	ym      0x27, 0x30
	mov     al, 0x42
	out     0xEA, al

	; CSM: timer A again with 27h bits 7-6 = 10b, so each overflow keys channel 3.
	mov     word [COUNT], 0
	mov     byte [PHASE], 2
	ym      0x27, 0x85
	sti
.wait_csm:
	hlt
	cmp     word [COUNT], CSM_OVERFLOWS
	jb      .wait_csm
	cli
	ym      0x27, 0x30
	mov     byte [DONE], 0xAA
	mov     al, 0x43
	out     0xEA, al
.halt:
	hlt
	jmp     .halt

fm_isr:
	push    ax
	push    dx
	push    ds
	xor     ax, ax
	mov     ds, ax
	mov     dx, 0x4E9
	in      al, dx
	test    al, 1
	jz      .eoi
	mov     dx, 0x4D8
	in      al, dx
	cmp     byte [PHASE], 1
	je      .timer_b
	test    al, 1
	jz      .eoi
	inc     word [COUNT]
	mov     ah, 0x15                ; clear flag A, keep A running (no reload)
	cmp     byte [PHASE], 2
	jne     .clear_a
	mov     ah, 0x95                ; the same in CSM mode
.clear_a:
	mov     dx, 0x4D8
	mov     al, 0x27
	out     dx, al
	mov     dx, 0x4DA
	mov     al, ah
	out     dx, al
	jmp     .eoi
.timer_b:
	test    al, 2
	jz      .eoi
	inc     word [COUNT]
	ym      0x27, 0x2A              ; clear flag B, keep B running
.eoi:
	SYSROM_SECONDARY_IRET

SYSROM_END
