; A fault raised in the middle of a run of ordinary instructions takes CS elsewhere: the next
; instruction must come from the handler's segment, even where the handler's offset also lies in
; the code page the fault left and the instruction there has run before.  The handler sits at
; 2000:0040; this program's own offset 0040h holds a subroutine it calls first.  Ends with "OK"
; on port E9h from the handler.
	bits 16
	org 0

start:
	jmp short main

	times 40h - ($ - $$) db 90h
same_offset:
	inc dx
	ret

main:
	call same_offset
	cld
	xor ax, ax
	mov es, ax
	mov word [es:13 * 4], 0040h   ; #GP (vector 13) in real mode -> 2000:0040
	mov word [es:13 * 4 + 2], 2000h
	mov ax, 2000h
	mov es, ax
	push cs
	pop ds
	mov si, handler
	mov di, 0040h
	mov cx, handler_end - handler
	rep movsb
	mov ax, 9000h
	mov ss, ax
	mov sp, 0FFF0h
	xor si, si
again:                             ; the second time round runs from decoded instructions
	inc bx
	add bx, cx
	mov ax, [si]                   ; SI = FFFFh the second time: a word past the limit, #GP
	mov si, 0FFFFh
	jmp again

handler:
	mov al, 'O'
	out 0E9h, al
	mov al, 'K'
	out 0E9h, al
	hlt
handler_end:
