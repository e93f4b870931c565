// Construction of the machine, its port table, the CPU-ready check, model and RAM set-up.
#include "vm/FMTownsCommon.h"

#include <algorithm>

#include "foundation/util/TextUtil.h"
#include "vm/IOPortLabels.h"

// Builds the machine in a fixed order: devices are wired to each other by address, listed and
// numbered, given their memory and default CMOS contents, and then connected to the I/O ports.
// Only after that is the CPU-ready flag raised, which the readiness check tests. The
// model-dependent part comes separately: the model index selects the machine class, the ID word
// and the limits on main RAM, so it has to be set before those are asked for. Failures such as
// missing ROM images stop the machine through the abort path instead of ending the process.
FMTownsCommon::FMTownsCommon()
    : VMBase(),
      Device(this),
      debugger(this),
      pic(this),
      rtc(this),
      dmac(this),
      cdrom(this, &pic, &dmac),
      // The sound device is built later: its PCM chip and recorder are attached in the body.
      physMem(this, &memMap, nullptr),
      crtc(this, &sprite, &fmt3631),
      fmt3631(this),
      sprite(this, &physMem),
      fdc(this, &pic, &dmac),
      scsi(this),
      keyboard(this, &pic),
      sound(this),
      midi(this),
      gameport(this),
      timer(this, &pic),
      serialport(this),
      yxdrv(this),
      zbdrv(this),
      highResPcm(this),
      rex3586(this)
{
	cpuReady = false;
	physMem.AttachSound(&sound.rf5c68, &sound.vgmRecorder);

	debugger.ioPortNames = MakeIOPortLabelTable();
	debugger.SymbolTable().FillDosFunctionNames();
	debugger.SymbolTable().FillBiosFunctionNames();

	// The order of power-on and reset; the indexes link the scheduler chain.
	Device *const devices[] = {
	    static_cast<Device *>(this),
	    &pic,
	    &dmac,
	    &physMem,
	    &crtc,
	    &sprite,
	    &fdc,
	    &scsi,
	    &cdrom,
	    &rtc,
	    &sound,
	    &midi,
	    &gameport,
	    &timer,
	    &keyboard,
	    &serialport,
	    &yxdrv,
	    &zbdrv,
	    &highResPcm,
	    &rex3586,
	    &fmt3631,
	};
	for(auto dev : devices)
	{
		allDevices.push_back(dev);
	}
	// Has to follow the loop, since the numbers are given to the devices already in the list.
	NumberDevices();

	// A starting size only; ApplyMainRamSize resizes it for the model and also maps it, which this
	// call leaves to that method.
	physMem.ResizeMainRAM(4 * 1024 * 1024);
	physMem.RequireVRAMSize(TownsPhysicalMemory::VRAM_SIZE);
	physMem.state.spareRamA.assign(TownsPhysicalMemory::SPARE_RAM_A_SIZE, 0);
	physMem.RequireSpriteRAMSize(TownsPhysicalMemory::SPRITERAM_SIZE);
	physMem.state.spareRamB.assign(TownsPhysicalMemory::SPARE_RAM_B_SIZE, 0);

	const auto &cmos = DefaultCMOSImage();
	// std::copy checks no bounds, so cmosRam must already hold at least CMOS_IMAGE_SIZE bytes.
	std::copy(cmos.begin(), cmos.end(), physMem.state.cmosRam.begin());

	MapIOPorts();
	// Brings VM time up to date before a port access, so a device that looks at townsTime in its
	// handler does not see the time at which the instruction burst began.
	io.beforeAccess = [](void *towns) { static_cast<FMTownsCommon *>(towns)->CatchUpTime(); };
	// Stored as a plain FMTownsCommon pointer, and the hook must cast back to exactly that type:
	// with several base classes, a Device pointer to the same object may hold another address.
	io.beforeAccessContext = this;

	// Stays last: until this point CheckCpuReady aborts the machine.
	cpuReady = true;
}

