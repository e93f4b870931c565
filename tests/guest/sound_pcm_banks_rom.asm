; PCM bank interrupts on IRQ 13, counted and printed through port E9h.
%define PCM_FD_HIGH 0x08
%define PCM_PAN 0xFF
%define PCM_BANKS 1
%include "sound_pcm.inc"
