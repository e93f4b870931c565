; The FM note ROM with the sound output on (4ECh bit 6 set).
%define AUDIO_VALUE 0x40
%include "sound_note.inc"
