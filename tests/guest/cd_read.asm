; A 256 KB system ROM of our own that reads the CD in drive cd0 through the CD-ROM
; controller's ports.  It asks for the TOC (again while the drive answers "disc changed", and
; while it lists no track, so that a disc mounted while it runs is read)
; and prints every 17h record as "TOC mm ss ff"; reads sector 16 (00:02:16) with MODE1READ
; by DMA channel 3 into 1000:0000 (data-ready record, 04C6h bit 4, then the DMA-end
; interrupt, IRQ 9 through both interrupt controllers, and the finish record) and prints the
; volume id as "VOLUME <32 characters>"; reads it again through the data port 04C4h into
; 2000:0000 and prints "SAME" when both copies agree.  Then it plays the range given at
; PLAY_PARAMS with the electronic volume of the CD channels at unity and port 4ECh bit 6 set,
; prints "PLAYING", reads sub-channel Q until it has seen SUBQ_COUNT different positions, each
; printed as "SUBQ tt rm rs rf am as af" (track, relative and absolute MSF), and halts.


PLAY_PARAMS     equ 0xFF00              ; F000:FF00 (file offset 3FF00h): the play command's eight
                                        ; parameters, the BCD range and the repeat byte
SUBQ_COUNT      equ 5
DMA_DONE        equ 0x0500              ; 0:0500h, set by the IRQ 9 handler
SUBQ_LAST       equ 0x0504              ; 0:0504h, the last absolute position seen (3 bytes)

%include "sysrom.inc"
%include "realmode.inc"
%include "cdrom.inc"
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

	; The DMA end arrives as IRQ 9: the secondary controller's input 1, vector 49h; only
	; it and the primary's cascade input are unmasked.
	mov     word [0x49 * 4], irq9
	mov     word [0x49 * 4 + 2], cs
	INIT_PICS
	mov     al, 0x7F
	out     0x02, al
	mov     al, 0xFD
	out     0x12, al
	mov     byte [DMA_DONE], 0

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
	mov     dx, 0x4C0
	mov     al, 0x01                ; the DMA-end interrupt on
	out     dx, al
	mov     dx, 0x4C6
	mov     al, 0x10
	out     dx, al
.dma_wait:
	cli
	cmp     byte [DMA_DONE], 0
	jne     .dma_done
	sti                             ; the interrupt is taken in the halt that follows
	hlt
	jmp     .dma_wait
.dma_done:
	mov     dx, 0x4C0
	mov     al, 0x00                ; interrupts off again: the rest polls
	out     dx, al
	call    next_status
	cmp     al, 0x06
	jne     fail
	call    skip3

	call    print_volume
	mov     si, msg_newline
	call    print

	; The same sector through the data port into 2000:0000.
	call    mode1read_16
	mov     ax, 0x2000
	call    port_sector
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
	mov     al, 0x24                ; CD-DA play with status
	call    command_params
	call    next_status
	call    skip3
	mov     si, msg_playing
	call    print

	; Sub-channel Q while the play runs.
	mov     byte [SUBQ_LAST], 0xFF
	mov     bp, SUBQ_COUNT
.subq:
	mov     si, zero_params
	mov     al, 0x26                ; sub-channel Q with status
	call    command_params
	call    next_status
	call    skip3
	mov     di, 0x0510              ; the seven bytes: track, relative MSF, absolute MSF
	call    next_status             ; 18h
	call    next_status
	call    next_status
	mov     [di], al
	call    next_status
	call    next_status             ; 19h
	call    next_status
	mov     [di + 1], al
	call    next_status
	mov     [di + 2], al
	call    next_status
	mov     [di + 3], al
	call    next_status             ; 19h
	call    next_status
	call    next_status
	mov     [di + 4], al
	call    next_status
	mov     [di + 5], al
	call    next_status             ; 20h
	call    next_status
	mov     [di + 6], al
	call    skip2
	mov     ax, [di + 4]            ; a new absolute position?
	cmp     ax, [SUBQ_LAST]
	jne     .subq_new
	mov     al, [di + 6]
	cmp     al, [SUBQ_LAST + 2]
	je      .subq
.subq_new:
	mov     ax, [di + 4]
	mov     [SUBQ_LAST], ax
	mov     al, [di + 6]
	mov     [SUBQ_LAST + 2], al
	mov     si, msg_subq
	call    print
	mov     cx, 7
.subq_byte:
	mov     al, [di]
	inc     di
	push    cx
	call    print_hex8
	pop     cx
	loop    .subq_byte
	mov     si, msg_newline
	call    print
	dec     bp
	jnz     .subq
.halt:
	hlt
	jmp     .halt

; IRQ 9: takes the DMA-end request and tells the waiting loop.
irq9:
	push    ax
	push    dx
	push    ds
	xor     ax, ax
	mov     ds, ax
	mov     dx, 0x4C0
	in      al, dx
	test    al, 0x40
	jz      .eoi
	mov     al, 0xC1                ; clear the DMA-end request and the status one the data-ready
	                                ; record left (either holds IRQ 9 up); the interrupt stays on
	out     dx, al
	mov     byte [DMA_DONE], 1
.eoi:
	SYSROM_SECONDARY_IRET

fail:
	mov     si, msg_fail
	call    print
.halt:
	hlt
	jmp     .halt

; MODE1READ 00:02:16-00:02:16 with status; returns once the data-ready record is read.
mode1read_16:
	mov     si, read_params
	mov     al, 0x22
	call    command_params
	call    next_status             ; 00 00 00 00
	call    skip3
	call    next_status
	cmp     al, 0x22
	jne     fail
	call    skip3
	ret

CDROM_POLLING

; AL: a command that runs without parameters.
command_no_params:
	mov     dx, 0x4C2
	out     dx, al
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
zero_params: times 8 db 0
msg_toc:     db "TOC", 0
msg_same:    db "SAME", 10, 0
msg_differ:  db "DIFFER", 10, 0
msg_playing: db "PLAYING", 10, 0
msg_subq:    db "SUBQ", 0
msg_fail:    db "FAIL", 10, 0
msg_newline: db 10, 0

	times PLAY_PARAMS - 0x8000 - ($ - $$) db 0xFF
play_params: db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  ; patched by the test
SYSROM_END
