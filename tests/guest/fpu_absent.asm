; Probes for an x87 unit the way start-up code does: FNINIT, then FNSTSW and FNSTCW.
; Without a unit both read FFFFh; any other x87 instruction raises interrupt 7, whose
; handler records the return address (the faulting instruction) and halts.
%include "fpu_common.inc"
start:
	SETUP
	VECTOR 7, nm_handler
	mov word [res+10], first
	mov word [res+8], probe
	mov ax, 1234h
first:
	fninit
	fnstsw ax
	mov [res], ax
	mov word [res+2], 0
	fnstcw [res+2]
	fnstsw [res+4]
	fnop
	fwait
	nop
probe:
	fld1
	hlt
nm_handler:
	mov bp, sp
	mov ax, [bp]
	mov [res+6], ax
	hlt
