// The RF5C68's record inside a sound-device state file comes from outside: a record that loads
// must leave a chip that plays every channel without reading outside its wave RAM.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/RF5C68.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	RF5C68 chip;
	StateCursor cursor(data, data + size);
	if(chip.LoadState(cursor))
	{
		std::vector<int16_t> buf(2 * 256, 0);
		chip.GenerateSamples(buf.data(), 256, 44100, 0);
		chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x80);
		chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, 0x00);
		chip.GenerateSamples(buf.data(), 256, 44100, 0);
		for(const auto &ch : chip.ch)
		{
			chip.SetIRQBankBit(ch.bankNumber);
		}
	}
	return 0;
}
