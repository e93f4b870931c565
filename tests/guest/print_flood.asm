; Prints as fast as it can, in real mode, loaded at 1000:0000: forever a status request (EBh) and
; then one print of the kind chosen by the byte the test puts at 0000:0500h:
;   0  a text line, one character at a time, on the debug character port (E9h)
;   1  nothing more
;   2  a text line, one character at a time, on the guest console (reads of EDh print AL)
;   3  the VM-host channel's debug dump (command 1 on 2386h)
;   4  the directory request device's string print (auxiliary command 9)
;   5  its 64 KB physical memory dump (auxiliary command 12, ECX = FFFFFFFFh)
;   6  its find-first request on a drive that is not there (two lines)
;   7  the network drive's request line (2388h, 2 with BX = 0; the test switches its log on)
	bits 16
	org 0

KIND equ 500h

start:
	cli
	mov ax, cs
	mov ds, ax
	mov ss, ax
	mov sp, 0FFFEh
	xor ax, ax
	mov es, ax
	; The directory request device takes commands once enabled.
	mov dx, 2F12h
	mov al, 1
	out dx, al
	movzx bx, byte [es:KIND]
	add bx, bx
	mov bx, [cs:kinds + bx]
forever:
	mov al, 5Ah
	out 0EBh, al
	call bx
	jmp forever

kinds:
	dw debug_char, status, console, host_dump, yx_string, yx_dump, yx_find, zb_request

debug_char:
	mov si, line
.next:
	lodsb
	out 0E9h, al
	cmp al, 0Ah
	jne .next
	ret

status:
	ret

console:
	mov si, line
.next:
	lodsb
	in al, 0EDh
	cmp al, 0Ah
	jne .next
	ret

host_dump:
	mov dx, 2386h
	mov al, 1
	out dx, al
	ret

yx_string:
	push bx
	mov ebx, line
	mov dx, 2F18h
	mov al, 9
	out dx, al
	pop bx
	ret

yx_dump:
	push bx
	xor ebx, ebx
	mov ecx, 0FFFFFFFFh
	mov dx, 2F18h
	mov al, 12
	out dx, al
	pop bx
	ret

yx_find:
	mov dx, 2F14h
	mov ax, 1B07h
	out dx, ax
	ret

zb_request:
	push bx
	mov dx, 2388h
	xor bx, bx
	mov al, 2
	out dx, al
	pop bx
	ret

line:
	db "Guest output that does not stop", 0Ah, 0
