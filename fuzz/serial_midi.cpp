// MIDI and RS-232C state records come from machine state files, and the bytes a guest transmits are
// outside input too: a record must be refused or taken whole, and the message assembly and the
// XMODEM steps must then take any byte stream within their buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/TownsMIDI.h"
#include "devices/TownsSerialPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size < 1)
	{
		return 0;
	}
	// Loading, the message assembly and the clients need no machine around the devices.
	TownsMIDI midi(nullptr);
	TownsSerialPort serial(nullptr);
	// Bit 0 of the first byte picks the device; the rest are the device's own fields, and then
	// the same bytes go on as a guest's transmission.
	Device &dev = (0 == (data[0] & 1)) ? static_cast<Device &>(midi) : serial;
	auto record = dev.SaveState("");
	record.resize(32 + 4 + 4 + 8 + 8);
	record.insert(record.end(), data + 1, data + size);
	dev.LoadState(record, "");

	if(0 == (data[0] & 1))
	{
		for(size_t i = 1; i < size; ++i)
		{
			const unsigned int k = (unsigned int)(i % TownsMIDI::NUM_CARDS);
			midi.cards[k].AssembleMIDIMessage(data[i] >> 7, data[i]);
			midi.cards[k].AssembleMIDIMessage(0, data[i]);
			midi.timer.TickIn(data[i]);
		}
	}
	else
	{
		// The guest's bytes while a host-started transfer runs: a receive into a path that cannot
		// be written, then a send.
		auto &client = serial.defaultClients[0];
		client.StartXmodemReceive("", 0 != (data[0] & 2));
		for(size_t i = 1; i < size; ++i)
		{
			client.ReceiveFromVM(data[i]);
		}
		client.StartXmodemSend(std::vector<unsigned char>(data, data + size), (data[0] & 4) ? 1024 : 128);
		for(size_t i = 1; i < size; ++i)
		{
			client.ReceiveFromVM(data[i]);
			while(client.HasDataForVM())
			{
				client.PopDataForVM();
			}
		}
	}
	dev.SaveState("");
	return 0;
}
