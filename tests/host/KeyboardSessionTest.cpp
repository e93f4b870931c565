// Keys through the plug-in's table into a running guest: a system ROM of our own that echoes typed
// characters (tests/guest/kbd_echo_rom.asm), and a program storing every keyboard byte it reads
// (tests/guest/dev_keyboard_irq.asm).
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
	std::vector<uint8_t> &Ram(void) { return inst->session->machine->physMem.state.mainRam; }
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

// Both Ctrl+Del commands put CTRL+DEL pressed, then DEL released, in the keyboard at once; the
// guest, left running, reads the four bytes.
TEST_F(KeyboardSession, CtrlDelResetSendsItsKeyPair)
{
	const std::string roms = dir.Sub("roms");
	WriteRomSet(roms);
	StartSession(roms, dir.Sub("save"), {}, nullptr, nullptr);
	ASSERT_FALSE(HasFatalFailure());
	const std::vector<unsigned char> program = LoadGuestProgram("dev_keyboard_irq");
	ASSERT_FALSE(program.empty());
	machine_boot::StartRealModeProgram(*inst->session->machine, program, 0x100);
	for(int frame = 0; frame < 30 && 0xAA != Ram()[0x505]; ++frame)
	{
		Run();
	}
	ASSERT_EQ(0xAA, Ram()[0x505]);

	auto count = [this]() { return Ram()[0x500] | Ram()[0x501] << 8; };
	for(const bool numeric : {true, false})
	{
		SCOPED_TRACE(numeric ? "command 1004" : "emu.reset ctrl_alt_del");
		const int before = count();
		ASSERT_EQ(0, numeric ? SlotAt<int32_t (*)(PluginInstance *, int32_t, int32_t)>(0xA8)(inst, 1004, 0)
		                     : Command("emu.reset", "ctrl_alt_del"));
		for(int frame = 0; frame < 30 && count() < before + 4; ++frame)
		{
			Run();
		}
		Run();
		ASSERT_EQ(before + 4, count());
		EXPECT_EQ((std::vector<uint8_t>{0xA8, 0x4B, 0xB0, 0x4B}),
		          std::vector<uint8_t>(Ram().begin() + 0x600 + before, Ram().begin() + 0x600 + before + 4));
	}
}
