; The 64- and 80-bit operands at the end of a 64 KB segment: one that does not fit whole raises a
; general-protection fault before any byte moves, and a store that faulted does not pop.  Each
; case keeps DS:FFF0h-FFFFh at res+16*k, its status word at res+100h+2*k; res+180h counts faults.
%include "fpu_common.inc"

%macro CASE 2
	call fill
	fninit
	fld1
	mov word [resume], %%next
	%1
%%next:
	mov di, res + 16 * %2
	call keep
	fnstsw [res + 100h + 2 * %2]
%endmacro

start:
	SETUP
	VECTOR 13, gp_handler
	mov byte [res + 180h], 0
	CASE {fstp tword [0FFF8h]}, 0
	CASE {fstp tword [0FFF6h]}, 1
	CASE {fld tword [0FFF8h]}, 2
	CASE {fld tword [0FFF6h]}, 3
	CASE {fstp qword [0FFFAh]}, 4
	CASE {fistp qword [0FFF8h]}, 5
	CASE {fild qword [0FFFAh]}, 6
	hlt

gp_handler:
	inc byte [res + 180h]
	mov bp, sp
	mov ax, [resume]
	mov [bp], ax
	iret

fill:
	mov ax, ds
	mov es, ax
	mov di, 0FFF0h
	mov cx, 16
	mov al, 0AAh
	rep stosb
	ret

keep:
	mov ax, ds
	mov es, ax
	mov si, 0FFF0h
	mov cx, 16
	rep movsb
	ret

resume:
	dw 0
