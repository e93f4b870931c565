; Known values computed with the x87 unit; each result is stored as a double at res + 8k.
;  0 polynomial 3x^3 - 2x^2 + 5x - 7 at x = 1.5 (6.125)   8 sqrt(2)      16 sqrt(144) as m16int
; 24 sin(pi/6)   32 cos(pi/3)   40 cos(pi/4)   48 sin(pi/4)   56 tan(pi/4)   64 atan2(1, 1)
; 72 2^0.5 by F2XM1   80 log10(1000) by FYL2X   88 sqrt(10) by Newton's method
; 96 the largest of three values picked with FCOM/FNSTSW/SAHF   104 fmod(10.5, 3) by FPREM
; 112 FNSTSW after all of it (m16)
%include "fpu_common.inc"
start:
	SETUP
	fninit
	; Horner's scheme over memory operands of every kind.
	fld qword [coef3]
	fmul qword [x]
	fsub dword [two_f]
	fmul qword [x]
	fiadd word [five]
	fmul qword [x]
	fisub dword [seven]
	fstp qword [res]

	fld qword [two]
	fsqrt
	fstp qword [res+8]
	fild word [i144]
	fsqrt
	fistp word [res+16]

	fldpi
	fidiv word [six]
	fsin
	fstp qword [res+24]
	fldpi
	fidiv dword [three]
	fcos
	fstp qword [res+32]
	fldpi
	fidiv word [four]
	fsincos
	fstp qword [res+40]
	fstp qword [res+48]
	fldpi
	fidiv word [four]
	fptan
	fstp st0
	fstp qword [res+56]
	fld1
	fld1
	fpatan
	fstp qword [res+64]

	fld qword [half]
	f2xm1
	fld1
	faddp st1, st0
	fstp qword [res+72]
	fldlg2
	fild word [thousand]
	fyl2x
	fstp qword [res+80]

	; x := (x + a/x) / 2, eight times from x = 1.
	fild word [ten]
	fld1
	mov cx, 8
newton:
	fld st1
	fdiv st0, st1
	faddp st1, st0
	fmul qword [half]
	loop newton
	fstp qword [res+88]
	fstp st0

	; The largest of three values.
	fld qword [val_a]
	fcom qword [val_b]
	fnstsw ax
	sahf
	ja .keep_a
	fstp st0
	fld qword [val_b]
.keep_a:
	fcom qword [val_c]
	fnstsw ax
	sahf
	jae .keep_max
	fstp st0
	fld qword [val_c]
.keep_max:
	fstp qword [res+96]

	fild word [three]
	fld qword [ten_half]
	fprem
	fstp qword [res+104]
	fstp st0

	fnstsw [res+112]
	hlt

	align 8
coef3:	dq 3.0
x:	dq 1.5
two:	dq 2.0
half:	dq 0.5
val_a:	dq -4.25
val_b:	dq 17.5
val_c:	dq 9.0
ten_half: dq 10.5
two_f:	dd 2.0
seven:	dd 7
five:	dw 5
i144:	dw 144
six:	dw 6
three:	dd 3
four:	dw 4
thousand: dw 1000
ten:	dw 10
