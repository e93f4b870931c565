; A stream of 32-bit instruction forms for the decoder's length check against ndisasm.
; Never executed.
	bits 32
	org 0
	add eax, ebx
	add [eax], cl
	add [esp+8], eax
	mov eax, [esp+ecx*4+12345678h]
	mov eax, [12345678h]
	mov eax, [ebp-4]
	mov eax, [ebp+ecx*2]
	mov ax, [ebx+esi]
	mov al, [esi+edi*8+7Fh]
	lea ecx, [eax+eax*2]
	lea ecx, [ecx*4]
	mov dword [ebx+4], 12345678h
	mov word [ebx+4], 1234h
	mov byte [ebx], 12h
	add dword [eax+80h], 7Fh
	add dword [eax], 12345h
	sub word [eax], 1234h
	cmp byte [eax], 5
	test dword [ecx], 80000000h
	test byte [ecx], 1
	not dword [ecx+edx]
	imul eax, [ebx], 1234h
	imul ax, bx, -3
	imul ecx, [esi]
	shl dword [eax], 5
	sar ax, cl
	rcl byte [ebx], 1
	shld eax, ebx, 4
	shrd [eax], ebx, cl
	movzx eax, byte [ebx]
	movsx eax, word [ebx]
	movzx ax, bl
	bswap edx
	xadd [ebx], ecx
	cmpxchg [ebx], dl
	bt eax, 3
	bts dword [eax], 7
	bsf eax, [ebx]
	setz byte [eax+1]
	jz near $+1000h
	jnz $+10
	call $+1000h
	jmp near $+100h
	jmp short $+2
	loop $+2
	jecxz $+2
	push 12345678h
	push byte -1
	push dword [ebx]
	pop dword [ebx+4]
	enter 16, 1
	leave
	ret 8
	retf
	jmp 10h:12345678h
	call 10h:12345678h
	call far [ebx]
	jmp [ebx+4]
	int 21h
	in al, 60h
	out dx, eax
	mov eax, cr0
	mov cr3, eax
	mov eax, dr7
	mov ds, ax
	mov [ebx], es
	les eax, [ebx]
	lss esp, [ebx]
	lgdt [ebx]
	sidt [ebx]
	lldt ax
	str word [ebx]
	lar eax, bx
	lsl eax, [ebx]
	arpl [ebx], ax
	mov al, [12345678h]
	mov [12345678h], eax
	xlatb
	rep movsd
	repne scasb
	lock add [ebx], eax
	o16 add ax, 1234h
	a16 mov eax, [bx+si+12h]
	a16 mov eax, [1234h]
	a16 mov eax, [bp-2]
	es mov eax, [ebx]
	fs mov eax, [ebx]
	gs mov eax, [ebx]
	fld dword [ebx]
	fld qword [esp+8]
	fstp tword [eax]
	fadd st0, st3
	fxch st1
	fnstsw ax
	fninit
	fldcw [ebx]
	fild dword [ebx+ecx*4]
	fistp qword [ebx]
	fcompp
	fsin
	cpuid
	hlt
	aam
	aad 10
	bound eax, [ebx]
	nop
