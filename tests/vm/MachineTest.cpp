// The machine object: construction, device list, port table, CPU-ready check, model and RAM set-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "vm/FMTownsTemplate.h"

namespace
{
// Checks what a newly built machine looks like and how it reacts when its model, RAM size or ROM
// folder is set. The tests call methods and then read the machine's fields, port table and memory
// map directly, so a change in device order, port ownership or defaults shows up here first. Tests
// share no machine, and the RAM sizing test builds a new one for each row because resizing alters
// the memory map.
std::unique_ptr<FMTownsWithMediumFidelityCPU> MakeMachine(void)
{
	return std::make_unique<FMTownsWithMediumFidelityCPU>();
}
} // namespace

TEST(MachineConstruction, DeviceListInPowerOnOrder)
{
	auto towns = MakeMachine();
	const char *const expected[] = {
	    "PlaceHolderForTaskScheduledDevicesChain",
	    "FMTOWNS", "PIC", "DMAC", "MEMORY", "CRTC", "SPRITE", "FDC", "SCSI", "CDROM", "RTC", "SOUND",
	    "MIDI", "GAMEPORT", "INTERVALTIMER", "KEYBOARD", "RS232C", "YXDRV", "ZBDRIVE", "HighResPCM",
	    "REX3586", "FMT3631",
	};
	// Stops the test on a mismatch, because the loop below indexes the 22 expected names by the
	// length of the machine's own list.
	ASSERT_EQ(22u, towns->allDevices.size());
	for(size_t i = 0; i < towns->allDevices.size(); ++i)
	{
		EXPECT_STREQ(expected[i], towns->allDevices[i]->GetName()) << "index " << i;
		// A device's stored index must equal its position in the list, so inserting a device in
		// the middle shifts the index of those after it.
		EXPECT_EQ((int)i, towns->allDevices[i]->deviceIndex);
	}
	for(auto dev : towns->allDevices)
	{
		// The CPU is a Device too but is kept out of this list; the cast makes both sides the same
		// pointer type for the comparison.
		EXPECT_NE(static_cast<Device *>(&towns->cpu), dev);
	}
}

TEST(MachineConstruction, FieldsAfterConstruction)
{
	auto towns = MakeMachine();
	EXPECT_EQ(14u, towns->townsModel);
	EXPECT_EQ(0, towns->townsTime);
	EXPECT_EQ(25u, towns->currentFreqMHz);
	EXPECT_EQ(25u, towns->fastFreqMHz);
	EXPECT_EQ(5u, towns->slowFreqMHz);
	// Times are in nanoseconds from 0, so the first timed service is due after 10 microseconds and
	// the first second mark after 1000000000.
	EXPECT_EQ(10000, towns->nextTimedServiceTime);
	EXPECT_EQ(1000000000, towns->nextSecondTime);
	EXPECT_EQ(1, towns->bootPhase);
	EXPECT_FALSE(towns->pretend386DX);
	EXPECT_TRUE(towns->cpuReady);
	EXPECT_FALSE(towns->powerOffRequested);
	EXPECT_EQ(8u, towns->mouseSpeedDH);
	EXPECT_EQ(8u, towns->mouseSpeedDL);
	EXPECT_EQ(256, towns->mouseMotionScale);
	EXPECT_EQ(1279, towns->hostPointerRight);
	EXPECT_EQ(1023, towns->hostPointerBottom);
	for(auto &chip : towns->eleVol.ch)
	{
		for(auto &ch : chip)
		{
			EXPECT_EQ(1, ch.enabled);
			EXPECT_EQ(0, ch.minus32dB);
			EXPECT_EQ(0, ch.zeroDB);
			EXPECT_EQ(31, ch.level);
		}
	}
	EXPECT_EQ(0u, towns->eleVol.sel[0]);
	EXPECT_EQ(0u, towns->eleVol.sel[1]);

	EXPECT_EQ(4u * 1024 * 1024, towns->physMem.state.mainRam.size());
	EXPECT_EQ(32768u, towns->physMem.state.spareRamA.size());
	EXPECT_EQ(65536u, towns->physMem.state.spareRamB.size());
	EXPECT_EQ(57000, towns->sprite.spriteTime);
	EXPECT_FALSE(towns->fmt3631.IsVideoOutputEnabled());
	EXPECT_EQ(towns->physMem.state.vram.data(), towns->GetDisplayVram());

	// The CPU holds the machine as its interceptors and starts at the reset vector.
	EXPECT_EQ(static_cast<i486DXCommon::FMTownsMouseBiosInterceptor *>(towns.get()), towns->cpu.mouseBiosInterceptor);
	// The machine inherits several interfaces, and a base pointer may differ in value from the
	// machine's own address, hence the explicit cast before comparing.
	EXPECT_EQ(static_cast<i486DXCommon::INT21HInterceptor *>(towns.get()), towns->cpu.int21hInterceptor);
	EXPECT_EQ(0xF000u, towns->cpu.state.CS().value);
	EXPECT_EQ(0xFFF0u, towns->cpu.state.EIP);
}

