; A 256 KB system ROM of our own that changes one sector of the disk in floppy drive 0.
; The parameter block at file offset 38000h (filled in by the test) names the head position
; to seek to, the sector's C, H and R, the drive-select byte (media mode in bits 7-6) and the
; sector length minus one for the DMA count; an eighth byte, when not zero, has the ROM print
; lines forever after its report instead of ending; the word after it, when not zero, is how many
; times the ROM reads the sector quietly before its first read, keeping the drive busy.  The ROM
; selects the drive, restores, seeks, reads the sector by DMA channel 0 into 0000:2000, puts its
; marker over the first bytes, writes the sector back, reads it again into 0000:3000 and
; compares.  Every step's status byte goes to the debug port E9h; the ROM ends with a break
; request (port EAh), or floods.

BUF_READ        equ 0x2000
BUF_VERIFY      equ 0x3000


%include "sysrom.inc"
SYSROM_START

params:
p_seek:     db 0
p_c:        db 0
p_h:        db 0
p_r:        db 1
p_select:   db 0x41
p_count:    dw 1023
p_then:     db 0
p_reads:    dw 0

marker:     db "WRITTEN BY GUEST"
MARKER_LEN  equ $ - marker

SYSROM_ENTRY

	; Drive 0 in the parameter block's media mode: the mode latches when a drive becomes selected.
	mov     dx, 0x20C
	xor     al, al
	out     dx, al
	mov     al, [cs:p_select]
	out     dx, al
	call    motor_side

	mov     si, msg_restore
	mov     al, 0x00
	call    command

	mov     dx, 0x206
	mov     al, [cs:p_seek]
	out     dx, al
	mov     si, msg_seek
	mov     al, 0x10
	call    command

	call    motor_side
	mov     dx, 0x202
	mov     al, [cs:p_c]
	out     dx, al
	mov     dx, 0x204
	mov     al, [cs:p_r]
	out     dx, al

	mov     bp, [cs:p_reads]
.reread:
	test    bp, bp
	jz      .first_read
	mov     ax, BUF_READ
	call    dma_setup
	mov     dx, 0x200
	mov     al, 0x80
	out     dx, al
.reread_busy:
	in      al, dx
	test    al, 1
	jnz     .reread_busy
	dec     bp
	jmp     .reread

.first_read:
	mov     ax, BUF_READ
	call    dma_setup
	mov     si, msg_read
	mov     al, 0x80
	call    command

	; The marker over the first bytes of the sector.
	mov     si, marker
	mov     di, BUF_READ
	mov     cx, MARKER_LEN
.copy:
	mov     al, [cs:si]
	stosb
	inc     si
	loop    .copy

	mov     ax, BUF_READ
	call    dma_setup
	mov     si, msg_write
	mov     al, 0xA0
	call    command

	mov     di, BUF_VERIFY
	mov     cx, 1024
	xor     al, al
	rep     stosb
	mov     ax, BUF_VERIFY
	call    dma_setup
	mov     si, msg_verify
	mov     al, 0x80
	call    command

	mov     si, BUF_READ
	mov     di, BUF_VERIFY
	mov     cx, [cs:p_count]
	inc     cx
	repe    cmpsb
	mov     si, msg_same
	je      .report
	mov     si, msg_differ
.report:
	call    print
	cmp     byte [cs:p_then], 0
	jne     .flood
	mov     al, 0
	out     0xEA, al
.halt:
	hlt
	jmp     .halt
.flood:
	mov     si, msg_flood
	call    print
	jmp     .flood

; Motor on, interrupts off, the parameter block's side.
motor_side:
	mov     dx, 0x208
	mov     al, [cs:p_h]
	and     al, 1
	shl     al, 2
	or      al, 0x10
	out     dx, al
	ret

; Channel 0, byte transfers, count from the parameter block, address AX, unmasked.
dma_setup:
	push    ax
	mov     al, 0x00
	out     0xA1, al
	mov     al, 0x44
	out     0xAA, al
	mov     ax, [cs:p_count]
	out     0xA2, al
	mov     al, ah
	out     0xA3, al
	pop     ax
	out     0xA4, al
	mov     al, ah
	out     0xA5, al
	xor     al, al
	out     0xA6, al
	out     0xA7, al
	mov     al, 0x0E
	out     0xAF, al
	ret

; Writes command AL, waits while busy, prints the text at CS:SI and the status byte.
command:
	mov     dx, 0x200
	out     dx, al
.busy:
	in      al, dx
	test    al, 1
	jnz     .busy
	push    ax
	call    print
	pop     ax
	and     al, 0xFD                ; the index pulse comes and goes
	call    print_hex8
	mov     al, 10
	out     0xE9, al
	ret

DEBUG_PRINT

DEBUG_PRINT_HEX print_hex8, al, 2

msg_restore: db "RESTORE ", 0
msg_seek:    db "SEEK ", 0
msg_read:    db "READ ", 0
msg_write:   db "WRITE ", 0
msg_verify:  db "VERIFY ", 0
msg_same:    db "SAME", 10, 0
msg_differ:  db "DIFFER", 10, 0
msg_flood:   db "FLOOD", 10, 0

SYSROM_END
