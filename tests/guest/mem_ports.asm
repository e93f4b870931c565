; Drives the memory-control ports and the windows of the first megabyte from
; real mode and writes what it reads to 0:0500h; +20h gets AAh when finished.
;   +0  MEMSIZE (5E8h)
;   +1  404h read while main RAM is selected (80h)
;   +2  C0100h through the FMR window (planar VRAM, zero after reset)
;   +3  C0100h through main RAM again (5Ah)
;   +4  FMR planar byte written and read back with all planes (A5h)
;   +5  word read of 45Ah after a word write of 1234h (3412h, low byte first)
;   +7  byte read of 45Bh (12h)
;   +8  sixteen reads of FF97h for JIS 3021h (odd bytes of rows 0-15)
;   +24 word read of FF96h: row 0 again
;   +26 CMOS byte 8 through D8008h after a write of port 3010h (77h)
;   +27 port 3012h after a store to D8009h (66h)
;   +28 F8000h as main RAM (99h)
;   +29 F8000h as system ROM
;   +30 5C8h after a text VRAM store (FFh), +31 the next read (00h)
	bits 16
	org 0
%include "realmode.inc"

start:
	REAL_MODE_START
	mov	di, RESULT

	mov	dx, 5E8h
	in	al, dx
	mov	[di], al

	mov	ax, 0C000h
	mov	es, ax
	mov	dx, 404h
	mov	al, 80h
	out	dx, al
	mov	byte [es:0100h], 5Ah
	in	al, dx
	mov	[di+1], al
	mov	al, 0
	out	dx, al
	mov	al, [es:0100h]
	mov	[di+2], al
	mov	al, 80h
	out	dx, al
	mov	al, [es:0100h]
	mov	[di+3], al
	mov	al, 0
	out	dx, al

	mov	dx, 0FF81h
	mov	al, 0Fh
	out	dx, al
	mov	byte [es:0000h], 0A5h
	mov	al, [es:0000h]
	mov	[di+4], al

	mov	dx, 458h
	mov	al, 1
	out	dx, al
	mov	dx, 45Ah
	mov	ax, 1234h
	out	dx, ax
	in	ax, dx
	mov	[di+5], ax
	mov	dx, 45Bh
	in	al, dx
	mov	[di+7], al
	mov	dx, 45Ah
	mov	ax, 0FFFFh
	out	dx, ax

	mov	dx, 0FF94h
	mov	al, 30h
	out	dx, al
	inc	dx
	mov	al, 21h
	out	dx, al
	mov	dx, 0FF97h
	mov	cx, 16
	lea	si, [di+8]
.kanji:
	in	al, dx
	mov	[si], al
	inc	si
	loop	.kanji
	mov	dx, 0FF96h
	in	ax, dx
	mov	[di+24], ax

	mov	dx, 3010h
	mov	al, 77h
	out	dx, al
	mov	dx, 480h
	mov	al, 1
	out	dx, al
	mov	ax, 0D800h
	mov	es, ax
	mov	al, [es:0008h]
	mov	[di+26], al
	mov	byte [es:0009h], 66h
	mov	dx, 3012h
	in	al, dx
	mov	[di+27], al

	mov	dx, 480h
	mov	al, 2
	out	dx, al
	mov	ax, 0F800h
	mov	es, ax
	mov	byte [es:0], 99h
	mov	al, [es:0]
	mov	[di+28], al
	mov	al, 0
	out	dx, al
	mov	al, [es:0]
	mov	[di+29], al

	mov	dx, 5C8h
	in	al, dx
	mov	ax, 0C000h
	mov	es, ax
	mov	byte [es:8000h], 41h
	in	al, dx
	mov	[di+30], al
	in	al, dx
	mov	[di+31], al

	FINISH 20h