// Routes each port to the device that answers it. A device reacts only to ports listed here, so a
// new register needs an entry here as well as a case in its device.
void FMTownsCommon::MapIOPorts(void)
{
	Device *self = static_cast<Device *>(this);

	for(unsigned int port : {IO_RESET_REASON, IO_POWER_CONTROL, IO_MACHINE_STATUS})
	{
		io.MapPort(self, port);
	}
	// The free-running timer, the NMI mask and the machine ID.
	io.MapPortRange(self, IO_FREERUN_TIMER_LOW, IO_MACHINE_ID_HIGH);
	for(unsigned int port : {IO_SERIAL_ROM_CTRL, IO_TIMER_1US_WAIT, IO_DEBUG_CHAR, IO_DEBUG_BREAK, IO_DEBUG_STATUS,
	                         IO_DEBUG_CONSOLE_REQUEST, IO_DEBUG_CONSOLE_AL, IO_FMR_RESOLUTION, IO_ELEVOL_1_DATA,
	                         IO_ELEVOL_1_COM, IO_ELEVOL_2_DATA, IO_ELEVOL_2_COM, IO_MAINRAM_WAIT_1STGEN, IO_MAINRAM_WAIT,
	                         IO_VRAMWAIT, IO_FASTMODE, IO_VM_HOST_IF_CMD_STATUS, IO_VM_HOST_IF_DATA})
	{
		io.MapPort(self, port);
	}

	for(unsigned int port : {TownsPIC::IO_PRIMARY_CONTROL, TownsPIC::IO_PRIMARY_DATA, TownsPIC::IO_SECONDARY_CONTROL,
	                         TownsPIC::IO_SECONDARY_DATA})
	{
		io.MapPort(&pic, port);
	}
	io.MapPortRange(&dmac, TownsDMAC::IO_INITIALIZE, TownsDMAC::IO_MASK);
	for(unsigned int port : {TownsTimer::IO_COUNTER0, TownsTimer::IO_COUNTER1, TownsTimer::IO_COUNTER2,
	                         TownsTimer::IO_CONTROL1, TownsTimer::IO_COUNTER3, TownsTimer::IO_COUNTER4,
	                         TownsTimer::IO_COUNTER5, TownsTimer::IO_CONTROL2, TownsTimer::IO_INT_AND_BUZZER})
	{
		io.MapPort(&timer, port);
	}
	io.MapPort(&rtc, TownsRTC::IO_DATA);
	io.MapPort(&rtc, TownsRTC::IO_COMMAND);
	io.MapPortRange(&fdc, TownsFDC::IO_STATUS_COMMAND, TownsFDC::IO_DRIVE_SWITCH);

	for(unsigned int port : {TownsCRTC::IO_CRTC_ADDRESS, TownsCRTC::IO_CRTC_DATA_LOW, TownsCRTC::IO_CRTC_DATA_HIGH,
	                         TownsCRTC::IO_VIDEO_OUT_CTRL_ADDRESS, TownsCRTC::IO_VIDEO_OUT_CTRL_DATA,
	                         TownsCRTC::IO_DPMD_SPRITEBUSY_SPRITEPAGE})
	{
		io.MapPort(&crtc, port);
	}
	io.MapPortRange(&crtc, TownsCRTC::IO_MX_HIRES, TownsCRTC::IO_MX_IMGOUT_D3);
	for(unsigned int port : {TownsCRTC::IO_WRITE_TO_CLEAR_VSYNCIRQ, TownsCRTC::IO_ANALOGPALETTE_CODE,
	                         TownsCRTC::IO_ANALOGPALETTE_BLUE, TownsCRTC::IO_ANALOGPALETTE_RED,
	                         TownsCRTC::IO_ANALOGPALETTE_GREEN, TownsCRTC::IO_HSYNC_VSYNC, TownsCRTC::IO_FMR_HSYNC_VSYNC})
	{
		io.MapPort(&crtc, port);
	}
	io.MapPortRange(&crtc, TownsCRTC::IO_FMR_DIGITALPALETTE0, TownsCRTC::IO_FMR_DIGITALPALETTE7);
	io.MapPort(&sprite, TownsSprite::IO_ADDRESS);
	io.MapPort(&sprite, TownsSprite::IO_DATA);

	for(unsigned int port :
	    {TownsPhysicalMemory::IO_FMR_VRAM_OR_MAINRAM, TownsPhysicalMemory::IO_VRAMACCESSCTRL_ADDR,
	     TownsPhysicalMemory::IO_VRAMACCESSCTRL_DATA_LOW, TownsPhysicalMemory::IO_VRAMACCESSCTRL_DATA_HIGH,
	     TownsPhysicalMemory::IO_SYSROM_DICROM, TownsPhysicalMemory::IO_DICROM_BANK, TownsPhysicalMemory::IO_MEMCARD_STATUS,
	     TownsPhysicalMemory::IO_MEMCARD_BANK, TownsPhysicalMemory::IO_MEMCARD_ATTRIB, TownsPhysicalMemory::IO_TVRAM_WRITE,
	     TownsPhysicalMemory::IO_MEMSIZE, TownsPhysicalMemory::IO_FMR_VRAMMASK,
	     TownsPhysicalMemory::IO_FMR_VRAMDISPLAYMODE, TownsPhysicalMemory::IO_FMR_VRAMPAGESEL,
	     TownsPhysicalMemory::IO_KANJI_JISCODE_HIGH, TownsPhysicalMemory::IO_KANJI_JISCODE_LOW,
	     TownsPhysicalMemory::IO_KANJI_PTN_HIGH, TownsPhysicalMemory::IO_KANJI_PTN_LOW,
	     TownsPhysicalMemory::IO_KVRAM_OR_ANKFONT})
	{
		io.MapPort(&physMem, port);
	}
	io.MapPortRange(&physMem, TownsPhysicalMemory::IO_CMOS_FIRST, TownsPhysicalMemory::IO_CMOS_LAST);

	for(unsigned int port : {0x4B0u, 0x4C0u, 0x4C2u, 0x4C4u, 0x4C6u, 0x4C8u, 0x4CCu, 0x4CDu})
	{
		io.MapPort(&cdrom, port);
	}
	for(unsigned int port : {0x4D0u, 0x4D2u, 0x4D6u})
	{
		io.MapPort(&gameport, port);
	}
	// 4D5h belongs to the sound device although its neighbours 4D2h and 4D6h are game port
	// registers, so these ports cannot be merged into ranges.
	for(unsigned int port : {0x4D5u, 0x4D8u, 0x4DAu, 0x4DCu, 0x4DEu, 0x4E7u, 0x4E8u, 0x4E9u, 0x4EAu, 0x4EBu, 0x4ECu})
	{
		io.MapPort(&sound, port);
	}
	for(unsigned int port = 0x4F0; port <= 0x4F8; ++port)
	{
		io.MapPort(&sound, port);
	}
	for(unsigned int port = 0x510; port <= 0x51F; ++port)
	{
		io.MapPort(&highResPcm, port);
	}
	io.MapPortRange(&keyboard, 0x600, 0x604);
	for(unsigned int port : {0xA00u, 0xA02u, 0xA04u, 0xA06u, 0xA08u, 0xC80u, 0xC82u, 0xC84u, 0xC86u, 0xC88u, 0xC90u,
	                         0xC92u, 0xC94u, 0xC96u, 0xC98u, 0xCA0u, 0xCA2u, 0xCA6u, 0xCB0u, 0xCC0u, 0xCC2u, 0xCC4u,
	                         0xCC6u, 0xCC8u, 0xCD0u, 0xCD2u, 0xCD4u, 0xCD6u, 0xCD8u, 0xCE0u, 0xCE2u, 0xCE6u})
	{
		io.MapPort(&serialport, port);
	}
	for(unsigned int port : {0xC30u, 0xC32u, 0xC34u})
	{
		io.MapPort(&scsi, port);
	}

	for(unsigned int port : {0x4A0u, 0x4A1u, 0x4A8u, 0x4A9u, 0x4AAu, 0x4ABu, 0x4ACu, 0x4ADu})
	{
		io.MapPort(&midi, port);
	}
	// Four blocks of six ports each, 24 in all: the first is E50h to E55h, and E56h and E57h are
	// left out.
	for(unsigned int base : {0xE50u, 0xE58u, 0xE60u, 0xE68u})
	{
		for(unsigned int port = base; port <= base + 5; ++port)
		{
			io.MapPort(&midi, port);
		}
	}
	for(unsigned int port : {0xE70u, 0xE71u, 0xE73u, 0xE74u, 0xE75u, 0xE76u, 0xE77u})
	{
		io.MapPort(&midi, port);
	}

	for(unsigned int port : {0x1100u, 0x1101u, 0x9100u, 0x9104u})
	{
		io.MapPort(&fmt3631, port);
	}
	for(unsigned int port : {0x2F10u, 0x2F12u, 0x2F14u, 0x2F18u})
	{
		io.MapPort(&yxdrv, port);
	}
	io.MapPort(&zbdrv, 0x2388);
	// The upper bound is included, which makes 17 ports, 7000h to 7010h; the second block at 7100h
	// has the same shape.
	for(unsigned int port = 0x7000; port <= 0x7010; ++port)
	{
		io.MapPort(&rex3586, port);
	}
	for(unsigned int port = 0x7100; port <= 0x7110; ++port)
	{
		io.MapPort(&rex3586, port);
	}
}

