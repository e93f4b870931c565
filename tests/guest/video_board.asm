; Programs the graphics board through its register window at 46000000h and draws into its frame
; buffer at 8A000000h (the host enables the board through its state record first; on the FMT-3631
; the record puts the board-register block at 46000F00h). Port 1101h tells the variants apart.
; FMT-3631: RAMDAC registers 80h-BCh; FMT-3632: RAMDAC at 200h-21Ch, 8 bits per pixel through the
; system configuration, board control through port 1100h.
; Palette 1 := (10h, 20h, 30h), 2 := (40h, 50h, 60h); cursor enabled, 32x32, position (64, 48),
; cursor RAM byte k := k; line length 640 bytes (110h-114h), 480 lines (128h-12Ch); frame-buffer
; pixel (x, y) := (x + y) & 3 for 640 x 480; display output on.
;   0:0520h  AAh when finished
	bits 16
	org 0

%include "flat_segments.inc"
%include "video_board.inc"

start:
	FLAT_DATA_SEGMENTS
	cld
	mov	edi, REGS
	mov	dx, 1101h
	in	al, dx
	cmp	al, 3
	je	fmt3632

	mov	dword [edi + 0A0h], 40h		; 8 bits per pixel
	mov	dword [edi + 80h], 1
	mov	dword [edi + 84h], 10h
	mov	dword [edi + 84h], 20h
	mov	dword [edi + 84h], 30h
	mov	dword [edi + 80h], 2
	mov	dword [edi + 84h], 40h
	mov	dword [edi + 84h], 50h
	mov	dword [edi + 84h], 60h
	mov	dword [edi + 0A8h], 0		; 32 x 32
	mov	dword [edi + 0A4h], 2		; cursor on
	mov	dword [edi + 80h], 0		; cursor RAM from address 0
	xor	ecx, ecx
.cursor3631:
	mov	[edi + 0ACh], ecx
	inc	ecx
	cmp	ecx, 1024
	jb	.cursor3631
	mov	dword [edi + 0B0h], 64
	mov	dword [edi + 0B4h], 0
	mov	dword [edi + 0B8h], 48
	mov	dword [edi + 0BCh], 0
	mov	dword [edi + 110h], 0
	mov	dword [edi + 114h], 160		; x 4 bytes
	mov	dword [edi + 128h], 0
	mov	dword [edi + 12Ch], 480
	mov	dword [dword BLOCK], 10h		; board control: display output
	jmp	fill

fmt3632:
	mov	dword [edi + 4], 2 << 26	; 8 bits per pixel
	mov	byte [edi + 202h], 1		; palette index (data in bits 16-23)
	mov	byte [edi + 206h], 10h
	mov	byte [edi + 206h], 20h
	mov	byte [edi + 206h], 30h
	mov	dword [edi + 200h], 2 << 16
	mov	dword [edi + 204h], 40h << 16
	mov	dword [edi + 204h], 50h << 16
	mov	dword [edi + 204h], 60h << 16
	mov	byte [edi + 212h], 30h		; index 30h: cursor on
	mov	byte [edi + 21Ah], 2
	mov	byte [edi + 212h], 0		; index 0: cursor RAM
	mov	byte [edi + 21Eh], 1		; address 0, no conversion
	xor	ecx, ecx
.cursor3632:
	mov	[edi + 21Ah], cl
	inc	ecx
	cmp	ecx, 1024
	jb	.cursor3632
	mov	byte [edi + 212h], 31h		; cursor position, low bytes first
	mov	byte [edi + 21Ah], 64
	mov	byte [edi + 21Ah], 0
	mov	byte [edi + 21Ah], 48
	mov	byte [edi + 21Ah], 0
	mov	dword [edi + 110h], 0
	mov	dword [edi + 114h], 80		; x 8 bytes
	mov	dword [edi + 128h], 0
	mov	dword [edi + 12Ch], 480
	mov	dx, 1100h
	mov	al, 10h
	out	dx, al

fill:
	mov	edi, 8A000000h
	xor	bx, bx				; y
.row:
	xor	si, si				; x
.pixel:
	mov	ax, si
	add	ax, bx
	and	al, 3
	mov	[edi], al
	inc	edi
	inc	si
	cmp	si, 640
	jb	.pixel
	inc	bx
	cmp	bx, 480
	jb	.row

	mov	byte [RESULT+20h], 0AAh
.stop:
	hlt
	jmp	.stop

	FLAT_GDT
