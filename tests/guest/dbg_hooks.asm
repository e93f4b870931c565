; Guest code for the debugger's hooks, loaded at 1000:0000 in real mode.  A table of offsets
; after the first jump tells the test where the interesting instructions are:
;   DOS calls through INT 21h (output AH=02h, 06h, 09h, 40h; open, attribute, version), a VxD
;   entry-point request through INT 2Fh AX=1684h, a word OUT and a byte IN, and loops of one to
;   five instructions that run three times each.  Ends with HLT.
	bits 16
	org 0

start:
	jmp	near main
labels:
	dw	int21_putc		; +3  AH=02h
	dw	int21_open		; +5  AH=3Dh
	dw	int21_attrib		; +7  AX=4300h
	dw	int2f_vxd		; +9  AX=1684h
	dw	int2f_back		; +11 where INT 2Fh returns
	dw	out_word		; +13
	dw	in_byte			; +15
	dw	loop1			; +17
	dw	loop2			; +19
	dw	loop3			; +21
	dw	loop4			; +23
	dw	loop5			; +25
	dw	loops_end		; +27
	dw	int21_version		; +29 AH=30h

message	db	"CD$"
twobytes db	"EF"
path	db	"C:\DIR\GAME.EXE", 0

; INT 21h: returns at once.  INT 2Fh: ES:DI = 1234h:5678h, as a VxD API request answers.
int21_handler:
	iret
int2f_handler:
	mov	di, 1234h
	mov	es, di
	mov	di, 5678h
	iret

main:
	cli
	xor	ax, ax
	mov	ds, ax
	mov	word [21h * 4], int21_handler
	mov	[21h * 4 + 2], cs
	mov	word [2Fh * 4], int2f_handler
	mov	[2Fh * 4 + 2], cs
	mov	ax, cs
	mov	ds, ax
	mov	ss, ax
	mov	sp, 0FF00h

	mov	ah, 02h
	mov	dl, 'A'
int21_putc:
	int	21h
	mov	ah, 06h
	mov	dl, 'B'
	int	21h
	mov	dl, 0FFh		; console input, not output
	int	21h
	mov	ah, 09h
	mov	dx, message
	int	21h
	mov	ah, 40h
	mov	bx, 1
	mov	cx, 2
	mov	dx, twobytes
	int	21h
	mov	bx, 2			; standard error is not captured
	int	21h
	mov	ax, 3D00h
	mov	dx, path
int21_open:
	int	21h
	mov	ax, 4300h
int21_attrib:
	int	21h
	mov	ah, 30h
int21_version:
	int	21h

	mov	ax, 1684h
	mov	bx, 0021h
int2f_vxd:
	int	2Fh
int2f_back:
	mov	dx, 0020h
	mov	ax, 1234h
out_word:
	out	dx, ax
in_byte:
	in	al, 60h

	mov	cx, 3
loop1:
	loop	loop1
	mov	cx, 3
loop2:
	dec	cx
	jnz	loop2
	mov	cx, 3
loop3:
	nop
	dec	cx
	jnz	loop3
	mov	cx, 3
loop4:
	nop
	nop
	dec	cx
	jnz	loop4
	mov	cx, 3
loop5:
	nop
	nop
	nop
	dec	cx
	jnz	loop5
loops_end:
	hlt
