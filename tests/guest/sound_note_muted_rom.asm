; The FM note ROM with the sound output off (4ECh bit 6 clear): the chip plays, nothing is heard.
%define AUDIO_VALUE 0x00
%include "sound_note.inc"
