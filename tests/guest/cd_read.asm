; A 256 KB system ROM of our own that reads the CD in drive cd0 through the CD-ROM
; controller's ports.  It asks for the TOC (again while the drive answers "disc changed", and
; while it lists no track, so that a disc mounted while it runs is read)
; and prints every 17h record as "TOC mm ss ff"; reads sector 16 (00:02:16) with MODE1READ
; by DMA channel 3 into 1000:0000 (data-ready record, 04C6h bit 4, DMA-end request, finish
; record) and prints the volume id as "VOLUME <32 characters>"; reads it again through
; the data port 04C4h into 2000:0000 and prints "SAME" when both copies agree.  Then it
; plays the range given at PLAY_FROM / PLAY_TO with the electronic volume of the CD
; channels at unity and port 4ECh bit 6 set, prints "PLAYING" and halts.


PLAY_PARAMS     equ 0xFF00              ; F000:FF00 (file offset 3FF00h): six BCD bytes of the play range

%include "sysrom.inc"
SYSROM_START

SYSROM_ENTRY

	mov     al, 0x00                ; both CD interrupts off: this program polls
	mov     dx, 0x4C0
	out     dx, al

.toc:
	mov     al, 0x25                ; TOC with status
	call    command_no_params
	call    next_status             ; AL: first byte of the first record
	cmp     al, 0x21
	jne     .toc_ok
	call    drain
	jmp     .toc
.toc_ok:
	xor     bp, bp                  ; track records seen
	call    skip3
.toc_record:
	mov     dx, 0x4C0
	in      al, dx
	test    al, 0x02
	jz      .toc_done
	call    next_status
	cmp     al, 0x17
	jne     .toc_skip
	inc     bp
	mov     si, msg_toc
	call    print
	mov     cx, 3
.toc_byte:
	push    cx
	call    next_status
	call    print_hex8
	pop     cx
	loop    .toc_byte
	mov     si, msg_newline
	call    print
	jmp     .toc_record
.toc_skip:
	call    skip3
	jmp     .toc_record
.toc_done:
	or      bp, bp
	jz      .toc                    ; no disc yet

	; MODE1READ by DMA into 1000:0000.
	call    mode1read_16
	mov     al, 0x03                ; channel 3, current and base
	out     0xA1, al
	mov     ax, 2047
	out     0xA2, ax
	mov     eax, 0x10000
	out     0xA4, eax
	mov     al, 0x44                ; single, device to memory, bytes
	out     0xAA, al
	mov     al, 0x07                ; unmask channel 3
	out     0xAF, al
	mov     dx, 0x4C6
	mov     al, 0x10
	out     dx, al
	mov     dx, 0x4C0
.dma_wait:
	in      al, dx
	test    al, 0x40
	jz      .dma_wait
	mov     al, 0x40                ; clear the DMA-end request
	out     dx, al
	call    next_status
	cmp     al, 0x06
	jne     fail
	call    skip3

	mov     si, msg_volume
	call    print
	push    ds
	mov     ax, 0x1000
	mov     ds, ax
	mov     si, 40
	mov     cx, 32
.vol:
	lodsb
	out     0xE9, al
	loop    .vol
	pop     ds
	mov     si, msg_newline
	call    print

	; The same sector through the data port into 2000:0000.
	call    mode1read_16
	mov     dx, 0x4C6
	mov     al, 0x08
	out     dx, al
	mov     ax, 0x2000
	mov     es, ax
	xor     di, di
	mov     cx, 2048
	mov     dx, 0x4C4
.port:
	in      al, dx
	stosb
	loop    .port
	xor     ax, ax
	mov     es, ax
	call    next_status             ; the finish record
	cmp     al, 0x06
	jne     fail
	call    skip3
	push    ds
	mov     ax, 0x1000
	mov     ds, ax
	mov     ax, 0x2000
	mov     es, ax
	xor     si, si
	xor     di, di
	mov     cx, 2048
	repe cmpsb
	pop     ds
	xor     ax, ax
	mov     es, ax
	jne     .differ
	mov     si, msg_same
	call    print
	jmp     .play
.differ:
	mov     si, msg_differ
	call    print

.play:
	; Electronic volume chip 2 (command port 4E3h): channels 0 and 1 enabled at unity.
	mov     dx, 0x4E3
	mov     al, 0x0C
	out     dx, al
	mov     al, 0x0D
	out     dx, al
	mov     dx, 0x4EC
	mov     al, 0x40
	out     dx, al
	mov     si, PLAY_PARAMS
	mov     cx, 6
	mov     dx, 0x4C4
.play_param:
	mov     al, [cs:si]
	inc     si
	out     dx, al
	loop    .play_param
	xor     al, al
	out     dx, al
	out     dx, al
	mov     dx, 0x4C2
	mov     al, 0x24                ; CD-DA play with status
	out     dx, al
	call    next_status
	call    skip3
	mov     si, msg_playing
	call    print
.halt:
	hlt
	jmp     .halt

fail:
	mov     si, msg_fail
	call    print
.halt:
	hlt
	jmp     .halt

; MODE1READ 00:02:16-00:02:16 with status; returns once the data-ready record is read.
mode1read_16:
	mov     dx, 0x4C4
	mov     si, read_params
	mov     cx, 8
.param:
	mov     al, [cs:si]
	inc     si
	out     dx, al
	loop    .param
	mov     dx, 0x4C2
	mov     al, 0x22
	out     dx, al
	call    next_status             ; 00 00 00 00
	call    skip3
	call    next_status
	cmp     al, 0x22
	jne     fail
	call    skip3
	ret

; AL: a command that runs without parameters.
command_no_params:
	mov     dx, 0x4C2
	out     dx, al
	ret

; Waits for the status queue and takes its front byte into AL.
next_status:
	mov     dx, 0x4C0
.wait:
	in      al, dx
	test    al, 0x02
	jz      .wait
	mov     dx, 0x4C2
	in      al, dx
	ret

skip3:
	call    next_status
	call    next_status
	call    next_status
	ret

; Empties the status queue.
drain:
	mov     dx, 0x4C0
	in      al, dx
	test    al, 0x02
	jz      .done
	mov     dx, 0x4C2
	in      al, dx
	jmp     drain
.done:
	ret

; CS:SI: a zero-terminated text to the debug port.
DEBUG_PRINT

; AL as two upper-case hex digits and a blank before them.
print_hex8:
	push    ax
	mov     al, ' '
	out     0xE9, al
	pop     ax
	mov     ah, al
	shr     al, 4
	call    .digit
	mov     al, ah
	and     al, 0x0F
.digit:
	add     al, '0'
	cmp     al, '9'
	jbe     .out
	add     al, 'A' - '9' - 1
.out:
	out     0xE9, al
	ret

read_params: db 0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00
msg_toc:     db "TOC", 0
msg_volume:  db "VOLUME ", 0
msg_same:    db "SAME", 10, 0
msg_differ:  db "DIFFER", 10, 0
msg_playing: db "PLAYING", 10, 0
msg_fail:    db "FAIL", 10, 0
msg_newline: db 10, 0

	times PLAY_PARAMS - 0x8000 - ($ - $$) db 0xFF
play_params: db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  ; patched by the test
SYSROM_END