// Returns normally even when the check fails, so callers still go on after it. It is const so that
// read-only access to the CPU can use it too, hence the cast. Device:: is required because this
// class's own two-argument Abort hides the one-argument form.
void FMTownsCommon::CheckCpuReady(void) const
{
	if(!cpuReady)
	{
		// The library never ends its host's process: the machine stops, and the session reports
		// the reason to the host at the next frame.
		const_cast<FMTownsCommon *>(this)->Device::Abort("Someone tried to access CPU before it is ready.");
	}
}

void FMTownsCommon::Abort(std::string devName, std::string abortReason)
{
	// The qualifier matters: a plain Abort would call this override again without end.
	VMBase::Abort(devName, abortReason);
}

void FMTownsCommon::RequestPowerOff(void)
{
	// Only raises a flag; nothing is stopped or torn down here.
	powerOffRequested = true;
}

void FMTownsCommon::DetachCpuDebugHooks(void)
{
	// GetCpu is pure virtual in this class, so this method can run only once the derived machine
	// exists, not from the constructor here.
	auto &cpu = GetCpu();
	cpu.DetachDebugger();
	SetDebugBreakFlag(false);
	cpu.enableCallTracking = false;
}

////////////////////////////////////////////////////////////
// Model, ROM set and main RAM.

