; Benchmark loops for the interpreter, 32-bit flat code at linear 10000h.  Each loop runs until
; the benchmark stops stepping.  Entry points: 10000h ALU, 10100h memory operands,
; 10200h CALL/RET/PUSH/POP, 10300h REP MOVSD/STOSD, 10400h a mix of the first three with a
; conditional branch (the whole-machine benchmark runs it through the frame loop).
	bits 32
	org 10000h

alu_loop:
	xor ecx, ecx
.next:
	add eax, ebx
	xor edx, eax
	sub ebx, 3
	and esi, edx
	or edi, ecx
	shl eax, 1
	inc ecx
	cmp ecx, 7FFFFFFFh
	jne .next
	hlt

	times 100h - ($ - $$) db 90h
mem_loop:
	mov esi, 100000h
	xor ecx, ecx
.next:
	mov eax, [esi+ecx*4]
	add [esi+ecx*4+4], eax
	mov edx, [esi]
	inc ecx
	and ecx, 3FFh
	jmp .next

	times 200h - ($ - $$) db 90h
call_loop:
	mov esp, 90000h
.next:
	push eax
	push ebx
	call leaf
	pop ebx
	pop eax
	jmp .next
leaf:
	push ebp
	mov ebp, esp
	mov eax, [ebp+8]
	pop ebp
	ret

	times 300h - ($ - $$) db 90h
string_loop:
	cld
.next:
	mov esi, 100000h
	mov edi, 110000h
	mov ecx, 400h
	rep movsd
	mov edi, 120000h
	mov ecx, 400h
	xor eax, eax
	rep stosd
	jmp .next

	times 400h - ($ - $$) db 90h
mixed_loop:
	mov esp, 90000h
	mov esi, 100000h
	xor ecx, ecx
.next:
	mov eax, [esi+ecx*4]
	add eax, ebx
	xor edx, eax
	add [esi+ecx*4+4], edx
	call .leaf
	inc ecx
	and ecx, 3FFh
	test ecx, 7
	jnz .next
	sub ebx, 3
	jmp .next
.leaf:
	rol eax, 3
	or edi, eax
	ret
