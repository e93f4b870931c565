; A load whose operand lies beyond the segment limit raises a general-protection fault with the
; load as the return address and leaves the unit as it was.
%include "fpu_common.inc"
start:
	SETUP
	VECTOR 13, gp_handler
	mov word [res+12], fault_at
	fninit
	fld1
	mov esi, 10000h
fault_at:
	fld dword [esi]
	hlt
gp_handler:
	mov bp, sp
	mov ax, [bp]
	mov [res], ax
	fnstsw [res+2]
	fstp qword [res+4]
	hlt