unsigned int ModelMachineClass(unsigned int townsModel)
{
	// Indexed by model minus 4, with one entry for each model from 4 to 18: the MX, 14, reads
	// entry 10 and gets class 3. A new model index needs an entry here and in the table of
	// MachineIdWord.
	static const unsigned char machineClass[] = {
	    1, // 4 model2
	    1, // 5 2f
	    1, // 6 20f
	    2, // 7 ux
	    1, // 8 cx
	    2, // 9 ug
	    1, // 10 hg
	    4, // 11 hr
	    4, // 12 ur
	    4, // 13 ma
	    3, // 14 mx
	    4, // 15 me
	    4, // 16 mf, fresh
	    5, // 17 hc
	    2, // 18 marty
	};
	// The subtraction below is unsigned, so without this check model 0 would wrap to a huge index.
	if(townsModel < TOWNSTYPE_MODEL2 || TOWNSTYPE_MARTY < townsModel)
	{
		return 0;
	}
	return machineClass[townsModel - TOWNSTYPE_MODEL2];
}

uint16_t FMTownsCommon::MachineIdWord(void) const
{
	static const uint16_t idWord[] = {
	    0x0101, 0x0201, 0x0401, 0x0303, 0x0501, 0x0602, 0x0802, 0x0702,
	    0x0902, 0x0B02, 0x0C02, 0x0D02, 0x0F02, 0x1102, 0x4A03,
	};
	// The fallback for an index outside the table equals the MX entry.
	uint16_t id = 0x0C02;
	if(TOWNSTYPE_MODEL2 <= townsModel && townsModel <= TOWNSTYPE_MARTY)
	{
		id = idWord[townsModel - TOWNSTYPE_MODEL2];
	}
	if(pretend386DX)
	{
		// Replaces the low byte and keeps the high one: 0C02h becomes 0C01h.
		id = (id & 0xFF00) | 0x01;
	}
	return id;
}

