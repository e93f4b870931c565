; Asks the machine for its status print from 000C:1234h.  Loaded at 1000:0000, it copies a
; stub there (an OUT to the status port EBh, then HLT) and jumps to it, so that the report's
; last line lists that OUT with its disassembly.
	bits 16
	org 0
start:
	cli
	xor ax, ax
	mov es, ax
	mov di, 0xC0 + 0x1234
	mov si, stub
	mov cx, stub_end - stub
	cld
	cs rep movsb
	mov ax, 0x0021
	jmp 0x000C:0x1234

stub:
	out 0xEB, al
	hlt
stub_end:
