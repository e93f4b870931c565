#include <gtest/gtest.h>

#include "common/GuestPrograms.h"
#include "cpu/CPURig.h"

// The build assembles tests/guest/*.asm with nasm; hello.asm, the smallest of them, runs to its
// halt and prints through the debug port.
TEST(GuestPrograms, HelloIsAssembledAndRuns)
{
	const auto bin = LoadGuestProgram("hello");
	ASSERT_FALSE(bin.empty()) << GuestPath("hello");
	CPURig rig;
	rig.Load(bin);
	EXPECT_TRUE(rig.RunUntilHalt(100));
	EXPECT_EQ("OK", rig.ports.debugText);
}
