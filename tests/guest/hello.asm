; The smallest guest program: prints "OK" through debug port E9h and halts.
	bits 16
	org 0
start:
	mov al, 'O'
	out 0E9h, al
	mov al, 'K'
	out 0E9h, al
	hlt