// Each directory entry takes 10 bytes: a 1, a byte counting down from 0xFF, four name characters,
// then offset and size as 16-bit words, low byte first. Entry 1 starts at byte 10 with 1 and 0xFE,
// is named SETU and has offset 0x00E8, which is BOOT's 0x00A8 plus its size 0x0040.
TEST(MachineConstruction, DefaultCMOSDirectory)
{
	auto towns = MakeMachine();
	const auto &cmos = towns->physMem.state.cmosRam;
	struct Entry
	{
		const char *name;
		unsigned int offset, size;
	};
	const Entry entries[] = {
	    {"BOOT", 0x00A8, 0x0040}, {"SETU", 0x00E8, 0x0100}, {"LOG ", 0x01E8, 0x0310},
	    {"OASY", 0x04F8, 0x0020}, {"XENI", 0x0518, 0x0010}, {"TOWN", 0x0528, 0x0100},
	};
	ASSERT_EQ(8192u, FMTownsCommon::DefaultCMOSImage().size());
	for(unsigned int i = 0; i < 6; ++i)
	{
		const unsigned char *ent = cmos.data() + i * 10;
		EXPECT_EQ(1, ent[0]);
		EXPECT_EQ(0xFF - i, ent[1]);
		// Names fill exactly four bytes with no terminator, so LOG carries a trailing space and
		// the comparison is by length.
		EXPECT_EQ(0, std::memcmp(entries[i].name, ent + 2, 4));
		EXPECT_EQ(entries[i].offset, ent[6] | (ent[7] << 8u));
		EXPECT_EQ(entries[i].size, ent[8] | (ent[9] << 8u));
		// The areas follow each other and stay inside the image.
		if(0 < i)
		{
			EXPECT_EQ(entries[i - 1].offset + entries[i - 1].size, entries[i].offset);
		}
	}
}

TEST(MachinePortTable, AssignedPortCountAndOwners)
{
	auto towns = MakeMachine();
	unsigned int assigned = 0;
	for(auto dev : towns->io.ioMap)
	{
		// An unassigned port points at the shared null device rather than holding a null pointer,
		// which is why the owner check below can ask any slot for its name.
		if(dev != &towns->io.nullDevice)
		{
			++assigned;
		}
	}
	// The total catches a port gained or lost anywhere in the table, including those that the
	// sampled owners below don't cover.
	EXPECT_EQ(4394u, assigned);

	struct Owner
	{
		unsigned int port;
		const char *device;
	};
	const Owner owners[] = {
	    {0x0000, "PIC"},        {0x0012, "PIC"},      {0x0020, "FMTOWNS"},    {0x0028, "FMTOWNS"},
	    {0x0031, "FMTOWNS"},    {0x0040, "INTERVALTIMER"}, {0x0060, "INTERVALTIMER"}, {0x0070, "RTC"},
	    {0x0080, "RTC"},        {0x00A0, "DMAC"},     {0x00AF, "DMAC"},       {0x00E9, "FMTOWNS"},
	    {0x0200, "FDC"},        {0x020E, "FDC"},      {0x0400, "FMTOWNS"},    {0x0404, "MEMORY"},
	    {0x0450, "SPRITE"},     {0x0452, "SPRITE"},   {0x0470, "CRTC"},       {0x0477, "CRTC"},
	    {0x04A0, "MIDI"},       {0x04B0, "CDROM"},    {0x04CD, "CDROM"},      {0x04D0, "GAMEPORT"},
	    {0x04D5, "SOUND"},      {0x04E0, "FMTOWNS"},  {0x04E3, "FMTOWNS"},    {0x04E7, "SOUND"},
	    {0x04EC, "SOUND"},      {0x04F8, "SOUND"},    {0x0510, "HighResPCM"}, {0x051F, "HighResPCM"},
	    {0x05CA, "CRTC"},       {0x05E8, "MEMORY"},   {0x05EC, "FMTOWNS"},    {0x0600, "KEYBOARD"},
	    {0x0604, "KEYBOARD"},   {0x0A00, "RS232C"},   {0x0C30, "SCSI"},       {0x0C34, "SCSI"},
	    {0x0CE6, "RS232C"},     {0x0E55, "MIDI"},     {0x0E77, "MIDI"},       {0x1100, "FMT3631"},
	    {0x2386, "FMTOWNS"},    {0x2387, "FMTOWNS"},  {0x2388, "ZBDRIVE"},    {0x2F18, "YXDRV"},
	    {0x3000, "MEMORY"},     {0x3FFF, "MEMORY"},   {0x7000, "REX3586"},    {0x7110, "REX3586"},
	    {0x9104, "FMT3631"},    {0xFD9F, "CRTC"},     {0xFF86, "CRTC"},       {0xFF99, "MEMORY"},
	    // Gaps inside the groups belong to nobody.
	    {0x0001, "DummyDevice"}, {0x0E56, "DummyDevice"}, {0x0E72, "DummyDevice"}, {0x0C31, "DummyDevice"},
	    {0x04E4, "DummyDevice"}, {0x7011, "DummyDevice"}, {0xFD91, "DummyDevice"}, {0x0021, "DummyDevice"},
	};
	for(auto &o : owners)
	{
		EXPECT_STREQ(o.device, towns->io.ioMap[o.port]->GetName()) << std::hex << "port " << o.port;
	}
}

