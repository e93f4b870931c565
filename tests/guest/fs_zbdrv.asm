; Acts as the network drive's resident redirector stub, in real mode, loaded at 1000:0000; the
; stub's data area (drive count 0108h, letter table 0109h, DPBs from 0211h) lies in this same
; segment, below the code at 0300h.
; The test talks to it through a mailbox at 3000:0000 (words):
;   +0  state: the stub writes 2 when it is ready; the test writes 1 to ask for one request
;   +2  DOS version word (VM-host command 8)   +4  List of Lists segment (VM-host command 9)
;   +6  +8  segment and offset of the install command line (length byte, then the text)
;   +10 flags after the install (value 1 to 2388h)
;   +12 kind: 0 one request; 1 a search loop: after a request that succeeds, the 32 bytes at the
;       DTA's found entry (DTA+15h) go to the list at +100h and find next (111Ch) follows, until
;       one fails or is declined; +56 counts the entries
;   +14 BX  +16 CX  +18 DI  +20 ES  +22 SI  +24 DS  +26 flags before the request
;   +28 the six frame words pushed for the request (AX, BX, CX, DX, PSP, parameter)
;   +40 the six frame words after the request  +52 DI after  +54 flags after
;   +60 +62 segment and offset of the DTA (for the search loop)
	bits 16
	org 0

HOST_CMD equ 2386h
ZBDRV    equ 2388h
MAIL     equ 3000h
M_STATE  equ 0
M_VER    equ 2
M_LOL    equ 4
M_CMDSEG equ 6
M_CMDOFS equ 8
M_INSTFL equ 10
M_KIND   equ 12
M_BX     equ 14
M_CX     equ 16
M_DI     equ 18
M_ES     equ 20
M_SI     equ 22
M_DS     equ 24
M_FLAGS  equ 26
M_FRAME  equ 28
M_OUT    equ 40
M_DIOUT  equ 52
M_FLOUT  equ 54
M_COUNT  equ 56
M_DTASEG equ 60
M_DTAOFS equ 62
M_LIST   equ 100h

start:
	jmp main
	times 300h-($-$$) db 0

main:
	cli
	mov ax, cs
	mov ds, ax
	mov ax, 5000h
	mov ss, ax
	mov sp, 0FFF0h
	mov ax, MAIL
	mov fs, ax

	mov bx, [fs:M_VER]
	mov dx, HOST_CMD
	mov al, 8
	out dx, al
	mov es, [fs:M_LOL]
	mov bx, 26h
	mov al, 9
	out dx, al

	mov es, [fs:M_CMDSEG]
	mov si, [fs:M_CMDOFS]
	mov dx, ZBDRV
	mov al, 1
	out dx, al
	pushf
	pop word [fs:M_INSTFL]

ready:
	mov word [fs:M_STATE], 2
.wait:
	cmp word [fs:M_STATE], 1
	jne .wait
	mov word [fs:M_COUNT], 0
	mov bx, [fs:M_BX]
.again:
	call issue
	cmp word [fs:M_KIND], 1
	jne ready
	test word [fs:M_FLOUT], 5		; CF: failed, PF: declined
	jnz ready
	push ds
	mov ds, [fs:M_DTASEG]
	mov si, [fs:M_DTAOFS]
	add si, 15h
	mov ax, MAIL
	mov es, ax
	mov di, [fs:M_COUNT]
	shl di, 5
	add di, M_LIST
	mov cx, 32
	cld
	rep movsb
	pop ds
	inc word [fs:M_COUNT]
	mov bx, 111Ch
	jmp .again

; One request: BX is the function; the rest comes from the mailbox.
issue:
	push ds
	mov es, [fs:M_ES]
	mov di, [fs:M_DI]
	mov si, [fs:M_SI]
	mov cx, [fs:M_CX]
	push word [fs:M_FRAME + 10]
	push word [fs:M_FRAME + 8]
	push word [fs:M_FRAME + 6]
	push word [fs:M_FRAME + 4]
	push word [fs:M_FRAME + 2]
	push word [fs:M_FRAME + 0]
	mov ds, [fs:M_DS]
	push word [fs:M_FLAGS]
	mov dx, ZBDRV
	mov al, 2
	popf
	out dx, al
	pushf
	pop word [fs:M_FLOUT]
	mov [fs:M_DIOUT], di
	pop word [fs:M_OUT + 0]
	pop word [fs:M_OUT + 2]
	pop word [fs:M_OUT + 4]
	pop word [fs:M_OUT + 6]
	pop word [fs:M_OUT + 8]
	pop word [fs:M_OUT + 10]
	pop ds
	ret
