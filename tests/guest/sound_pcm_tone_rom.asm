; The PCM tone at FD 0800h, both sides.
%define PCM_FD_HIGH 0x08
%define PCM_PAN 0xFF
%define PCM_BANKS 0
%include "sound_pcm.inc"
