; Code that rewrites itself while it runs, in real mode, everything in one run of the interpreter.
; Each loop runs MOV AX,imm16, adds AX up, then stores CX AND 0FEh into that immediate: CX counts
; 6 down to 1, so the stored value changes every other pass and the instruction runs unchanged in
; between (0 + 6 + 4 + 4 + 2 + 2 = 18 when every rewrite is seen).  The rewrites go
;   0: through a data window made on the code's page anew in every pass (two other pages are
;      touched after each store),
;   1: through a data window that stays on the code's page,
;   2: by a dword store across the start of the code's page, which no data window takes,
;   3: by a device: the test's port E8h stores the byte written to it into the immediate at
;      linear 12001h, as a DMA transfer would.
; Results go to 2000:0000; ends with "OK" on port E9h.  Loaded at 1000:0000.
	bits 16
	org 0

; REWRITING_LOOP label: the loop above, BX and CX set before it; %2 is the store of DX's low
; byte into label + 1 (and whatever else the case does after it).
%macro LOOP_START 0
	xor bx, bx
	mov cx, 6
%endmacro
%macro REWRITING_LOOP 2
%1:
	mov ax, 0
	add bx, ax
	mov dx, cx
	and dx, 0FEh
	%2
	dec cx
	jnz %1
%endmacro

%macro STORE_AND_TOUCH 1
	mov [cs:%1 + 1], dl
	cmp byte [cs:8000h], 0
	cmp byte [cs:9000h], 0
%endmacro

%macro STORE_ACROSS_PAGES 0
	; The dword at 0FFEh: two bytes before this page, then MOV's opcode and the new low byte.
	movzx edx, dx
	shl edx, 24
	or edx, 00B80000h
	mov [cs:0FFEh], edx
%endmacro

; LOOP_AT_PAGE offset, label, store: the loop with label at the page start at offset.
%macro LOOP_AT_PAGE 3
	jmp %%setup
	times (%1) - 16 - ($ - $$) db 90h
%%setup:
	LOOP_START
	jmp %2
	times (%1) - ($ - $$) db 90h
	REWRITING_LOOP %2, {%3}
%endmacro

; The test's port E8h stores the byte into the code.
%macro STORE_BY_DEVICE 0
	mov al, dl
	out 0E8h, al
%endmacro

start:
	mov ax, 2000h
	mov es, ax

	LOOP_START
	REWRITING_LOOP patch0, {STORE_AND_TOUCH patch0}
	mov [es:0], bx

	LOOP_START
	REWRITING_LOOP patch1, {mov [cs:patch1 + 1], dl}
	mov [es:2], bx

	; 2: both data windows moved to other pages first.
	xor ax, ax
	mov ds, ax
	mov al, [3000h]
	mov al, [4000h]
	LOOP_AT_PAGE 1000h, patch2, STORE_ACROSS_PAGES
	mov [es:4], bx
	LOOP_AT_PAGE 2000h, patch3, STORE_BY_DEVICE
	mov [es:6], bx

	mov al, 'O'
	out 0E9h, al
	mov al, 'K'
	out 0E9h, al
	hlt
