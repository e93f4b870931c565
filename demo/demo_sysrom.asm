; Demo system ROM (256 KB) for the headless host.
;
; The CPU starts at FFFFFFF0h (file offset 3FFF0h) with CS base FFFF0000h; the program lives in
; the last 32 KB, so it first runs at FFFF8000h and, after a far jump, through the boot-ROM
; window at F8000h. It prints a line on the debug port E9h, loads a palette, switches to flat
; protected mode, draws colour bars and a framed box into layer 0 of VRAM (80000000h), starts
; a square wave on interval-timer counter 2 with the beeper switched on, and then idles.

	bits 16

VRAM            equ 80000000h
LINE_BYTES      equ 320                 ; layer 0 after reset: 640 pixels of 4 bits per line
LINES           equ 400
ROM_LINEAR      equ 0F0000h             ; segment base of the boot-ROM window

section pad start=0
	times 38000h db 0FFh

section code start=38000h vstart=8000h

start16:                                ; running at FFFF8000h (CS base FFFF0000h)
	cli
	mov ax, cs
	mov ds, ax
	mov si, msg_hello
	call print16
	jmp 0F000h:window16             ; continue through the F8000h window

window16:
	mov si, msg_window
	call print16

	; Palette of layer 0: entry n gets a colour from the table (blue, red, green order).
	mov si, palette
	xor cx, cx
.pal:
	mov dx, 0FD90h
	mov al, cl
	out dx, al
	mov dx, 0FD92h
	mov al, [si]
	out dx, al
	mov dx, 0FD94h
	mov al, [si + 1]
	out dx, al
	mov dx, 0FD96h
	mov al, [si + 2]
	out dx, al
	add si, 3
	inc cx
	cmp cx, 16
	jb .pal

	; Beeper: counter 2 as a square wave of 307200 / 768 = 400 Hz, then the beeper switch on.
	mov al, 0B6h
	out 46h, al
	mov ax, 768
	out 44h, al
	mov al, ah
	out 44h, al
	mov al, 04h
	out 60h, al

	; Flat protected mode for the VRAM at 80000000h.
	o32 lgdt [cs:gdt_desc]
	mov eax, cr0
	or al, 1
	mov cr0, eax
	jmp dword 08h:(ROM_LINEAR + pm32)

print16:
	mov al, [si]
	inc si
	test al, al
	jz .done
	out 0E9h, al
	jmp print16
.done:
	ret

	bits 32
pm32:
	mov ax, 10h
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov esp, 8000h

	; Colour bars: sixteen bands across, each 20 bytes (40 pixels) wide.
	mov edi, VRAM
	xor ebx, ebx                    ; line
.line:
	xor ecx, ecx                    ; byte in the line
	xor edx, edx                    ; colour of the current band
	xor ebp, ebp                    ; bytes left in the band
.byte:
	test ebp, ebp
	jnz .same_band
	mov ebp, 20
	inc edx
.same_band:
	dec ebp
	mov eax, edx
	dec eax
	and al, 0Fh
	mov ah, al
	shl ah, 4
	or al, ah                       ; both pixels of the byte
	; a box in the middle: lines 120-279, bytes 100-219 in colour 15 around colour 1
	cmp ebx, 120
	jb .put
	cmp ebx, 280
	jae .put
	cmp ecx, 100
	jb .put
	cmp ecx, 220
	jae .put
	mov al, 0FFh
	cmp ebx, 128
	jb .put
	cmp ebx, 272
	jae .put
	cmp ecx, 102
	jb .put
	cmp ecx, 218
	jae .put
	mov al, 11h
.put:
	mov [edi], al
	inc edi
	inc ecx
	cmp ecx, LINE_BYTES
	jb .byte
	inc ebx
	cmp ebx, LINES
	jb .line

	mov esi, ROM_LINEAR + msg_done
.print:
	mov al, [esi]
	inc esi
	test al, al
	jz .idle
	out 0E9h, al
	jmp .print
.idle:
	jmp .idle

	align 8
gdt:
	dq 0
	dq 00CF9A000000FFFFh            ; 08h: code, base 0, 4 GB, 32-bit
	dq 00CF92000000FFFFh            ; 10h: data, base 0, 4 GB
gdt_desc:
	dw gdt_desc - gdt - 1
	dd ROM_LINEAR + gdt

palette:                                ; blue, red, green (0-255) for entries 0-15
	db 0, 0, 0,        128, 0, 0,      0, 128, 0,      128, 128, 0
	db 0, 0, 128,      128, 0, 128,    0, 128, 128,    128, 128, 128
	db 64, 64, 64,     255, 0, 0,      0, 255, 0,      255, 255, 0
	db 0, 0, 255,      255, 0, 255,    0, 255, 255,    255, 255, 255

msg_hello:  db "Quorlan demo ROM: reset vector reached", 10, 0
msg_window: db "running through the F8000h window", 10, 0
msg_done:   db "picture drawn, beeper on", 10, 0

section reset start=3FFF0h vstart=0FFF0h
	; A near jump to start16, the first byte of the code section (segment offset 8000h); encoded
	; by hand because the assembler mis-resolves a relative jump into another section.
	db 0E9h
	dw (8000h - 0FFF3h) & 0FFFFh
	times 16 - ($ - $$) db 0FFh
