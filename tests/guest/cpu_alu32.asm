; 32-bit arithmetic in 16-bit real-mode code (66h/67h prefixes): results go to a table at
; 2000:0000, one dword each, flags masked to CF PF AF ZF SF OF.  Ends with "OK" on port E9h.
	bits 16
	org 0

%macro RESULT 1
	mov [di], %1
	lea di, [di+4]
%endmacro
%macro FLAGS 0
	pushfd
	pop edx
	and edx, 08D5h
	RESULT edx
%endmacro

start:
	xor ax, ax
	mov ss, ax
	mov sp, 8000h
	mov word [0], div_error      ; interrupt 0 handler at 0000:0000
	mov word [2], cs
	mov ax, 2000h
	mov ds, ax
	xor di, di

	clc                           ; 0: FFFFFFFF + 1
	mov eax, 0FFFFFFFFh
	add eax, 1
	RESULT eax
	FLAGS
	clc                           ; 2: INC 7FFFFFFF
	mov eax, 7FFFFFFFh
	inc eax
	RESULT eax
	FLAGS
	mov esi, table                ; 4: SIB load of table[4]
	mov ecx, 3
	mov eax, [cs:esi+ecx*4+4]
	RESULT eax
	mov eax, 10000h               ; 5: MUL 32
	mov ecx, 10000h
	mul ecx
	RESULT eax
	RESULT edx
	FLAGS
	mov ecx, 7                    ; 8: IMUL r, r/m, imm8
	imul eax, ecx, -3
	RESULT eax
	mov edx, 1                    ; 9: DIV 32
	mov eax, 5
	mov ecx, 10h
	div ecx
	RESULT eax
	RESULT edx
	mov edx, 0FFFFFFFFh           ; 11: IDIV INT_MIN / -1 raises interrupt 0
	mov eax, 80000000h
	mov ecx, -1
	mov ebp, 0
	idiv ecx
	RESULT ebp                    ; the handler's mark
	RESULT eax                    ; unchanged
	mov eax, -7                   ; 13: IDIV rounds toward zero, remainder takes the sign
	cdq
	mov ecx, 2
	idiv ecx
	RESULT eax
	RESULT edx
	mov eax, 80000001h            ; 15: SHL by CL = 33 shifts by 1
	mov cl, 33
	shl eax, cl
	RESULT eax
	FLAGS
	mov eax, 80h                  ; 17: SAR AL by 12
	sar al, 12
	RESULT eax
	mov eax, 11223344h            ; 18: BSWAP
	bswap eax
	RESULT eax
	mov bl, 80h                   ; 19: MOVSX / MOVZX
	movsx eax, bl
	RESULT eax
	movzx eax, bl
	RESULT eax
	mov eax, 5                    ; 21: XADD
	mov ecx, 3
	xadd eax, ecx
	RESULT eax
	RESULT ecx
	mov eax, 10                   ; 23: CMPXCHG, equal then unequal
	mov ecx, 10
	mov edx, 99
	cmpxchg ecx, edx
	RESULT ecx
	mov eax, 1
	cmpxchg ecx, edx
	RESULT eax
	mov eax, -5                   ; 25: SETL / SETB on a signed compare
	cmp eax, 3
	setl al
	setb ah
	and eax, 0FFFFh
	RESULT eax
	mov eax, 12345678h            ; 26: SHLD / SHRD
	mov edx, 9ABCDEF0h
	shld eax, edx, 8
	RESULT eax
	shrd eax, edx, 4
	RESULT eax
	stc                           ; 28: RCL through CF
	mov eax, 40000000h
	rcl eax, 2
	RESULT eax
	FLAGS
	mov ecx, 100                  ; 30: a 32-bit loop summing 1..100 with LOOPD
	xor eax, eax
sum:
	add eax, ecx
	a32 loop sum
	RESULT eax
	neg eax                       ; 31: NEG
	RESULT eax
	FLAGS

	mov ecx, 0F00000h             ; 33: BSF / BSR
	bsf eax, ecx
	RESULT eax
	bsr eax, ecx
	RESULT eax
	mov ebx, 55h                  ; 35: BSF of 0 leaves the destination, sets ZF
	xor ecx, ecx
	bsf ebx, ecx
	setz al
	movzx eax, al
	RESULT ebx
	RESULT eax
	mov dword [0F00h], 0          ; 37: BTS with a register bit offset past the dword
	mov dword [0F04h], 0
	mov eax, 35
	bts [0F00h], eax
	mov eax, [0F04h]
	RESULT eax
	mov ax, 8001h                 ; 38: BTC AX, 15 and the old bit in CF
	btc ax, 15
	setc bl
	movzx eax, ax
	RESULT eax
	movzx ebx, bl
	RESULT ebx

	mov al, 'O'
	out 0E9h, al
	mov al, 'K'
	out 0E9h, al
	hlt

div_error:
	mov ebp, 0DEAD0000h
	push bp
	mov bp, sp
	add word [bp+2], 3            ; skip the 3-byte IDIV
	pop bp
	iret

table:
	dd 0, 1, 2, 3, 4, 5, 6, 7, 8, 9
