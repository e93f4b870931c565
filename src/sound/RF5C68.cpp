#include "sound/RF5C68.h"

RF5C68::RF5C68() : waveRAM(WAVERAM_SIZE, 0xFF)
{
}

void RF5C68::Clear(void)
{
	waveRAM.assign(WAVERAM_SIZE, 0xFF);
	bankOffset = 0;
}
