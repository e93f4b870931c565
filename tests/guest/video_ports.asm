; Drives the CRTC through I/O instructions of every width: a 16-bit register write,
; the video-out registers, 256-colour palette entries written with 32-bit OUTs (which
; the palette-write log records) and with byte OUTs, and reads them back.
; Results at 0:0500h: +0 register 20 read back (word), +2 blue, red, green of entry 2
; read back (bytes), +5 AAh when finished.
	bits 16
	org 0
%include "realmode.inc"

start:
	REAL_MODE_START
	mov	byte [RESULT+5], 0

	; CRTC register 20 := 1234h with one word write.
	mov	dx, 440h
	mov	al, 20
	out	dx, al
	mov	dx, 442h
	mov	ax, 1234h
	out	dx, ax
	in	ax, dx
	mov	[RESULT], ax

	; Video-out register 1: palette select 1 (the 256-colour palette).
	mov	dx, 448h
	mov	al, 1
	out	dx, al
	mov	dx, 44Ah
	mov	al, 18h
	out	dx, al

	; Entries 1 and 2 with 32-bit writes: code and blue, then red and green.
	mov	dx, 0FD90h
	mov	eax, 00A00001h
	out	dx, eax
	mov	dx, 0FD94h
	mov	eax, 00C000B0h
	out	dx, eax
	mov	dx, 0FD90h
	mov	eax, 00110002h
	out	dx, eax
	mov	dx, 0FD94h
	mov	eax, 00330022h
	out	dx, eax

	; Entry 3 with byte writes (not logged).
	mov	dx, 0FD90h
	mov	al, 3
	out	dx, al
	mov	dx, 0FD92h
	mov	al, 44h
	out	dx, al
	mov	dx, 0FD94h
	mov	al, 55h
	out	dx, al
	mov	dx, 0FD96h
	mov	al, 66h
	out	dx, al

	; Read entry 2 back.
	mov	dx, 0FD90h
	mov	al, 2
	out	dx, al
	mov	dx, 0FD92h
	in	al, dx
	mov	[RESULT+2], al
	mov	dx, 0FD94h
	in	al, dx
	mov	[RESULT+3], al
	mov	dx, 0FD96h
	in	al, dx
	mov	[RESULT+4], al

	FINISH 5, break
