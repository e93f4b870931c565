; An application's screen set-up in miniature, for the per-application adaptations.  In protected
; mode, with the segment layout such titles run under (an LDT with code 0Ch and data 14h based at
; 100000h, 5Ch based at 180000h; GDT data 118h based at 200000h), it writes CRTC register 4 (HST)
; twice through the CRTC ports.  Loaded at 1000:0000.
; The page tables at CR3 map the first 4 MB onto itself; 20000h, set by the test, nonzero turns
; paging on.  20004h, set by the test, a linear page address whose page is marked not present (0: none).
; 20008h becomes 1 when both writes are done.
	bits 16
	org 0
%include "cpu_pm.inc"

PAGING		equ	20000h
HOLE		equ	20004h
DONE		equ	20008h

start:
	ENTER_PROTECTED_MODE 08h, pm32 + 10000h

	bits 32
pm32:
	FLAT_DATA_AND_STACK 90000h
	mov	ax, 18h
	lldt	ax
	mov	dword [DONE], 0
	; Page directory at 30000h, one table at 31000h mapping the first 4 MB onto itself.
	IDENTITY_PAGE_TABLE 31000h, 1
	mov	eax, [HOLE]
	test	eax, eax
	jz	.noHole
	shr	eax, 12
	mov	dword [31000h + eax * 4], 0
.noHole:
	mov	dword [30000h], 31001h
	mov	eax, 30000h
	mov	cr3, eax
	cmp	dword [PAGING], 0
	je	.crtc
	mov	eax, cr0
	or	eax, 80000000h
	mov	cr0, eax

.crtc:
	mov	ecx, 2
.write:
	mov	dx, 440h
	mov	al, 4
	out	dx, al
	mov	dx, 442h
	mov	al, 50h
	out	dx, al
	loop	.write
	mov	dword [DONE], 1
.idle:
	hlt
	jmp	.idle

	align 8
gdt:
	dq	0
	DESCRIPTOR 0, 0FFFFFh, ACC_CODE, FLG_G_D			; 08h
	DESCRIPTOR 0, 0FFFFFh, ACC_DATA, FLG_G_D			; 10h
	DESCRIPTOR ldt - $$ + 10000h, ldt_end - ldt - 1, ACC_LDT, 0	; 18h
	times (118h / 8 - 4) dq 0
	DESCRIPTOR 200000h, 0FFFFFh, ACC_DATA, FLG_G_D		; 118h
gdt_end:
ldt:
	dq	0
	DESCRIPTOR 100000h, 0FFFFFh, ACC_CODE, FLG_G_D		; 0Ch
	DESCRIPTOR 100000h, 0FFFFFh, ACC_DATA, FLG_G_D		; 14h
	times 8 dq 0
	DESCRIPTOR 180000h, 0FFFFFh, ACC_DATA, FLG_G_D		; 5Ch
ldt_end:
idt:
	dq	0
idt_end:
	TABLE_REGISTERS 10000h
