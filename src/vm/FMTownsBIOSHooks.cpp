// The mouse-BIOS and DOS file-name interceptors the CPU calls, and the page walk they use.
#include "vm/FMTownsCommon.h"

#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"

// Handles two kinds of guest calls passed on by the CPU: mouse-BIOS functions, chosen by AH, and
// DOS calls that carry a file name. The mouse handler notes where the guest keeps its data, using
// the page walk to turn linear addresses into physical ones. Both handlers first bring VM time up
// to date, because the event log is stamped with it. The walk gives 0 for a page that is not
// present.
uint32_t FMTownsCommon::LinearToPhysicalForBios(uint32_t linearAddr)
{
	auto &cpu = GetCpu();
	uint32_t entry = 0;
	const auto &cache = cpu.state.pageTranslationCache;
	const auto *cached = (nullptr != cache ? &cache[linearAddr >> 12] : nullptr);
	// A cached entry counts only while its generation is the current one; otherwise the guest's
	// page tables are read.
	if(nullptr != cached && cached->generation == cpu.state.pageTranslationGeneration)
	{
		entry = cached->PTE;
	}
	else
	{
		const uint32_t PDE = memMap.FetchDword((cpu.state.CR[3] & 0xFFFFF000) + (linearAddr >> 22) * 4);
		if(0 == (PDE & 1))
		{
			return 0;
		}
		// Linear 00403025h uses directory entry 1, then table offset 00Ch (entry 3), and keeps
		// 025h as the offset in the page.
		entry = memMap.FetchDword((PDE & 0xFFFFF000) | ((linearAddr >> 10) & 0xFFC));
	}
	if(0 == (entry & 1))
	{
		return 0;
	}
	return (entry & 0xFFFFF000) | (linearAddr & 0xFFF);
}

void FMTownsCommon::OnMouseBiosCall(void)
{
	CatchUpTime();
	auto &cpu = GetCpu();
	const bool recorderActive = (InputEventRecorder::STATE_RECORDING == eventLog.state ||
	                             InputEventRecorder::STATE_PLAYING == eventLog.state);
	switch(cpu.state.AH())
	{
	case 0x00: // start
	{
		if(recorderActive)
		{
			eventLog.NoteMouseBIOSStart(townsTime);
		}
		mouseBiosWorkLinear = cpu.state.EDI() + cpu.state.GS().baseLinearAddr;
		i486DXCommon::LoadedSegment seg;
		cpu.LoadSegmentSelector(seg, 0x0110, memMap);
		tbiosPhysicalBase = LinearToPhysicalForBios(seg.baseLinearAddr);
		tbiosVersion = DetectTBIOSVersion(tbiosPhysicalBase);
		tbiosMouseRoutineAddress = FindTBIOSMouseRoutine(tbiosVersion, tbiosPhysicalBase);
		mouseBiosActive = 1;
		mouseBiosSetting = 0;
		ConsoleOut() << "Identified TBIOS as: " << TBIOSVersionText(tbiosVersion) << std::endl;
		const uint32_t w = TBIOSMousePosOffset(tbiosVersion);
		// The position field itself is translated, then w is taken off again, so base + w is right
		// even when the work area crosses into a page mapped elsewhere.
		mouseBiosWorkPhysical = LinearToPhysicalForBios(mouseBiosWorkLinear + w) - w;
		if(14 == applicationId)
		{
			ApplyDaikoukaijidaiPatches();
		}
		break;
	}
	case 0x01: // stop
		if(recorderActive)
		{
			eventLog.NoteMouseBIOSStop(townsTime);
		}
		ConsoleOut() << "Mouse BIOS stopped." << std::endl;
		mouseBiosActive = 0;
		tbiosVersion = TBIOS_UNKNOWN;
		break;
	case 0x02:
		if(22 == applicationId)
		{
			// Inverted here: AL = 1 stores 0, any other value stores 1.
			mouseBiosSetting = (1 == cpu.state.AL() ? 0 : 1);
		}
		break;
	case 0x0C:
		mouseSpeedDH = cpu.state.DH();
		mouseSpeedDL = cpu.state.DL();
		break;
	case 0x0E:
		mouseBiosSetting = (int32_t)cpu.state.AL();
		if(11 == applicationId)
		{
			i486DXCommon::LoadedSegment seg;
			cpu.LoadSegmentSelector(seg, 0x0014, memMap);
			const uint32_t d = cpu.PeekDword(32, seg, 0x13418, memMap);
			const uint32_t b = seg.baseLinearAddr;
			// d is a pointer read from guest memory, relative to the segment, so the base b is
			// added before translation.
			appGuestAddresses[2] = LinearToPhysicalForBios(d + b + 0x18);
			appGuestAddresses[3] = LinearToPhysicalForBios(d + b + 0x1A);
			appGuestAddresses[4] = LinearToPhysicalForBios(b + 0x2A576);
			appGuestAddresses[5] = LinearToPhysicalForBios(b + 0x2A57A);
			ConsoleOut() << "  StickX Physical Addr       =" << Hex32Text(appGuestAddresses[2]) << std::endl;
			ConsoleOut() << "  StickY Physical Addr       =" << Hex32Text(appGuestAddresses[3]) << std::endl;
			ConsoleOut() << "  Throttle Physical Addr     =" << Hex32Text(appGuestAddresses[4]) << std::endl;
			ConsoleOut() << "  Rudder Physical Addr       =" << Hex32Text(appGuestAddresses[5]) << std::endl;
		}
		if(17 == applicationId)
		{
			CacheDaikoukaijidaiDialogAddresses();
		}
		break;
	default:
		break;
	}
}

void FMTownsCommon::OnDosFileName(unsigned int AX, const std::string &fileName)
{
	CatchUpTime();
	if(InputEventRecorder::STATE_RECORDING != eventLog.state)
	{
		return;
	}
	// Only AH is compared, so an open counts in any access mode: 3D00h and 3D02h both match.
	if(0x4B00 == (AX & 0xFF00))
	{
		eventLog.RecordProgramRun(townsTime, fileName);
	}
	else if(0x3D00 == (AX & 0xFF00))
	{
		eventLog.RecordFileOpen(townsTime, fileName);
	}
}
