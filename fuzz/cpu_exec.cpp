// Any bytes run as guest code, through the machine's run loop: the interpreter never crashes and
// never reads or writes outside guest memory, in real mode and in flat protected mode with and
// without paging, whatever the instructions, the interrupt table and the descriptors (the input
// fills those too).  The first byte picks the mode; the rest is the code at linear 10000h.
// fuzz-runs: 1500
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../tests/cpu/CPURig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static CPURig rig;
	if(size < 2) return 0;
	const uint8_t control = data[0];
	++data;
	--size;
	if(0x2000 < size) size = 0x2000;

	auto &ram = rig.ram.bytes;
	std::fill(ram.begin(), ram.end(), 0);
	rig.vm.ClearAbort();
	rig.ports.writes.clear();
	rig.ports.debugText.clear();
	rig.Load(std::vector<unsigned char>(data, data + size));
	// The real-mode vectors or the protected-mode gates at 0: the input's own bytes.
	std::copy_n(data, std::min<size_t>(size, 0x800), ram.begin());
	if(0 != (control & 1))
	{
		constexpr unsigned int GDT_ENTRIES = 16;
		rig.EnterFlatProtectedMode(0 != (control & 2), GDT_ENTRIES);
		// Descriptors 18h.. for the segment loads the code may make.
		for(unsigned int i = 0; i < (GDT_ENTRIES - 3) * 8; ++i) ram[0x818 + i] = data[(0x100 + i) % size];
		auto &st = rig.cpu.state;
		st.IDTR.linearBaseAddr = 0;
		st.IDTR.limit = 0x7FF;
		st.EIP = CPURig::PROGRAM_SEGMENT * 16;
		st.ESP() = 0x90000;
	}
	rig.RunUntilHalt(3000);
	return 0;
}
