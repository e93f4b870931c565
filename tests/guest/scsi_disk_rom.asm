; A 256 KB system ROM of our own that drives SCSI target 0 (a hard disk) through ports C30h and
; C32h and DMA channel 1.  The parameter block at file offset 38000h holds the block to change
; (filled in by the test).  In turn: INQUIRY, READ CAPACITY, READ(10) of block 0 (prints the
; FAT volume label), READ(6) of 256 blocks by word DMA (prints a 16-bit byte sum), READ(10) of
; the block, WRITE(10) of it with a marker, READ(10) back and compare, READ(10) of the block
; READ CAPACITY names and of the one after it, REQUEST SENSE, and a selection of absent ID 6.
; Every result goes to the debug port E9h; the ROM ends with a break request (port EAh).

BUF_A           equ 0x2000
BUF_B           equ 0x3000
VAR_CAPACITY    equ 0x0500          ; READ CAPACITY's block count, big-endian as received
VAR_STATUS      equ 0x0504
target_mask_var equ 0x0506
cmd_len_var     equ 0x0508
CMD_BUF         equ 0x0510

%include "sysrom.inc"
%include "scsi.inc"
SYSROM_START

params:
p_block:    dd 0

marker:     db "WRITTEN BY GUEST"
MARKER_LEN  equ $ - marker

cmd_inquiry:    db 0x12, 0, 0, 0, 36, 0
cmd_capacity:   db 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0
cmd_read0:      db 0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0
cmd_read256:    db 0x08, 0, 0, 0, 0, 0
cmd_sense:      db 0x03, 0, 0, 0, 8, 0
cmd_unit_ready: db 0x00, 0, 0, 0, 0, 0

SYSROM_ENTRY
	mov     byte [target_mask_var], 0x01

	; INQUIRY: the status and the product name.
	mov     si, cmd_inquiry
	call    copy_cmd6
	mov     ax, BUF_A
	mov     cx, 36
	call    dma_in
	mov     si, msg_inquiry
	call    run_cmd_report
	call    space
	mov     si, BUF_A + 16
	mov     cx, 8
	call    print_ds_n
	call    newline

	; READ CAPACITY: all eight bytes.
	mov     si, cmd_capacity
	call    copy_cmd10
	mov     ax, BUF_A
	mov     cx, 8
	call    dma_in
	mov     si, msg_capacity
	call    run_cmd_report
	call    space
	mov     si, BUF_A
	mov     cx, 8
	call    print_hex_n
	call    newline
	mov     eax, [BUF_A]
	mov     [VAR_CAPACITY], eax

	; READ(10) of block 0: the volume label of a FAT16 boot sector.
	mov     si, cmd_read0
	call    copy_cmd10
	mov     ax, BUF_A
	mov     cx, 512
	call    dma_in
	mov     si, msg_read0
	call    run_cmd_report
	call    space
	mov     si, BUF_A + 0x2B
	mov     cx, 11
	call    print_ds_n
	call    newline

	; READ(6) of 256 blocks (128 KB) by word DMA into 1000:0000, then their byte sum.
	mov     si, cmd_read256
	call    copy_cmd6
	call    dma_in_128k
	mov     si, msg_read256
	call    run_cmd_report
	call    space
	xor     dx, dx
	mov     bx, 0x1000
.sum_segment:
	mov     ds, bx
	xor     si, si
.sum:
	lodsb
	xor     ah, ah
	add     dx, ax
	test    si, si
	jnz     .sum
	add     bx, 0x1000
	cmp     bx, 0x3000
	jb      .sum_segment
	xor     ax, ax
	mov     ds, ax
	mov     al, dh
	call    print_hex8
	mov     al, dl
	call    print_hex8
	call    newline

	; The block from the parameter block: read, marker over it, write, read back, compare.
	mov     eax, [cs:p_block]
	call    make_rw10
	mov     byte [CMD_BUF], 0x28
	mov     ax, BUF_A
	mov     cx, 512
	call    dma_in
	mov     si, msg_read
	call    run_cmd_report
	call    newline

	mov     si, marker
	mov     di, BUF_A
	mov     cx, MARKER_LEN
.copy:
	mov     al, [cs:si]
	stosb
	inc     si
	loop    .copy

	mov     byte [CMD_BUF], 0x2A
	mov     ax, BUF_A
	mov     cx, 512
	call    dma_out
	mov     si, msg_write
	call    run_cmd_report
	call    newline

	mov     di, BUF_B
	mov     cx, 512
	xor     al, al
	rep     stosb
	mov     byte [CMD_BUF], 0x28
	mov     ax, BUF_B
	mov     cx, 512
	call    dma_in
	mov     si, msg_verify
	call    run_cmd_report
	mov     si, BUF_A
	mov     di, BUF_B
	mov     cx, 512
	repe    cmpsb
	mov     si, msg_same
	je      .same
	mov     si, msg_differ
