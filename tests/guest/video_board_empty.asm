; Switches the graphics board's display output on with an empty screen: its display start and end
; registers equal (line bytes 160 to 160, lines 480 to 480), once the host has written a non-zero
; byte at 0:0500h (the host enables an FMT-3631 board through its state record first, with the
; board-register block at 46000F00h).
;   0:0520h  AAh when done
	bits 16
	org 0

%include "flat_segments.inc"
%include "video_board.inc"

start:
	FLAT_DATA_SEGMENTS
.wait:
	cmp	byte [RESULT], 0
	je	.wait

	mov	edi, REGS
	mov	dword [edi + 110h], 160
	mov	dword [edi + 114h], 160
	mov	dword [edi + 128h], 480
	mov	dword [edi + 12Ch], 480
	mov	dword [dword BLOCK], 10h		; board control: display output

	mov	byte [RESULT+20h], 0AAh
.stop:
	hlt
	jmp	.stop

	FLAT_GDT
