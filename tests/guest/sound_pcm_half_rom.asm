; The PCM tone at FD 0400h: half the pitch.
%define PCM_FD_HIGH 0x04
%define PCM_PAN 0xFF
%define PCM_BANKS 0
%include "sound_pcm.inc"
