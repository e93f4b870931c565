#include <gtest/gtest.h>

#include "common/GuestPrograms.h"

// The build assembles tests/guest/*.asm with nasm; hello.asm is the smallest of them.
TEST(GuestPrograms, HelloIsAssembled)
{
	auto bin = LoadGuestProgram("hello");
	std::vector<unsigned char> expect = {0xB0, 'O', 0xE6, 0xE9, 0xB0, 'K', 0xE6, 0xE9, 0xF4};
	EXPECT_EQ(expect, bin);
}
