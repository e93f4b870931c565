; The PCM tone panned to the left only.
%define PCM_FD_HIGH 0x08
%define PCM_PAN 0x0F
%define PCM_BANKS 0
%include "sound_pcm.inc"
