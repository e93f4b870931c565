; Stack and control transfer in real mode: recursion through CALL/RET with ENTER/LEAVE, PUSHA/POPA,
; an interrupt handler reached through the vector table and left with IRET, PUSHF/POPF, LOOP and
; a jump table.  Results go to 2000:0000; ends with "OK" on port E9h.
	bits 16
	org 0

%macro RESULT 1
	mov [di], %1
	lea di, [di+2]
%endmacro

start:
	xor ax, ax
	mov ss, ax
	mov sp, 9000h
	mov word [80h * 4], int80
	mov word [80h * 4 + 2], cs
	mov ax, 2000h
	mov ds, ax
	xor di, di

	push word 6                   ; 0: 6! through recursion
	call fact
	add sp, 2
	RESULT ax

	mov ax, 1111h                 ; 1: PUSHA/POPA keep everything but SP
	mov bx, 2222h
	mov cx, 3333h
	mov bp, 5555h
	mov si, 6666h
	pusha
	xor ax, ax
	xor bx, bx
	xor cx, cx
	xor bp, bp
	xor si, si
	popa
	add ax, bx
	add ax, cx
	add ax, bp
	add ax, si
	RESULT ax
	RESULT sp

	sti                           ; 3: INT 80h doubles AX; IF is clear inside, restored after
	mov ax, 21
	int 80h
	RESULT ax
	RESULT bx
	pushf
	pop ax
	and ax, 0200h
	RESULT ax

	mov cx, 5                     ; 6: LOOP
	xor ax, ax
again:
	add ax, 3
	loop again
	RESULT ax

	mov bx, 2                     ; 7: jump table
	shl bx, 1
	jmp [cs:jumps+bx]
back:
	RESULT ax

	mov al, 'O'
	out 0E9h, al
	mov al, 'K'
	out 0E9h, al
	hlt

fact:                             ; AX := n! for the word argument
	enter 0, 0
	mov ax, [bp+4]
	cmp ax, 1
	jbe .done
	dec ax
	push ax
	call fact
	add sp, 2
	mul word [bp+4]
.done:
	leave
	ret

int80:
	pushf
	pop bx
	and bx, 0200h                 ; IF as seen inside the handler
	add ax, ax
	iret

jumps:
	dw j0, j1, j2
j0:
	mov ax, 100
	jmp back
j1:
	mov ax, 101
	jmp back
j2:
	mov ax, 102
	jmp back
