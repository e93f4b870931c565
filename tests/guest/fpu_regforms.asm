; The register forms of D8h, DCh, DDh and DEh with ST(0) = 8 and ST(1) = 2, one double per case
; at res + 8k (see the test's table), then condition codes of the register compares at res + 200.
%include "fpu_common.inc"

%assign k 0
; Stores ST(0) after the form.
%macro CASE_ST0 1-2
	fninit
	fld qword [two]
	fld qword [eight]
	%1 %2
	fstp qword [res+8*k]
%assign k k+1
%endmacro
; Stores ST(1) after the form.
%macro CASE_ST1 1-2
	fninit
	fld qword [two]
	fld qword [eight]
	%1 %2
	fstp st0
	fstp qword [res+8*k]
%assign k k+1
%endmacro
; Stores the status word after a compare of ST(0) = %3 with ST(1) = %2.
%macro COMPARE 3-4
	fninit
	fld qword [%2]
	fld qword [%3]
	%1 %4
	fnstsw [res+200+2*k]
%assign k k+1
%endmacro

start:
	SETUP
	CASE_ST0 fadd, {st0, st1}
	CASE_ST0 fsub, {st0, st1}
	CASE_ST0 fsubr, {st0, st1}
	CASE_ST0 fdiv, {st0, st1}
	CASE_ST0 fdivr, {st0, st1}
	CASE_ST0 fmul, {st0, st1}
	CASE_ST1 fadd, {st1, st0}
	CASE_ST1 fsub, {st1, st0}
	CASE_ST1 fsubr, {st1, st0}
	CASE_ST1 fdiv, {st1, st0}
	CASE_ST1 fdivr, {st1, st0}
	CASE_ST1 fmul, {st1, st0}
	CASE_ST0 faddp, {st1, st0}
	CASE_ST0 fsubp, {st1, st0}
	CASE_ST0 fsubrp, {st1, st0}
	CASE_ST0 fdivp, {st1, st0}
	CASE_ST0 fdivrp, {st1, st0}
	CASE_ST0 fmulp, {st1, st0}
	CASE_ST0 fxch, st1
	CASE_ST1 fxch, st1
	CASE_ST0 fld, st1
	CASE_ST1 fst, st1
	CASE_ST0 fstp, st1
	CASE_ST1 fchs
	CASE_ST0 fchs
%assign k 0
	COMPARE fcom, two, eight, st1
	COMPARE fcomp, two, eight, st1
	COMPARE fcompp, eight, two
	COMPARE fucom, eight, eight, st1
	COMPARE fucomp, eight, two, st1
	COMPARE fucompp, two, eight
	hlt

	align 8
two:	dq 2.0
eight:	dq 8.0
