; Round trips through every memory format, rounding control, the environment and save images,
; and FXTRACT, FINCSTP, FDECSTP and FICOM with 16-bit integers.  Results at res (see the test).
%include "fpu_common.inc"
start:
	SETUP
	finit
	fild word [w1]
	fistp word [res]
	fild dword [d1]
	fistp dword [res+2]
	fild qword [q1]
	fistp qword [res+6]
	fbld [bcd1]
	fbstp [res+14]
	fld1
	fstp tword [res+24]
	fld qword [m25]
	fistp word [res+34]
	fld tword [ext1]
	fstp qword [res+36]
	fld dword [f1]
	fst dword [res+44]
	fstp st0

	fnstcw [res+48]
	fldcw [cw_trunc]
	fld qword [v27]
	fistp word [res+50]
	fldcw [res+48]

	fld1
	fldz
	fnstenv [res+64]
	o32 fnstenv [res+80]
	fnsave [res+112]
	fninit
	fnstsw [res+52]
	frstor [res+112]
	fnstsw [res+54]
	fstp qword [res+56]
	fstp qword [res+208]

	fld qword [v12]
	fxtract
	fstp qword [res+216]
	fstp qword [res+224]

	fld1
	fld1
	ffree st0
	fincstp
	fstsw [res+232]
	fdecstp
	fnstsw [res+234]
	fincstp
	fincstp
	fnstsw [res+236]

	fild word [w3]
	ficom word [w3]
	fnstsw [res+238]
	ficomp word [w4]
	fnstsw [res+240]
	hlt

	align 8
q1:	dq -1234567890123
m25:	dq -2.5
v27:	dq 2.7
v12:	dq 12.0
ext1:	dt -3.75
bcd1:	db 34h, 12h, 90h, 78h, 56h, 34h, 12h, 0, 0, 80h
d1:	dd 123456789
f1:	dd 0.1
w1:	dw -12345
w3:	dw 3
w4:	dw 4
cw_trunc: dw 0F7Fh
