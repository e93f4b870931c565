; A ROM image of SIZE bytes of FFh, standing in for a ROM the demo does not use.
	times SIZE db 0FFh
