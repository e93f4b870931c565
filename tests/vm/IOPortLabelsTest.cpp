#include <gtest/gtest.h>

#include "vm/IOPortLabels.h"

TEST(IOPortLabels, TableContents)
{
	auto table = MakeIOPortLabelTable();
	EXPECT_EQ(370u, table.size());
	EXPECT_EQ(0x0000u, table.begin()->first);
	EXPECT_EQ(0xFF9Eu, table.rbegin()->first);

	struct Case
	{
		uint32_t port;
		const char *label;
	} cases[] = {
	    {0x0000, "PIC_PRIMARY_ICW1"},
	    {0x0026, "FREERUN_TIMER_LOW "},
	    {0x00C2, "80486_CACHE_DIAGNOSTIC"},
	    {0x020E, "FDC_DRIVE_SWITCH"},
	    {0x04D5, "SOUND_MUTE"},
	    {0x04F8, "SOUND_PCM_CH_ON_OFF"},
	    {0x051F, "HIGHRESPCM_DATA_HIGH"},
	    {0x0E6B, "MIDI_CARD3GH_FIFORET"},
	    {0x1100, "FMT-3631/3632_PRESENCE_CHECK"},
	    {0x2386, "VM_HOST_IF_CMD_STATUS"},
	    {0x2F18, "YXDRV_AUXCOMMAND"},
	    {0x3148, "CMOS:16BIT CHECK SUM 3000H TO 3146H LOW"},
	    {0x31DC, "CMOS:DRIVE A: TYPE (0:FD 5:ROM 2:SCSI 3:RAM FF:None)"},
	    {0x31DE, "CMOS:DRIVE A: UNIT No."},
	    {0x3218, "CMOS:DRIVE P: TYPE (0:FD 5:ROM 2:SCSI 3:RAM FF:None)"},
	    {0x321A, "CMOS:DRIVE P: UNIT No."},
	    {0x321C, "CMOS:RAM Disk Size (KB) Low"},
	    {0x3C32, "CMOS:IF B0 IS SET, READ TOWNS OS SETTING FROM FD WHEN CD BOOT"},
	    {0x4000, "CMOS_END"},
	    {0x7110, "REX3586(Alternative)_ROM"},
	    {0xFDA4, "CRT_READ_COMPATIBLE"},
	    {0xFF9E, "KANJI_CG_ROW"},
	};
	for (auto &c : cases)
	{
		auto found = table.find(c.port);
		ASSERT_NE(table.end(), found) << std::hex << c.port;
		EXPECT_EQ(c.label, found->second) << std::hex << c.port;
	}
	for (uint32_t port : {0x0001u, 0x31DDu, 0x2389u, 0x321Bu, 0xFFFFu})
	{
		EXPECT_EQ(0u, table.count(port)) << std::hex << port;
	}
}
