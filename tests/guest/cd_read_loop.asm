; A 256 KB system ROM of our own that reads sector 16 (00:02:16) of the disc in cd0 again and
; again through the CD-ROM controller's data port, polling: MODE1READ with status, the
; data-ready record, 04C6h bit 3, 2048 reads of 04C4h into 1000:0000, then the end record.  A
; read that finished (06h) prints "VOLUME <32 characters>", the sector's volume id; one that
; ended in error (21h) prints "ERROR" and the record's second byte.  So a test can change the
; disc's file between two reads and see what the guest reads after it.  The word at file offset
; 38000h, when not zero, is how many reads it makes before it prints "DONE" and ends with a
; break request (port EAh).

%include "sysrom.inc"
%include "cdrom.inc"
SYSROM_START

reads:      dw 0

SYSROM_ENTRY
	mov     bp, [cs:reads]
	mov     dx, 0x4C0
	mov     al, 0x00                ; both CD interrupts off: this program polls
	out     dx, al

.read:
	mov     si, read_params
	mov     al, 0x22                ; MODE1READ with status
	call    command_params
	call    next_status             ; 00 00 00 00, or 21 of a refused read
	cmp     al, 0x00
	jne     .error
	call    skip3
	call    next_status             ; 22 00 00 00: the sector is ready
	cmp     al, 0x22
	jne     .error
	call    skip3
	mov     ax, 0x1000
	call    port_sector
	call    next_status             ; the end record
	cmp     al, 0x06
	jne     .error
	call    skip3
	call    print_volume
	jmp     .next
.error:                                 ; the record's first byte is taken
	mov     si, msg_error
	call    print
	call    next_status
	call    print_hex8
	call    skip2
.next:
	mov     al, 10
	out     0xE9, al
	test    bp, bp
	jz      .read
	dec     bp
	jnz     .read
	mov     si, msg_done
	call    print
	mov     al, 0
	out     0xEA, al
.halt:
	hlt
	jmp     .halt

CDROM_POLLING

DEBUG_PRINT

DEBUG_PRINT_HEX print_hex8, al, 2

read_params: db 0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00
msg_error:   db "ERROR ", 0
msg_done:    db "DONE", 10, 0

SYSROM_END
