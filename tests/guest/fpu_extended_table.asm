; Reference 80-bit extended reals beside the doubles they stand for, both written by nasm.
; Record of 20 bytes: dq double, dt extended, dw checks
;   bit 0: loading the extended value gives the double bit for bit
;   bit 1: storing the double gives the extended bytes
;   bit 2: the extended value has more bits than a double: the load lands within one unit of it
;   bit 3: the load gives a NaN
	bits 16
	org 0

%macro exact 1
	dq %1
	dt %1
	dw 3
%endmacro
%macro inexact 1
	dq %1
	dt %1
	dw 4
%endmacro
; extended literal, the double it loads as
%macro loads_as 2
	dq %2
	dt %1
	dw 1
%endmacro
%macro stores_as 1
	dq %1
	dt %1
	dw 2
%endmacro
%macro loads_nan 1
	dq 0
	dt %1
	dw 8
%endmacro

table:
	exact 1.0
	exact -1.0
	exact 0.0
	exact -0.0
	exact 0.5
	exact 2.0
	exact 3.0
	exact -6.25
	exact 0.375
	exact 1234.5
	exact 65536.0
	exact 1.0e10
	exact 4503599627370497.0
	exact -9007199254740991.0
	exact 0x1.921fb54442d18p+1
	exact 0x1.fffffffffffffp+1023
	exact -0x1.fffffffffffffp+1023
	exact 0x1.0p-1022
	exact 0x1.8p-1000
	exact __?Infinity?__
	exact -__?Infinity?__

	inexact 0.1
	inexact -0.2
	inexact 0.333333333333333333333333
	inexact 2.71828182845904523536028747
	inexact 3.14159265358979323846264338
	inexact 1.0e300
	inexact 1.0e-300
	inexact 123456.789
	inexact -9.87654321e-123

	; Subnormal doubles store as normal extended values; the unit reads those back as zero.
	stores_as 0x1p-1074
	stores_as -0x1.8p-1070
	stores_as 0x0.fffffffffffffp-1022

	; Beyond a double's range: exponent 43FFh and up overflow, 3C00h and below give zero.
	loads_as 0x1.0p+1024, __?Infinity?__
	loads_as -0x1.8p+1024, -__?Infinity?__
	loads_as 1.0e4000, __?Infinity?__
	loads_as 0x1.0p-1023, 0.0
	loads_as -1.0e-4000, -0.0
	loads_as 0x1.0p-1074, 0.0

	loads_nan __?QNaN?__
	loads_nan __?SNaN?__
	loads_nan -__?QNaN?__
