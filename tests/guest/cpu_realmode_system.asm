; System opcodes in real mode: LAR and LSL are invalid opcodes here (interrupt 6 with the return
; address at the instruction), INVD and WBINVD run as no-ops, and the undocumented aliases
; (F6/F7 /1 as TEST, the shift group's /6 as SHL, 82h as 80h) run.  Results go to 2000:0000;
; ends with "OK" on port E9h.
	bits 16
	org 0

%macro RESULT 1
	mov [di], %1
	lea di, [di+2]
%endmacro

start:
	xor ax, ax
	mov ds, ax
	mov ss, ax
	mov sp, 9000h
	mov word [6 * 4], int6
	mov word [6 * 4 + 2], cs
	mov ax, 2000h
	mov ds, ax
	xor di, di
	xor si, si                    ; counts interrupt 6

	mov bx, 1234h
lar_at:
	lar bx, ax                    ; 0: faulting address less the instruction's, 1: BX untouched
	mov ax, [cs:faultIP]
	sub ax, lar_at
	RESULT ax
	RESULT bx
lsl_at:
	lsl ebx, eax                  ; 2: faulting address less the instruction's
	mov ax, [cs:faultIP]
	sub ax, lsl_at
	RESULT ax
	invd
	wbinvd
	RESULT si                     ; 3: two invalid opcodes, none from INVD/WBINVD

	mov al, 0F0h                  ; 4: F6 /1 tests like F6 /0 (ZF set, AL kept)
	db 0F6h, 0C8h, 0Fh            ; test al, 0Fh through member 1
	pushf
	pop dx
	and dx, 0C5h
	RESULT dx
	mov ax, 8001h                 ; 5: F7 /1 with a word immediate (SF set)
	db 0F7h, 0C8h, 00h, 80h       ; test ax, 8000h through member 1
	pushf
	pop dx
	and dx, 0C5h
	RESULT dx
	mov ax, 4001h                 ; 6: D1 /6 shifts left like SHL
	db 0D1h, 0F0h                 ; sal ax, 1 through member 6
	RESULT ax
	pushf                         ; 7: OF set, CF clear
	pop dx
	and dx, 801h
	RESULT dx
	mov al, 7                     ; 8: 82h /0 adds like 80h /0
	db 82h, 0C0h, 3               ; add al, 3
	xor ah, ah
	RESULT ax

	mov al, 'O'
	out 0E9h, al
	mov al, 'K'
	out 0E9h, al
	hlt

int6:
	push bp
	mov bp, sp
	inc si
	mov ax, [bp + 2]
	mov [cs:faultIP], ax
	add word [bp + 2], 3          ; LAR r16, r16 is 3 bytes
	cmp ax, lsl_at
	jne .out
	inc word [bp + 2]             ; the 32-bit form carries an operand-size prefix
.out:
	pop bp
	iret

faultIP: dw 0
