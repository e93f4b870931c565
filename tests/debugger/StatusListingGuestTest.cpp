// A guest program asks for the status print through port EBh: the report ends with the listing
// of the instruction at CS:EIP, disassembled.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "vm/FMTownsTemplate.h"

TEST(StatusListing, GuestStatusRequestEndsWithTheDisassembledInstruction)
{
	const auto program = LoadGuestProgram("dbg_status");
	ASSERT_FALSE(program.empty());
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	machine_boot::StartRealModeProgram(*towns, program, 0x1000);
	testing::internal::CaptureStdout();
	for(int frame = 0; frame < 3 && !towns->IsAborted(); ++frame) towns->RunFrame();
	const std::string out = testing::internal::GetCapturedStdout();
	ASSERT_FALSE(towns->IsAborted()) << towns->abortReason;

	std::istringstream lines(out);
	std::string line, last;
	bool requested = false;
	while(std::getline(lines, line))
	{
		if(0 == line.rfind("Status Request from VM (0x21)", 0)) requested = true;
		if(!line.empty()) last = line;
	}
	EXPECT_TRUE(requested) << out;
	EXPECT_EQ(std::string("000C:00001234 E6EB ").append(21, ' ').append("OUT     EBH,AL"), last);
}
