// The port names the machine gives its debugger, and the CMOS drive table the name table builds
// rather than lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vm/FMTownsTemplate.h"
#include "vm/IOPortLabels.h"

TEST(IOPortLabels, TheMachineHandsItsDebuggerTheTable)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	const auto table = MakeIOPortLabelTable();
	EXPECT_EQ(table, towns->debugger.IOPortNames());
	// The ports the chips answer are named there.
	for(uint32_t port : {(uint32_t)TownsPIC::IO_PRIMARY_CONTROL, (uint32_t)TownsTimer::IO_COUNTER0,
	                     (uint32_t)TownsRTC::IO_DATA, (uint32_t)TownsCRTC::IO_CRTC_ADDRESS,
	                     (uint32_t)FMTownsCommon::IO_VM_HOST_IF_CMD_STATUS})
	{
		EXPECT_EQ(1u, table.count(port)) << std::hex << port;
	}
}

// Type and unit of drives A to P, four bytes apart from 31DCh: every drive has both, the odd
// bytes between them have none, nothing stands just before it,
// and the entry after it keeps its own name.
TEST(IOPortLabels, CmosDriveTableCoversDrivesAToP)
{
	const auto table = MakeIOPortLabelTable();
	for(uint32_t i = 0; i < 16; ++i)
	{
		const std::string drive = std::string("CMOS:DRIVE ") + (char)('A' + i) + ":";
		const uint32_t type = 0x31DC + 4 * i;
		ASSERT_EQ(1u, table.count(type)) << std::hex << type;
		ASSERT_EQ(1u, table.count(type + 2)) << std::hex << type + 2;
		EXPECT_EQ(0u, table.at(type).rfind(drive + " TYPE", 0)) << table.at(type);
		EXPECT_EQ(drive + " UNIT No.", table.at(type + 2));
		EXPECT_EQ(0u, table.count(type + 1));
		EXPECT_EQ(0u, table.count(type + 3));
	}
	ASSERT_EQ(1u, table.count(0x321C));
	EXPECT_EQ(std::string::npos, table.at(0x321C).find("DRIVE"));
	EXPECT_EQ(0u, table.count(0x31DA));
}
