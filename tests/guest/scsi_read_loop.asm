; A 256 KB system ROM of our own that reads 2048 bytes from a SCSI target again and again
; through ports C30h and C32h and DMA channel 1, polling.  The parameter block at file offset
; 38000h (filled in by the test) names the target mask, the first block and the block count of
; READ(10), and whether each read is written back with WRITE(10).  Each round prints one line:
; "VOLUME <32 characters>" (the volume id of an ISO 9660 sector read to 0:2000h, at its byte 40)
; or "READ" and the status byte of a read that failed; then, when asked, " WRITE" and the
; status byte of the write.  So a test can change the image's file between two rounds and see
; what the guest reads and writes after it.

BUF             equ 0x2000
VAR_STATUS      equ 0x0504
target_mask_var equ 0x0506
CMD_BUF         equ 0x0510

%include "sysrom.inc"
%include "scsi.inc"
SYSROM_START

params:
p_mask:     db 0
p_block:    dd 0                ; big-endian, as READ(10) takes it
p_count:    dw 0                ; big-endian
p_write:    db 0                ; 1: write each read back

SYSROM_ENTRY
	mov     al, [cs:p_mask]
	mov     [target_mask_var], al
	mov     di, CMD_BUF             ; READ(10) and WRITE(10) differ only in the opcode
	mov     cx, 10
	xor     al, al
	rep     stosb
	mov     eax, [cs:p_block]
	mov     [CMD_BUF + 2], eax
	mov     ax, [cs:p_count]
	mov     [CMD_BUF + 7], ax

.round:
	mov     byte [CMD_BUF], 0x28
	mov     ax, BUF
	mov     cx, 2048
	call    dma_in
	call    run_cmd
	mov     al, [VAR_STATUS]
	test    al, al
	jnz     .read_failed
	mov     si, msg_volume
	call    print
	mov     si, BUF + 40
	mov     cx, 32
.vol:
	lodsb
	out     0xE9, al
	loop    .vol
	jmp     .write
.read_failed:
	mov     si, msg_read
	call    print
	mov     al, [VAR_STATUS]
	call    print_hex8
.write:
	cmp     byte [cs:p_write], 0
	je      .next
	mov     byte [CMD_BUF], 0x2A
	mov     ax, BUF
	mov     cx, 2048
	call    dma_out
	call    run_cmd
	mov     si, msg_write
	call    print
	mov     al, [VAR_STATUS]
	call    print_hex8
.next:
	mov     al, 10
	out     0xE9, al
	jmp     .round

SCSI_POLLING

DEBUG_PRINT

DEBUG_PRINT_HEX print_hex8, al, 2

msg_volume: db "VOLUME ", 0
msg_read:   db "READ ", 0
msg_write:  db " WRITE ", 0

SYSROM_END