.same:
	call    print
	call    newline

	; The block READ CAPACITY names: zeros with GOOD.
	mov     di, BUF_A
	mov     cx, 512
	mov     al, 0xCC
	rep     stosb
	mov     eax, [VAR_CAPACITY]
	bswap   eax
	push    eax
	call    make_rw10
	mov     byte [CMD_BUF], 0x28
	mov     ax, BUF_A
	mov     cx, 512
	call    dma_in
	mov     si, msg_last
	call    run_cmd_report
	mov     si, BUF_A
	mov     cx, 512
.zero:
	lodsb
	test    al, al
	jnz     .not_zero
	loop    .zero
	mov     si, msg_zero
	jmp     .zero_done
.not_zero:
	mov     si, msg_differ
.zero_done:
	call    print
	call    newline

	; The block after it: CHECK CONDITION, then REQUEST SENSE.
	pop     eax
	inc     eax
	call    make_rw10
	mov     byte [CMD_BUF], 0x28
	mov     ax, BUF_A
	mov     cx, 512
	call    dma_in
	mov     si, msg_past
	call    run_cmd_report
	call    newline
	call    request_sense

	; Absent ID 6: the selection fails with CHECK CONDITION.
	mov     si, cmd_unit_ready
	call    copy_cmd6
	mov     byte [target_mask_var], 0x40
	mov     si, msg_absent
	call    run_cmd_report
	call    newline
	mov     byte [target_mask_var], 0x01
	call    request_sense

	mov     al, 0
	out     0xEA, al
.halt:
	hlt
	jmp     .halt

request_sense:
	mov     si, cmd_sense
	call    copy_cmd6
	mov     ax, BUF_B
	mov     cx, 8
	call    dma_in
	mov     si, msg_sense
	call    run_cmd_report
	call    space
	mov     si, BUF_B
	mov     cx, 3
	call    print_hex_n
	call    newline
	ret

; Copies a 6- or 10-byte command from CS:SI to CMD_BUF and sets its length.
copy_cmd6:
	mov     cx, 6
	jmp     copy_cmd
copy_cmd10:
	mov     cx, 10
copy_cmd:
	mov     [cmd_len_var], cx
	mov     di, CMD_BUF
.next:
	mov     al, [cs:si]
	mov     [di], al
	inc     si
	inc     di
	loop    .next
	ret

; A READ(10)/WRITE(10) of one block at EAX (opcode filled in by the caller).
make_rw10:
	mov     word [cmd_len_var], 10
	mov     di, CMD_BUF
	mov     cx, 10
	push    eax
	xor     al, al
	rep     stosb
	pop     eax
	bswap   eax
	mov     [CMD_BUF + 2], eax
	mov     byte [CMD_BUF + 8], 1
	ret

; Channel 1 for 65,536 words at 1000:0000, device to memory.
dma_in_128k:
	mov     al, 0x01
	out     0xA1, al
	mov     al, 0x45
	out     0xAA, al
	mov     al, 0xFF
	out     0xA2, al
	out     0xA3, al
	xor     al, al
	out     0xA4, al
	out     0xA5, al
	mov     al, 0x01
	out     0xA6, al
	xor     al, al
	out     0xA7, al
	mov     al, 0x0D
	out     0xAF, al
	ret

; Runs the command at CMD_BUF on the target of target_mask_var; prints the text at CS:SI and
; the status byte.
run_cmd_report:
	call    print
	call    run_cmd
	mov     al, [VAR_STATUS]
	call    print_hex8
	ret

space:
	mov     al, ' '
	out     0xE9, al
	ret

SCSI_POLLING

newline:
	mov     al, 10
	out     0xE9, al
	ret

; CX characters from DS:SI.
print_ds_n:
	lodsb
	out     0xE9, al
	loop    print_ds_n
	ret

; CX bytes from DS:SI in hexadecimal.
print_hex_n:
	lodsb
	push    cx
	call    print_hex8
	pop     cx
	loop    print_hex_n
	ret

DEBUG_PRINT

DEBUG_PRINT_HEX print_hex8, al, 2

msg_inquiry:  db "INQUIRY ", 0
msg_capacity: db "CAPACITY ", 0
msg_read0:    db "READ0 ", 0
msg_read256:  db "READ256 ", 0
msg_read:     db "READ ", 0
msg_write:    db "WRITE ", 0
msg_verify:   db "VERIFY ", 0
msg_same:     db " SAME", 0
msg_differ:   db " DIFFER", 0
msg_zero:     db " ZERO", 0
msg_last:     db "LAST ", 0
msg_past:     db "PAST ", 0
msg_sense:    db "SENSE ", 0
msg_absent:   db "ABSENT ", 0

SYSROM_END
