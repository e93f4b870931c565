// The network card takes guest frames (its transmit buffer, length-prefixed packets) and state
// records from machine state files.  Frames must be answered or dropped without reading past
// them; a record must be refused or taken whole and then save, load, save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/RatocREX3586.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size < 1)
	{
		return 0;
	}
	RatocREX3586 card(nullptr);
	card.ResetDevice();
	if(0 == (data[0] & 1))
	{
		// The guest's side: bank 2, the bytes through the buffer port, then the transmit command.
		card.WriteIOByte(0x7007, 0x08);
		for(size_t i = 1; i < size; ++i)
		{
			card.WriteIOByte(0x7008, data[i]);
		}
		card.WriteIOByte(0x700A, 0x81);
		while(!card.IsRxBufferEmpty())
		{
			card.ReadIOWord(0x7008);
		}
		return 0;
	}
	StateCursor cursor(data + 1, data + size);
	if(card.LoadDeviceState(cursor, "", 0))
	{
		std::vector<unsigned char> first, second;
		card.SaveDeviceState(first, "");
		RatocREX3586 other(nullptr);
		StateCursor again(first);
		if(!other.LoadDeviceState(again, "", 0))
		{
			std::abort();
		}
		other.SaveDeviceState(second, "");
		if(first != second)
		{
			std::abort();
		}
	}
	return 0;
}