TEST(MachinePortTable, UnassignedAndFunctionlessPortsReadFF)
{
	auto towns = MakeMachine();
	// Port 0x0028 has an owner, as the table above shows, yet reads the same 0xFF as port 0x0001,
	// which has none.
	for(unsigned int port : {0x0001u, 0x0021u, 0x0028u, 0x0029u, 0x002Fu, 0x0100u, 0x04E4u, 0x1234u, 0xFFFFu})
	{
		EXPECT_EQ(0xFFu, towns->io.ReadPortByte(port)) << std::hex << port;
	}
}

TEST(MachineConstruction, CpuBeforeReadyStopsTheMachineNotTheProcess)
{
	auto towns = MakeMachine();
	towns->cpuReady = false;
	towns->GetCpu();
	EXPECT_TRUE(towns->IsAborted());
	EXPECT_EQ("Someone tried to access CPU before it is ready.", towns->abortReason);
	// The frame loop runs nothing on an aborted machine; the session hands the reason to the host.
	towns->cpuReady = true;
	// The CPU is marked ready again first, so the zero instruction count comes from the abort and
	// not from the readiness check.
	EXPECT_EQ(0u, towns->RunFrame().instructions);
}

// The id word is read through two ports, low byte at 0x30 and high byte at 0x31. Pretending to be
// a 386DX turns the low byte into 0x01 and keeps the high byte: model 7 goes from 0x0303 to
// 0x0301, while model 4 stays 0x0101.
TEST(MachineModel, MachineClassAndIdWord)
{
	struct Case
	{
		unsigned int model, machineClass, id, id386;
	};
	const Case cases[] = {
	    {4, 1, 0x0101, 0x0101},  {5, 1, 0x0201, 0x0201},  {6, 1, 0x0401, 0x0401},  {7, 2, 0x0303, 0x0301},
	    {8, 1, 0x0501, 0x0501},  {9, 2, 0x0602, 0x0601},  {10, 1, 0x0802, 0x0801}, {11, 4, 0x0702, 0x0701},
	    {12, 4, 0x0902, 0x0901}, {13, 4, 0x0B02, 0x0B01}, {14, 3, 0x0C02, 0x0C01}, {15, 4, 0x0D02, 0x0D01},
	    {16, 4, 0x0F02, 0x0F01}, {17, 5, 0x1102, 0x1101}, {18, 2, 0x4A03, 0x4A01},
	};
	// One machine serves all rows, since class and id follow the current model field without a
	// rebuild.
	auto towns = MakeMachine();
	for(auto &c : cases)
	{
		towns->townsModel = c.model;
		EXPECT_EQ(c.machineClass, ModelMachineClass(c.model)) << c.model;
		EXPECT_EQ(c.machineClass, towns->MachineClass()) << c.model;
		// Cleared for each row because the previous row leaves it set.
		towns->pretend386DX = false;
		EXPECT_EQ(c.id, towns->MachineIdWord()) << c.model;
		EXPECT_EQ(c.id & 0xFF, towns->io.ReadPortByte(0x30)) << c.model;
		EXPECT_EQ(c.id >> 8, towns->io.ReadPortByte(0x31)) << c.model;
		towns->pretend386DX = true;
		EXPECT_EQ(c.id386, towns->MachineIdWord()) << c.model;
	}
	// Numbers outside the known models give class 0 rather than an error.
	for(unsigned int model : {0u, 3u, 19u, 0xFFFFFFFFu})
	{
		EXPECT_EQ(0u, ModelMachineClass(model));
	}
}