bool FMTownsCommon::LoadRomFolder(std::string &folder, bool verbose)
{
	// The caller's string is rewritten with its variables expanded, and stays so even when loading
	// fails.
	folder = ExpandVariables(folder, romFolderVariables);
	bool ok = physMem.ReadROMFiles(folder, verbose);
	if(!ok)
	{
		Device::Abort("Unable to load ROM images.");
	}
	return ok;
}

// Fits main RAM to the model and rebuilds its mapping above the first megabyte. townsModel must be
// final by now, because it decides both the size limit and the top of the span to clear.
void FMTownsCommon::ApplyMainRamSize(uint64_t bytes)
{
	uint32_t windowTop = 0x45FFFFFF;
	if(TOWNSTYPE_UX == townsModel || TOWNSTYPE_UG == townsModel)
	{
		// At most 10 MB for these models: a request for 16 MB is cut to A00000h bytes.
		bytes = std::min<uint64_t>(bytes, 0xA00000);
		windowTop = 0x9FFFFF;
	}
	else if(TOWNSTYPE_MARTY == townsModel)
	{
		bytes = std::min<uint64_t>(bytes, 0x600000);
		windowTop = 0x5FFFFF;
	}
	physMem.ResizeMainRAM(bytes);

	const uint64_t n = physMem.state.mainRam.size();
	// The first megabyte belongs to the model's own windows (the boot ROM among them),
	// so the unmapped span never reaches below 100000h.
	const uint64_t unmapLow = std::max<uint64_t>(n - 1, 0x100000);
	if(unmapLow <= windowTop)
	{
		// Must come before AddAccess: the span starts at the last RAM byte, so in the other order
		// it would remove the end of the fresh mapping. A UX with 4 MB clears 3FFFFFh to 9FFFFFh,
		// then maps 100000h to 3FFFFFh.
		memMap.UnmapRange((unsigned int)unmapLow, windowTop);
	}
	// With 1 MB or less there is no RAM above 100000h to map.
	if(0x100000 < n)
	{
		memMap.AddAccess(&physMem.mainRAMAccess, 0x100000, (unsigned int)(n - 1));
	}
}

////////////////////////////////////////////////////////////
// Default CMOS image.

const std::array<unsigned char, FMTownsCommon::CMOS_IMAGE_SIZE> &FMTownsCommon::DefaultCMOSImage(void)
{
	struct Area
	{
		const char *name;
		uint16_t offset, size;
	};
	// The areas lie back to back, each offset being the previous offset plus its size: 00A8h +
	// 0040h = 00E8h. Changing one size means moving all the areas after it. The last ends at
	// 0628h, well inside the image.
	static const Area areas[6] = {
	    {"BOOT", 0x00A8, 0x0040}, {"SETU", 0x00E8, 0x0100}, {"LOG ", 0x01E8, 0x0310},
	    {"OASY", 0x04F8, 0x0020}, {"XENI", 0x0518, 0x0010}, {"TOWN", 0x0528, 0x0100},
	};
	// Built once, on the first call; later calls return a reference to the same array.
	static const std::array<unsigned char, CMOS_IMAGE_SIZE> image = [] {
		std::array<unsigned char, CMOS_IMAGE_SIZE> img = {};
		// Directory: {1, tag FFh down to FAh, four letters, offset, size}, ten bytes each.
		for(unsigned int i = 0; i < 6; ++i)
		{
			unsigned char *ent = img.data() + i * 10;
			ent[0] = 1;
			ent[1] = (unsigned char)(0xFF - i);
			for(unsigned int j = 0; j < 4; ++j)
			{
				// Exactly four characters are copied, without a terminator, which is why the
				// shorter name is padded with a space.
				ent[2 + j] = (unsigned char)areas[i].name[j];
			}
			// Offset and size are stored low byte first: 01E8h becomes E8h, 01h.
			ent[6] = areas[i].offset & 0xFF;
			ent[7] = areas[i].offset >> 8;
			ent[8] = areas[i].size & 0xFF;
			ent[9] = areas[i].size >> 8;
		}
		// Areas start cleared: the system ROM fills in its own defaults on first use.
		return img;
	}();
	return image;
}
