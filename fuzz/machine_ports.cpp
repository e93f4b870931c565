// Any I/O port and physical memory accesses a guest could make, the machine running frames
// between them: no device crashes or reaches outside its memory, whatever the ports, values and
// addresses.  Every run starts from the same saved machine.  Records of 7 bytes: the kind, a
// port (16 bits), a value (32 bits); for a memory store the value is the physical address and
// the port's low byte the data.  A disc, a floppy and a hard disk are mounted.
// fuzz-runs: 60
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "host/QuorlanSession.h"
#include "vm/FMTownsTemplate.h"

namespace
{
// A disc, a floppy and a hard disk in the bays (read-only: the files never change), so that the
// storage devices have something to transfer when the input drives them.
bool MountMedia(QuorlanSession &session)
{
	using namespace fuzz_common;
	struct Medium
	{
		const char *bay, *name;
		size_t bytes;
		unsigned char fill;
	};
	const Medium media[] = {{"cd0", "ports.iso", 64 * 2048, 0x5A}, {"fdd0", "ports.bin", 1261568, 0xE5}, {"hdd0", "ports.hdd", 1 << 20, 0x3C}};
	for(const auto &m : media)
	{
		const std::string path = ScratchFile(m.name);
		const std::vector<unsigned char> bytes(m.bytes, m.fill);
		WriteFile(path, bytes.data(), bytes.size());
		if(0 != session.MountMedia(m.bay, path.c_str(), 1)) return false;
	}
	return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace fuzz_common;
	static const std::string start = ScratchFile("ports_start.bin");
	PluginInstance *inst = StartedInstance();
	const CoreDescriptor *core = inst->core;
	static const bool mounted = MountMedia(*inst->session);
	if(!mounted)
	{
		Finding("the media do not mount");
	}
	static const bool saved = (0 == core->saveState(inst->session, start.c_str()));
	if(!saved || 0 != core->loadState(inst->session, start.c_str()))
	{
		Finding("the start state does not save and load");
	}
	auto &towns = *inst->session->machine;
	towns.ClearAbort();
	unsigned int frames = 0;
	for(size_t i = 0; i + 7 <= size && i < 7 * 512; i += 7)
	{
		const unsigned int port = data[i + 1] | (data[i + 2] << 8);
		const uint32_t value = data[i + 3] | (data[i + 4] << 8) | (data[i + 5] << 16) | ((uint32_t)data[i + 6] << 24);
		switch(data[i] & 7)
		{
		case 0: towns.io.WritePortByte(port, value & 0xFF); break;
		case 1: towns.io.WritePortWord(port, value & 0xFFFF); break;
		case 2: towns.io.WritePortDword(port, value); break;
		case 3: towns.io.ReadPortByte(port); break;
		case 4: towns.io.ReadPortWord(port); break;
		case 5: towns.io.ReadPortDword(port); break;
		case 6: towns.memMap.pages[value >> 12]->StoreByte(value, port & 0xFF); break;
		default:
			// A few frames at most, so that a run stays short.
			if(frames++ < 4) towns.RunFrame();
			break;
		}
	}
	return 0;
}
