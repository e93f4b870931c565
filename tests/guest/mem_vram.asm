; Reaches the 32-bit VRAM views from real mode with 4 GB data segment limits
; (loaded in protected mode and kept after the return), and stores through
; them under the VRAM write mask.  The host fills VRAM with FFh first.
;   0:0500h  dword read back through view 1 at 80000000h
;   0:0504h  dword read back through view 2 at 80100004h
;   0:0508h  CMOS byte 0 read through C2140000h
;   0:0520h  AAh when finished
	bits 16
	org 0
%include "realmode.inc"

%include "flat_segments.inc"

LOAD	equ	1000h

start:
	FLAT_DATA_SEGMENTS

	; Mask bytes 0Fh 0Fh FFh FFh.
	mov	dx, 458h
	mov	al, 0
	out	dx, al
	mov	dx, 45Ah
	mov	ax, 0F0Fh
	out	dx, ax
	mov	dx, 458h
	mov	al, 1
	out	dx, al
	mov	dx, 45Ah
	mov	ax, 0FFFFh
	out	dx, ax

	mov	edi, 80000000h
	mov	dword [edi], 0			; VRAM 0-3: F0 F0 00 00
	mov	word [edi+3], 0			; VRAM 3: 00, VRAM 4: F0
	mov	eax, [edi]
	mov	[RESULT], eax

	mov	edi, 80100004h
	mov	dword [edi], 12345678h		; VRAM 40000h-40003h under the mask
	mov	eax, [edi]
	mov	[RESULT+4], eax

	; Mask all ones again: a string store writes exactly its data.
	mov	dx, 458h
	mov	al, 0
	out	dx, al
	mov	dx, 45Ah
	mov	ax, 0FFFFh
	out	dx, ax
	mov	edi, 80000100h
	mov	eax, 11223344h
	mov	ecx, 4
	cld
	a32 rep stosd

	mov	byte [dword 81000000h], 5Ah	; sprite RAM
	mov	al, [dword 0C2140000h]		; CMOS RAM
	mov	[RESULT+8], al

	FINISH 20h

	FLAT_GDT
