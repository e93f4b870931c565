// Undefined forms of the INC/DEC groups (FE /2-/7, FF /7) fault as the processor does, and a
// shutdown storm prints its message once per frame with a count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPURig.h"

TEST(CPUUndefined, GroupFormsRaiseInvalidOpcode)
{
	const std::vector<std::vector<unsigned char>> forms = {
	    {0xFE, 0xD0}, {0xFE, 0x18}, {0xFE, 0xE0}, {0xFE, 0x28}, {0xFE, 0xF0}, {0xFE, 0xF8}, // FE /2-/7
	    {0xFF, 0xF8}, {0xFF, 0x3F},                                                     // FF /7, register and memory
	    {0x66, 0xFF, 0x38},                                                             // FF /7 with a 32-bit operand
	};
	CPURig rig;
	auto &st = rig.cpu.state;
	for(auto &bytes : forms)
	{
		rig.Write16For(6 * 4, 0x0000); // interrupt 6 at 2000:0000
		rig.Write16For(6 * 4 + 2, 0x2000);
		for(size_t i = 0; i < bytes.size(); ++i) rig.ram.bytes[0x10010 + i] = bytes[i];
		rig.cpu.LoadRealModeSegment(st.CS(), 0x1000);
		rig.cpu.LoadRealModeSegment(st.SS(), 0);
		st.EIP = 0x10;
		st.ESP() = 0x8000;
		st.EBX() = 0x100;
		rig.cpu.messages.EndFrame(); // each form in a frame of its own, so that its line prints
		testing::internal::CaptureStdout();
		const unsigned int clocks = rig.Step();
		const std::string out = testing::internal::GetCapturedStdout();
		const std::string what = std::to_string(bytes[0]) + "/" + std::to_string(bytes[1]);
		EXPECT_FALSE(rig.vm.IsAborted()) << what << ": " << rig.vm.abortReason;
		EXPECT_EQ(50u, clocks) << what;
		EXPECT_EQ(0x2000u, st.CS().value) << what;
		EXPECT_EQ(0u, st.EIP) << what;
		// The return address is the undefined instruction itself, prefix included.
		EXPECT_EQ(0x10u, rig.Read16(0x8000 - 6)) << what;
		EXPECT_EQ(0x1000u, rig.Read16(0x8000 - 4)) << what;
		EXPECT_NE(std::string::npos, out.find("Undefined instruction (00")) << what << ": " << out;
	}
}

TEST(CPUUndefined, ShutdownStormPrintsEachLineOncePerFrameWithACount)
{
	// LIDT with a zero limit (the 6 bytes at 0500h are 0), CR0.PE on, then D6: its interrupt 6
	// is beyond the table, so is the general-protection fault that follows, and the double fault
	// shuts the CPU down.  The reset vector jumps back to the program, so the storm goes on.
	CPURig rig;
	rig.Load({0x0F, 0x01, 0x1E, 0x00, 0x05, 0x0F, 0x20, 0xC0, 0x0C, 0x01, 0x0F, 0x22, 0xC0, 0xD6});
	testing::internal::CaptureStdout();
	for(int i = 0; i < 600; ++i) rig.Step(); // 100 rounds of six instructions
	rig.cpu.messages.EndFrame();
	for(int i = 0; i < 6; ++i) rig.Step();
	rig.cpu.messages.EndFrame();
	const std::string out = testing::internal::GetCapturedStdout();
	const std::string ud = "Undefined instruction (00D6) at 1000:0000000D\n";
	const std::string shutdown = "CPU shutdown (triple fault): reset.\n";
	EXPECT_EQ(ud + shutdown + "(99 more times in this frame) " + ud + "(99 more times in this frame) " + shutdown + ud + shutdown, out);
	EXPECT_FALSE(rig.vm.IsAborted());
	EXPECT_EQ(0xF000u, rig.cpu.state.CS().value);
}
