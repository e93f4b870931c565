// Keys through the plug-in's table into a running guest: a system ROM of our own that echoes typed
// characters (tests/guest/kbd_echo_rom.asm).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "PluginTableFixture.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "vm/FMTownsTemplate.h"

namespace
{
class KeyboardSession : public PluginTableFixture
{
protected:
	ScratchDir dir{"keyboard"};

	// One sixtieth of a second, as a host's frame; gives what the guest printed meanwhile.
	std::string Run(void)
	{
		testing::internal::CaptureStdout();
		SlotAt<int32_t (*)(PluginInstance *, double)>(0x40)(inst, 1.0 / 60.0);
		return testing::internal::GetCapturedStdout();
	}
	void Key(int32_t usage, bool down)
	{
		const HostInputEvent ev{4, usage, down ? 1 : 0, 0, 0, 0};
		SlotAt<void (*)(PluginInstance *, const HostInputEvent *)>(0x90)(inst, &ev);
	}
	void Tap(int32_t usage)
	{
		Key(usage, true);
		Key(usage, false);
	}
};

const int32_t kShift = 225, kW = 26, kO = 18, kH = 11, kE = 8, kL = 15;
} // namespace

// A host sending a capital and the next letter a frame later, and a word in one frame, as a paste
// or an input method's commit does: the guest reads each letter with SHIFT as it was when typed.
TEST_F(KeyboardSession, EchoGuestReadsKeysInTheOrderTyped)
{
	const std::string roms = dir.Sub("roms");
	ASSERT_TRUE(machine_boot::WriteRomFolder(roms, LoadGuestProgram("kbd_echo_rom")));
	StartSession(roms, dir.Sub("save"), {}, nullptr, nullptr);
	ASSERT_FALSE(HasFatalFailure());
	std::string out;
	for(int frame = 0; frame < 120 && std::string::npos == out.find("READY\n"); ++frame)
	{
		out += Run();
	}
	ASSERT_EQ("READY\n", out);

	out.clear();
	Key(kShift, true);
	Tap(kW);
	Key(kShift, false);
	out += Run();
	Tap(kO);
	Key(kShift, true);
	Tap(kH);
	Key(kShift, false);
	Tap(kE);
	Tap(kL);
	for(int frame = 0; frame < 60 && out.size() < 5; ++frame)
	{
		out += Run();
	}
	for(int frame = 0; frame < 4; ++frame)
	{
		out += Run();
	}
	EXPECT_EQ("WoHel", out);
}