TEST(MachineModel, MainRamSizeByModel)
{
	struct Case
	{
		unsigned int model;
		uint64_t requested, resulting;
		unsigned int windowTop;
	};
	// The last column is the final address of the range that resizing may remap. For model 9 it is
	// 0x9FFFFF, the last byte of 10 MB, so RAM at the cap fills the window completely.
	const Case cases[] = {
	    {9, 16u << 20, 10u << 20, 0x9FFFFF},  // capped at 10 MB
	    {7, 8u << 20, 8u << 20, 0x9FFFFF},
	    {14, 8u << 20, 8u << 20, 0x45FFFFFF},
	    {18, 8u << 20, 6u << 20, 0x5FFFFF},   // capped at 6 MB
	    {16, (3u << 20) + 5, 3u << 20, 0x45FFFFFF}, // whole megabytes
	    {14, 1000, 1u << 20, 0x45FFFFFF},     // at least 1 MB
	};
	for(auto &c : cases)
	{
		auto towns = MakeMachine();
		towns->townsModel = c.model;
		// The machine was built as model 14, so the map has to be rebuilt for the row's model
		// before the RAM is sized.
		towns->physMem.BuildMemoryMap(c.model, ModelMachineClass(c.model));
		// A page above the RAM that something else had mapped must fall back to absent memory.
		towns->memMap.AddAccess(&towns->physMem.mainRAMAccess, c.windowTop & ~0xFFFu, c.windowTop);
		// Remembered before resizing, to prove afterwards that the first address past the window
		// kept its handler.
		MemoryAccess *const above = towns->memMap.At(c.windowTop + 1);

		towns->ApplyMainRamSize(c.requested);
		ASSERT_EQ(c.resulting, towns->physMem.state.mainRam.size()) << c.model;

		const unsigned int lastRamByte = (unsigned int)c.resulting - 1;
		// With just 1 MB, the last RAM byte is 0xFFFFF and nothing is mapped as RAM from 0x100000
		// up, so that row skips these checks.
		if(0x100000 < c.resulting)
		{
			EXPECT_EQ(&towns->physMem.mainRAMAccess, towns->memMap.At(0x100000)) << c.model;
			EXPECT_EQ(&towns->physMem.mainRAMAccess, towns->memMap.At(lastRamByte)) << c.model;
			// Writing and reading back the very last byte shows that the buffer reaches as far as
			// the map claims.
			towns->memMap.StoreByte(lastRamByte, 0x5A);
			EXPECT_EQ(0x5Au, towns->memMap.FetchByte(lastRamByte));
		}
		// A gap exists only when RAM ends below the window top. Model 7 with 8 MB ends at
		// 0x7FFFFF, so absent memory runs from 0x800000 to 0x9FFFFF; models 9 and 18 at their caps
		// leave none.
		if(lastRamByte < c.windowTop)
		{
			EXPECT_EQ(&towns->memMap.nullAccess, towns->memMap.At(lastRamByte + 1)) << c.model;
			EXPECT_EQ(&towns->memMap.nullAccess, towns->memMap.At(c.windowTop)) << c.model;
			EXPECT_EQ(0xFFu, towns->memMap.FetchByte(c.windowTop));
		}
		// Nothing above the window is touched; the boot ROM window of the first megabyte stays.
		EXPECT_EQ(above, towns->memMap.At(c.windowTop + 1)) << c.model;
		// 0xFFFF0 is F000:FFF0, where the CPU starts, so resizing must leave it mapped even when
		// RAM shrinks to 1 MB.
		EXPECT_NE(&towns->memMap.nullAccess, towns->memMap.At(0xFFFF0)) << c.model;
	}
}

TEST(MachineModel, LoadRomFolderFailureAbortsTheMachine)
{
	auto towns = MakeMachine();
	std::string folder = testing::TempDir() + "no_such_rom_folder_for_vm_tests";
	// The folder string is passed as a modifiable variable, so a copy is kept to show that the
	// call left it unchanged.
	const std::string asGiven = folder;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(towns->LoadRomFolder(folder, false));
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(asGiven, folder); // no variables to expand
	EXPECT_TRUE(towns->IsAborted());
	// A failed load both returns false and aborts under the machine's own device name, so a caller
	// that ignores the result still finds the machine stopped.
	EXPECT_EQ("FMTOWNS", towns->abortingDeviceName);
	EXPECT_EQ("Unable to load ROM images.", towns->abortReason);
}
