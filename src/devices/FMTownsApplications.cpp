// Per-application adaptations, keyed on the application id that a machine state load sets:
// finding a title's variables in guest memory, its code patches, and keys turned into clicks.
// With application id 0 every path here is inert.
#include "debugger/DebuggerAddress.h"
#include "debugger/LineParser.h"
#include "devices/TownsKeyboard.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "vm/FMTownsCommon.h"

#include <algorithm>
#include <vector>

namespace
{
// Guest addresses mix guest values; arithmetic wraps in 32 bits as the guest's own would.
inline uint32_t Add32(uint32_t a, uint32_t b)
{
	return (uint32_t)(a + b);
}

bool IsRelease(unsigned int keyFlags)
{
	return 0 != (keyFlags & TownsKeyboard::KEYFLAG_RELEASE);
}
} // namespace

////////////////////////////////////////////////////////////
// Pointer discovery on the CRTC's HST register.

void FMTownsCommon::OnCRTCHSTRegisterWrite(void)
{
	// With pointer mode 3 and expressions in use, each HST write evaluates them again and skips
	// the built-in layouts and patches.
	if(pointerByExpression && 3 == pointerMode)
	{
		ResolvePointerExpressions();
		return;
	}
	ConsoleOut() << "Write to CRTC-HST register." << std::endl;

	auto &cpu = GetCpu();
	// The layouts name protected-mode selectors, which have no such meaning in real mode. A later
	// HST write tries again.
	if(!cpu.state.IsProtectedMode())
	{
		return;
	}

	// One guest variable: its offset in the layout's segment and the appGuestAddresses slot that
	// receives its physical address.
	struct Variable
	{
		uint32_t offset;
		unsigned int slot;
		const char *label;
	};
	static const char *const ptrXLabel = "  MousePointerX Physical Base=";
	static const char *const ptrYLabel = "  MousePointerY Physical Base=";
	static const char *const setSpeedLabel = "  Set-Speed Physical Addr    =";
	static const char *const maxSpeedLabel = "  Max-Speed Physical Addr    =";
	// The variables of one application id, all reached through a single selector. A null heading
	// prints nothing.
	struct Layout
	{
		uint32_t id;
		unsigned int selector;
		const char *heading;
		std::vector<Variable> vars;
	};
	static const Layout layouts[] = {
	    {1, 0x14, nullptr,
	     {{0x6EEDC, APPADDR_POINTER_X, ptrXLabel},
	      {0x6EEDE, APPADDR_POINTER_Y, ptrYLabel},
	      {0x6EF30, APPADDR_STICK_X, "  StickX Physical Base       ="},
	      {0x6EF34, APPADDR_STICK_Y, "  StickY Physical Base       ="},
	      {0x66EF1, APPADDR_SET_SPEED, setSpeedLabel},
	      {0x651BC, APPADDR_MAX_SPEED, maxSpeedLabel}}},
	    {2, 0x14, nullptr,
	     {{0x4B060, APPADDR_POINTER_X, ptrXLabel},
	      {0x4B064, APPADDR_POINTER_Y, ptrYLabel},
	      {0x2C46, APPADDR_SET_SPEED, setSpeedLabel},
	      {0x3C53, APPADDR_MAX_SPEED, maxSpeedLabel},
	      {0x3CC, APPADDR_EVENT_QUEUE, "  Event Queue Base Physical Base="}}},
	    {4, 0x14, nullptr, {{0x9122, APPADDR_POINTER_X, ptrXLabel}, {0x9124, APPADDR_POINTER_Y, ptrYLabel}}},
	    {5, 0x5C, nullptr, {{0x2DFE, APPADDR_POINTER_X, ptrXLabel}, {0x2E00, APPADDR_POINTER_Y, ptrYLabel}}},
	    {6, 0x118, nullptr, {{0x15E6C, APPADDR_POINTER_X, ptrXLabel}, {0x15E6E, APPADDR_POINTER_Y, ptrYLabel}}},
	    {8, 0x14, nullptr, {{0x55CDC, APPADDR_POINTER_X, ptrXLabel}, {0x55CDE, APPADDR_POINTER_Y, ptrYLabel}}},
	    {9, 0x14, nullptr, {{0x5E420, APPADDR_POINTER_X, ptrXLabel}, {0x5E422, APPADDR_POINTER_Y, ptrYLabel}}},
	    {15, 0x14, nullptr, {{0x20794, APPADDR_POINTER_X, ptrXLabel}, {0x20798, APPADDR_POINTER_Y, ptrYLabel}}},
	    {19, 0x14, "  Rocket Ranger Pointers",
	     {{0x1861A, APPADDR_STICK_X, "  Speed During Takeoff "},
	      {0x18625, APPADDR_STICK_Y, "  Necessary Speed for Takeoff "},
	      {0x37943, APPADDR_FOURTH, "  Cyclic Counter during Takeoff "},
	      {0xE09A9, APPADDR_FIFTH, "  Current Location "}}},
	};

	// Id 16 has no row in the table because its variable depends on which version of the code is
	// found.
	if(16 == applicationId)
	{
		ApplyAfterburnerIIPatch();
		return;
	}
	for(const auto &layout : layouts)
	{
		if(layout.id != applicationId)
		{
			continue;
		}
		i486DXCommon::LoadedSegment seg;
		cpu.LoadSegmentSelector(seg, layout.selector, memMap);
		if(nullptr != layout.heading)
		{
			ConsoleOut() << layout.heading << std::endl;
		}
		for(const auto &v : layout.vars)
		{
			// Segment base plus offset gives a linear address, which is translated to physical
			// here so that later reads can go straight to memMap. The result is a snapshot: it is
			// not translated again until this hook next runs.
			appGuestAddresses[v.slot] = LinearToPhysicalForBios(Add32(seg.baseLinearAddr, v.offset));
			ConsoleOut() << v.label << Hex32Text(appGuestAddresses[v.slot]) << std::endl;
		}
		// Set only after every slot of the layout is filled. For id 2, OnCDROMCommandHook clears
		// it again.
		appAddressesValid = 1;

		if(2 == applicationId)
		{
			// The turret may then move on both axes at once.
			static const unsigned char expect[6] = {0x74, 0x72, 0x22, 0xC0, 0x75, 0x6E};
			bool match = true;
			for(unsigned int i = 0; i < 6 && match; ++i)
			{
				match = (expect[i] == cpu.PeekByte(32, seg, 0x8F634 + i, memMap));
			}
			if(match)
			{
				// 8F639H is the sixth compared byte (8F634H + 5). Once it is 00H the comparison
				// with 6EH fails, so later HST writes neither patch nor report again.
				cpu.PokeByte(memMap, 32, seg, 0x8F639, 0x00);
				ConsoleOut() << "  Allow turret X and Y move simultaneously." << std::endl;
			}
		}
		break;
	}
}

void FMTownsCommon::ApplyAfterburnerIIPatch(void)
{
	auto &cpu = GetCpu();
	i486DXCommon::LoadedSegment code, data;
	cpu.LoadSegmentSelector(code, 0x0C, memMap);
	cpu.LoadSegmentSelector(data, 0x14, memMap);
	struct Version
	{
		uint32_t codeOffset;
		unsigned char bytes[4];
		const char *name;
		uint32_t variable;
	};
	// The last two compared bytes are the low half of the variable's offset, low byte first: 44H,
	// 2FH belongs to 82F44H. Keep them in step when adding a version.
	static const Version versions[] = {
	    {0xEEEA, {0x66, 0xA3, 0x44, 0x2F}, "Afterburner II Ver. 1.01", 0x82F44},
	    {0xEF4E, {0x66, 0xA3, 0xA8, 0x2F}, "Afterburner II Ver. 1.02", 0x82FA8},
	    {0xF6F6, {0x66, 0xA3, 0xE4, 0x5D}, "Afterburner II Ver. 1.03", 0x85DE4},
	};
	for(const auto &v : versions)
	{
		bool match = true;
		for(unsigned int i = 0; i < 4 && match; ++i)
		{
			match = (v.bytes[i] == cpu.PeekByte(32, code, v.codeOffset + i, memMap));
		}
		if(!match)
		{
			continue;
		}
		ConsoleOut() << v.name << std::endl;
		// Six bytes, four here and two in the next write, become one-byte NOPs. The signature is
		// then gone, so a repeated call finds no version and leaves the stored address as it is.
		cpu.PokeDword(memMap, 32, code, v.codeOffset, 0x90909090);
		cpu.PokeWord(memMap, 32, code, v.codeOffset + 4, 0x9090);
		appGuestAddresses[APPADDR_FOURTH] = LinearToPhysicalForBios(Add32(data.baseLinearAddr, v.variable));
		return;
	}
}

void FMTownsCommon::ResolvePointerExpressions(void)
{
	auto &cpu = GetCpu();
	// Turns an address expression into a physical address. A physical result is used as it is, a
	// linear one goes through address translation, and in other cases the segment is loaded as a
	// selector and its base added first.
	auto resolve = [&](const std::string &expression) -> uint32_t {
		const auto addr = DebuggerAddress::FromPacked(
		    cpu.ResolveAddressSegment(ParseAddressWithOffsetExpression(expression, cpu).Packed()));
		if(DebuggerAddress::PHYSICAL == addr.segment)
		{
			return addr.offset;
		}
		if(DebuggerAddress::LINEAR == addr.segment)
		{
			return LinearToPhysicalForBios(addr.offset);
		}
		i486DXCommon::LoadedSegment seg;
		cpu.LoadSegmentSelector(seg, addr.segment, memMap);
		return LinearToPhysicalForBios(Add32(seg.baseLinearAddr, addr.offset));
	};
	appGuestAddresses[APPADDR_POINTER_X] = resolve(pointerXExpression);
	appGuestAddresses[APPADDR_POINTER_Y] = resolve(pointerYExpression);
}

void FMTownsCommon::OnCDROMCommandHook(void)
{
	if(2 == applicationId)
	{
		// The addresses count as stale until an HST write locates the variables again.
		appAddressesValid = 0;
	}
}

////////////////////////////////////////////////////////////
// Reading the application's pointer and the pad for application 19.

bool FMTownsCommon::ApplicationGuestMousePosition(int &x, int &y)
{
	const bool breakFlagBefore = DebugBreakRequested();
	const uint32_t X = appGuestAddresses[APPADDR_POINTER_X];
	const uint32_t Y = appGuestAddresses[APPADDR_POINTER_Y];
	bool found = true;
	// Cases that use X and Y depend on OnCRTCHSTRegisterWrite having filled the slots. Ids 7 and
	// 10 read fixed physical locations instead.
	switch(applicationId)
	{
	case 1:
	case 4:
	case 5:
	case 9:
	case 15:
		x = (int)memMap.FetchWord(X);
		y = (int)memMap.FetchWord(Y);
		break;
	case 2:
	{
		x = (int)(int16_t)memMap.FetchWord(X);
		y = (int)(int16_t)memMap.FetchWord(Y);
		// Motion events the game has queued but not yet applied to its pointer.
		const uint32_t queue = appGuestAddresses[APPADDR_EVENT_QUEUE];
		// The queue is a ring of 100 eight-byte records in bytes 0-799, with a record offset at
		// 800 and the count at 808. Capping the count at 100 visits no record twice, whatever the
		// guest memory holds.
		uint32_t n = memMap.FetchWord(Add32(queue, 808));
		n = (100 < n ? 100 : n);
		// The stored value is an offset in the data segment. The queue starts at 3CCH there, which
		// is 972, so subtracting it leaves an offset relative to the queue.
		uint32_t o = memMap.FetchDword(Add32(queue, 800)) - 972u;
		for(uint32_t i = 0; i < n; ++i)
		{
			const uint32_t d = memMap.FetchDword(Add32(queue, o));
			if(0x01 == (d >> 24))
			{
				// The two low bytes are signed movements that get subtracted: with 0100FE03H, x
				// grows by 2 and y drops by 3.
				x -= (int)(int8_t)(uint8_t)(d >> 8);
				y -= (int)(int8_t)(uint8_t)d;
			}
			// The last record starts at 792, so the step after it returns to 0.
			o = (791 < o ? 0 : o + 8);
		}
		break;
	}
	case 6:
		// The guest's X has twice the resolution wanted here: 638 becomes 319.
		x = (int)memMap.FetchWord(X) / 2;
		y = (int)memMap.FetchWord(Y);
		break;
	case 7:
		found = false;
		// The variables have no fixed place, so 256 spots 16 bytes apart are searched for an
		// eight-byte signature. The position lies at a constant distance before it: a match at
		// 24452H means X at 23FF0H and Y at 23FF2H.
		for(uint32_t k = 0; k < 256 && !found; ++k)
		{
			const uint32_t p = 0x24452 + 16 * k;
			if(0x000B0E8B == memMap.FetchDword(p - 4) && 0x0095E8FA == memMap.FetchDword(p))
			{
				x = (int)memMap.FetchWord(p - 0x462);
				y = (int)memMap.FetchWord(p - 0x460);
				found = true;
			}
		}
		if(!found)
		{
			return false;
		}
		break;
	case 8:
		x = (int)memMap.FetchWord(X);
		// The guest counts Y upward in steps of two lines: 0 becomes 399 and 199 becomes 1.
		y = 399 - 2 * (int)memMap.FetchWord(Y);
		break;
	case 10:
		x = (int)memMap.FetchWord(0x340E6);
		y = (int)memMap.FetchWord(0x340E8);
		break;
	default:
		return false;
	}
	// These reads are the emulator's own: a memory-read break they raise is not the guest's.
	SetDebugBreakFlag(breakFlagBefore);
	return found;
}

unsigned int FMTownsCommon::ApplicationPadRead(unsigned int portValue)
{
	if(19 != applicationId)
	{
		return portValue;
	}
	// During takeoff the game wants A and B pressed on the counter's two beats.
	const unsigned int counter = memMap.FetchByte(appGuestAddresses[APPADDR_FOURTH]);
	// The bits are active low, so clearing 30H presses both buttons: 7FH reads as 4FH on counts 5
	// and 23. On other counts the bits are forced high, overriding buttons the user holds.
	return (23 == counter || 5 == counter) ? (portValue & ~0x30u) : (portValue | 0x30u);
}

void FMTownsCommon::ApplicationButtonClock(bool left)
{
	if(3 != applicationId && 14 != applicationId)
	{
		return;
	}
	// These titles read a held button too fast to drag: slow the CPU while it is held.
	if(left && 0 == savedFreqMHz)
	{
		// A nonzero savedFreqMHz marks the clock as already slowed. Without that test a repeated
		// call during the same press would save 2 as the normal speed.
		savedFreqMHz = currentFreqMHz;
		currentFreqMHz = 2;
	}
	else if(!left && 0 != savedFreqMHz)
	{
		// Zeroing the saved value after restoring arms the next press.
		currentFreqMHz = savedFreqMHz;
		savedFreqMHz = 0;
	}
}

////////////////////////////////////////////////////////////
// Daikoukaijidai (application ids 14 and 17).

void FMTownsCommon::ApplyDaikoukaijidaiPatches(void)
{
	auto &cpu = GetCpu();
	if(cpu.IsInRealMode())
	{
		return;
	}
	// The patch offsets are relative to the CS and DS in force at the call, so the game's own
	// segments must be loaded by then.
	const auto &cs = cpu.state.CS();
	// Compares byte by byte and stops at the first difference.
	auto bytesMatch = [&](uint32_t offset, const std::vector<unsigned char> &bytes) {
		for(size_t i = 0; i < bytes.size(); ++i)
		{
			if(bytes[i] != cpu.PeekByte(32, cs, offset + (uint32_t)i, memMap))
			{
				return false;
			}
		}
		return true;
	};
	auto write = [&](uint32_t offset, const std::vector<unsigned char> &bytes) {
		for(size_t i = 0; i < bytes.size(); ++i)
		{
			cpu.PokeByte(memMap, 32, cs, offset + (uint32_t)i, bytes[i]);
		}
	};

	static const uint32_t TERMINATOR = 0xFFFFFFFF;
	// Offset, bytes, terminator; a terminator in place of an offset ends the table.
	static const uint32_t consistentWait[] = {
	    0x29630, 0x0F, 0x83, 0x46, 0x01, 0x00, 0x00, TERMINATOR,
	    0x2964B, 0x0F, 0x85, 0x1D, 0x01, 0x00, 0x00, TERMINATOR,
	    0x2971C, 0x74, 0x50, TERMINATOR,
	    0x29746, 0xEB, 0x34, TERMINATOR,
	    0x29760, 0x75, 0x0C, TERMINATOR,
	    0x29755, 0xEB, 0x16, TERMINATOR,
	    0x2976B, 0xEB, 0x01, TERMINATOR,
	    0x2976D, 0x58, TERMINATOR,
	    0x2976E, 0x43, TERMINATOR,
	    0x2976F, 0x80, 0x3D, 0xAD, 0x25, 0x00, 0x00, 0x00, TERMINATOR,
	    0x29776, 0x0F, 0x84, 0xB1, 0xFE, 0xFF, 0xFF, TERMINATOR,
	    0x2977C, 0xFE, 0x05, 0xB1, 0x25, 0x00, 0x00, TERMINATOR,
	    0x29782, 0x6A, 0x08, TERMINATOR,
	    0x29784, 0xE8, 0x5B, 0xC5, 0xFF, 0xFF, TERMINATOR,
	    0x29789, 0x58, TERMINATOR,
	    0x2978A, 0x80, 0x3D, 0xAD, 0x25, 0x00, 0x00, 0x00, TERMINATOR,
	    0x29791, 0x0F, 0x84, 0x28, 0xFE, 0xFF, 0xFF, TERMINATOR,
	    0x29797, 0x90, TERMINATOR,
	    0x29798, 0x90, TERMINATOR,
	    0x29799, 0x90, TERMINATOR,
	    TERMINATOR,
	};

	// A patch is applied only if expect is found at offset. The write may start elsewhere: one
	// entry checks twelve bytes from 48D26H but replaces only the last, at 48D31H.
	struct Patch
	{
		uint32_t offset;
		std::vector<unsigned char> expect;
		uint32_t writeOffset;
		std::vector<unsigned char> bytes; // empty: the record table above
		const char *line;
	};
	// Each patch alters at least one byte of its own signature, so running this again skips those
	// already applied.
	static const Patch patches[] = {
	    {0x488E2, {0xC7, 0x47, 0x07, 0x00, 0x00, 0x00, 0x00}, 0x488E2, {0x8B, 0x7F, 0x07, 0xC6, 0x07, 0xFF, 0x90},
	     "Applied Daikoukaijidai Pointer-Destruction Prevention Patch."},
	    {0x29777,
	     {0x80, 0x3D, 0xAD, 0x25, 0x00, 0x00, 0x00, 0x75, 0x06, 0x43, 0xE9, 0xA7, 0xFE, 0xFF, 0xFF},
	     0,
	     {},
	     "Applied Daikoukaijidai Consistent-Wait Patch."},
	    {0x25CE4,
	     {0x8B, 0x54, 0x24, 0x04, 0x2B, 0xC9, 0x3B, 0xD1, 0x76, 0x10, 0x2B, 0xC0},
	     0x25CE4,
	     {0x8B, 0x44, 0x24, 0x04, 0x23, 0xC0, 0x74, 0x0C, 0xB9, 0x58, 0x1B, 0x00, 0x00,
	      0xE6, 0x6C, 0xE2, 0xFC, 0x48, 0x75, 0xF4, 0x66, 0xB8, 0x58, 0x1B, 0xC3},
	     "Applied Daikoukaijidai No Busy-Wait Patch."},
	    {0x2B244, {0xE8, 0xB7, 0xAA, 0xFF, 0xFF}, 0x2B244, {0x90, 0x90, 0x90, 0x90, 0x90},
	     "Applied Daikoukaijidai load/unload button repeat no-delay patch."},
	    {0x48D26, {0x68, 0xDE, 0x01, 0x00, 0x00, 0x68, 0xB0, 0x00, 0x00, 0x00, 0x6A, 0x22}, 0x48D31, {0x20},
	     "Applied Daikoukaijidai fix corrupted image after final fleet battle."},
	    {0x3183F, {0xE8, 0xE0, 0xFD, 0xFF, 0xFF, 0xE8, 0x73, 0x48, 0xFF, 0xFF}, 0x3183F,
	     {0x90, 0x90, 0x90, 0x90, 0x90}, "Applied Daikoukaijidai fix heap corruption."},
	};
	for(const auto &p : patches)
	{
		if(!bytesMatch(p.offset, p.expect))
		{
			continue;
		}
		// An empty byte list selects the consistentWait records, and writeOffset is then unused.
		if(p.bytes.empty())
		{
			for(size_t i = 0; TERMINATOR != consistentWait[i];)
			{
				// Each record gives its start offset, then bytes for consecutive addresses; the
				// first fills 29630H-29635H. The terminator cannot be mistaken for data because
				// every data value fits in a byte.
				uint32_t offset = consistentWait[i++];
				for(; TERMINATOR != consistentWait[i]; ++i)
				{
					cpu.PokeByte(memMap, 32, cs, offset++, consistentWait[i]);
				}
				// Steps over the record's terminator, leaving i on the next offset or on the
				// terminator that ends the table.
				++i;
			}
		}
		else
		{
			write(p.writeOffset, p.bytes);
		}
		ConsoleOut() << p.line << std::endl;
	}

	// These addresses are cached whether or not any patch matched. Daikoukaijidai14Key reads the
	// dialog positions through them on each key press.
	const uint32_t ds = cpu.state.DS().baseLinearAddr;
	yesNoDialogXAddr = LinearToPhysicalForBios(Add32(ds, 0x1F098));
	yesNoDialogYAddr = LinearToPhysicalForBios(Add32(ds, 0x1F09C));
	calculatorDialogXAddr = LinearToPhysicalForBios(Add32(ds, 0x1F0AC));
	calculatorDialogYAddr = LinearToPhysicalForBios(Add32(ds, 0x1F0B0));
	ConsoleOut() << "Cached YN Dialog Location Addr:" << SignedHex32Text((int32_t)yesNoDialogXAddr) << " "
	          << SignedHex32Text((int32_t)yesNoDialogYAddr) << std::endl;
	ConsoleOut() << "Cached Dentaku Dialog Location Addr:" << SignedHex32Text((int32_t)calculatorDialogXAddr) << " "
	          << SignedHex32Text((int32_t)calculatorDialogYAddr) << std::endl;
	// Help text only; the keys themselves are handled by Daikoukaijidai14Key and its table, so
	// change them together.
	static const char *const shortcuts[] = {
	    "Enabled Shortcut Keys:",
	    "Y/N keys for Yes/No (When Yes/No dialog is open.)",
	    "Numpad Keys for entering number (When Numpad Dialog is open.)",
	    "Numpad* or Q for add 1000",
	    "Numpad/ or A for subtract 1000",
	    "Numpad+ or W for add 100",
	    "Numpad- or S for subtract 100",
	    "Up or E for add 10",
	    "Down or D for subtract 10",
	    "R for add 1",
	    "F for subtract 1",
	    "Enter for decide number (When Numpad Dialog is open.)",
	    "ESC or Break for Right Click (Cancel or Open Navigation Dialog over the ocean)",
	    "F1 to F8 for selecting Navigation Dialog button.",
	    "<- -> change heading (when heading dialog is open)",
	    "Space for deciding heading (when heading dialog is open)",
	};
	for(auto line : shortcuts)
	{
		ConsoleOut() << line << std::endl;
	}
}

// Fills the five addresses DaikoukaijidaiKeyMacro works from. Slots 0 and 2 are summed for the
// window's vertical base, slot 1 is its X, and slots 3 and 4 locate the heading dialog.
void FMTownsCommon::CacheDaikoukaijidaiDialogAddresses(void)
{
	auto &cpu = GetCpu();
	i486DXCommon::LoadedSegment seg;
	cpu.LoadSegmentSelector(seg, 0x14, memMap);
	auto phys = [&](uint32_t offset) { return LinearToPhysicalForBios(Add32(seg.baseLinearAddr, offset)); };
	windowCacheAddr[0] = phys(0xAF80);
	windowCacheAddr[1] = phys(0xC4E8);
	windowCacheAddr[2] = phys(0xC4EC);
	// The dword at F5C0H picks one of a series of 20-byte records: with 2, the addresses come from
	// F600H and F604H. They go out of date when the guest changes the index.
	const uint32_t i = cpu.PeekDword(32, seg, 0xF5C0, memMap);
	windowCacheAddr[3] = phys(Add32(0xF5D8, 20u * i));
	windowCacheAddr[4] = phys(Add32(0xF5DC, 20u * i));
}

namespace
{
// One right-button click as the two macros build it.
void AppendRightClick(InputEventRecorder &log, int x, int y, int32_t downFourth, int32_t upFourth)
{
	// Only appends: the caller clears the log beforehand and starts playback afterwards.
	InputEventRecorder::Event e;
	e.t = InputEventRecorder::CLICK_DELAY_MS;
	e.eventType = InputEventRecorder::EVT_RBUTTONDOWN;
	e.mos_x = x;
	e.mos_y = y;
	e.fourth = downFourth;
	log.AppendEvent(e);
	e.eventType = InputEventRecorder::EVT_RBUTTONUP;
	e.fourth = upFourth;
	log.AppendEvent(e);
}

// The id-14 shortcut keys: which dialog (or the screen) and where inside it.
enum
{
	DLG_SCREEN,
	DLG_YESNO,
	DLG_CALCULATOR,
};
// dx and dy are relative to the dialog's position, or absolute screen coordinates with DLG_SCREEN.
struct DialogClick
{
	unsigned char key;
	unsigned char dialog;
	int dx, dy;
};
// Several keys may share a target, as 11H and 36H do, but a key belongs in one entry only because
// the search ends at the first match.
const DialogClick daikoukai14Keys[] = {
    {0x16, DLG_YESNO, 20, 24},       {0x2F, DLG_YESNO, 50, 24},

    {0x11, DLG_CALCULATOR, 16, 40},  {0x36, DLG_CALCULATOR, 16, 40},  {0x12, DLG_CALCULATOR, 40, 40},
    {0x38, DLG_CALCULATOR, 40, 40},  {0x13, DLG_CALCULATOR, 64, 40},  {0x4D, DLG_CALCULATOR, 64, 40},
    {0x14, DLG_CALCULATOR, 88, 40},

    {0x1E, DLG_CALCULATOR, 16, 72},  {0x37, DLG_CALCULATOR, 16, 72},  {0x1F, DLG_CALCULATOR, 40, 72},
    {0x39, DLG_CALCULATOR, 40, 72},  {0x20, DLG_CALCULATOR, 64, 72},  {0x50, DLG_CALCULATOR, 64, 72},
    {0x21, DLG_CALCULATOR, 88, 72},

    {0x08, DLG_CALCULATOR, 16, 96},  {0x3A, DLG_CALCULATOR, 16, 96},  {0x09, DLG_CALCULATOR, 40, 96},
    {0x3B, DLG_CALCULATOR, 40, 96},  {0x0A, DLG_CALCULATOR, 64, 96},  {0x3C, DLG_CALCULATOR, 64, 96},

    {0x05, DLG_CALCULATOR, 16, 120}, {0x3E, DLG_CALCULATOR, 16, 120}, {0x06, DLG_CALCULATOR, 40, 120},
    {0x3F, DLG_CALCULATOR, 40, 120}, {0x07, DLG_CALCULATOR, 64, 120}, {0x40, DLG_CALCULATOR, 64, 120},

    {0x02, DLG_CALCULATOR, 16, 144}, {0x42, DLG_CALCULATOR, 16, 144}, {0x03, DLG_CALCULATOR, 40, 144},
    {0x43, DLG_CALCULATOR, 40, 144}, {0x04, DLG_CALCULATOR, 64, 144}, {0x44, DLG_CALCULATOR, 64, 144},
    {0x47, DLG_CALCULATOR, 92, 144},

    {0x0B, DLG_CALCULATOR, 16, 168}, {0x46, DLG_CALCULATOR, 16, 168}, {0x1D, DLG_CALCULATOR, 64, 168},
    {0x45, DLG_CALCULATOR, 64, 168},

    {0x4F, DLG_SCREEN, 444, 176},    {0x51, DLG_SCREEN, 474, 176},    {0x35, DLG_SCREEN, 508, 176},
    {0x5D, DLG_SCREEN, 440, 160},    {0x5E, DLG_SCREEN, 496, 160},    {0x5F, DLG_SCREEN, 552, 160},
    {0x60, DLG_SCREEN, 608, 160},    {0x61, DLG_SCREEN, 440, 192},    {0x62, DLG_SCREEN, 496, 192},
    {0x63, DLG_SCREEN, 552, 192},    {0x64, DLG_SCREEN, 608, 192},
};

// Application 17: clicks relative to the game's window positions.  Columns are X plus dx; rows
// are one of four rows below B, or the heading dialog H.
enum
{
	// The first four values index the rows array in DaikoukaijidaiKeyMacro, so they must stay 0 to
	// 3 in this order.
	ROW58,
	ROW82,
	ROW106,
	ROW130,
	ROW_HEADING,
	ROW_SCREEN,
};
// With ROW_SCREEN, dx is an absolute X; in the other rows it is added to a window position.
struct WindowClick
{
	unsigned char key;
	unsigned char row;
	int dx;
	int y; // only for ROW_SCREEN
};
const WindowClick daikoukai17Keys[] = {
    {0x02, ROW106, 19, 0},      {0x42, ROW106, 19, 0},      {0x03, ROW106, 43, 0},      {0x43, ROW106, 43, 0},
    {0x04, ROW106, 67, 0},      {0x44, ROW106, 67, 0},      {0x05, ROW82, 19, 0},       {0x3E, ROW82, 19, 0},
    {0x06, ROW82, 43, 0},       {0x3F, ROW82, 43, 0},       {0x07, ROW82, 67, 0},       {0x40, ROW82, 67, 0},
    {0x08, ROW58, 19, 0},       {0x3A, ROW58, 19, 0},       {0x09, ROW58, 43, 0},       {0x3B, ROW58, 43, 0},
    {0x0A, ROW58, 67, 0},       {0x3C, ROW58, 67, 0},       {0x0B, ROW130, 19, 0},      {0x46, ROW130, 19, 0},
    {0x3D, ROW130, 43, 0},      {0x47, ROW130, 43, 0},      {0x38, ROW130, 67, 0},      {0x0F, ROW82, 115, 0},
    {0x2C, ROW82, 115, 0},      {0x2B, ROW58, 115, 0},      {0x36, ROW58, 92, 0},       {0x37, ROW82, 92, 0},
    {0x39, ROW106, 92, 0},      {0x1D, ROW130, 104, 0},     {0x45, ROW130, 104, 0},     {0x16, ROW_HEADING, 40, 0},
    {0x2F, ROW_HEADING, 100, 0}, {0x5D, ROW_SCREEN, 629, 384}, {0x5E, ROW_SCREEN, 629, 302},
    {0x5F, ROW_SCREEN, 629, 226}, {0x60, ROW_SCREEN, 629, 143},
};
} // namespace

void FMTownsCommon::DaikoukaijidaiKeyMacro(unsigned int keyFlags, unsigned int keyCode)
{
	// Acting on the press alone gives one click sequence per keystroke.
	if(IsRelease(keyFlags))
	{
		return;
	}
	auto &cpu = GetCpu();
	const auto CS = cpu.state.CS().value, DS = cpu.state.DS().value;
	// The lookup needs the game's data segment, so it runs only under these selector values. At
	// other moments the addresses from an earlier key are used.
	if((0x110 == CS || 0x0C == CS) && 0x14 == DS)
	{
		CacheDaikoukaijidaiDialogAddresses();
	}
	const auto &A = windowCacheAddr;
	const uint32_t X = memMap.FetchDword(A[1]);
	const uint32_t B = Add32(memMap.FetchDword(A[2]), memMap.FetchDword(A[0]));
	// Vertical targets follow the window: if B is 200, ROW82 lies at 282.
	const uint32_t rows[4] = {Add32(B, 58), Add32(B, 82), Add32(B, 106), Add32(B, 130)};
	const uint32_t Hx = memMap.FetchDword(A[3]);
	const uint32_t Hy = Add32(Add32(memMap.FetchDword(A[0]), memMap.FetchDword(A[4])), 30);

	auto guestPointer = [&](int &x, int &y) {
		// Without a known pointer position, the middle of a 640 by 480 screen is used.
		if(!GetGuestMousePosition(x, y, tbiosVersion))
		{
			x = 320;
			y = 240;
		}
	};
	auto singleClick = [&](uint32_t x, uint32_t y) {
		// Off-screen targets are ignored before the log is cleared, so running playback continues.
		// The unsigned comparison also rejects positions that wrapped below zero.
		if(x <= 639 && y <= 479)
		{
			eventLog.Clear();
			eventLog.AddClick((int)x, (int)y, 100, 100);
			eventLog.BeginPlayback();
		}
	};

	if(0x01 == keyCode || 0x7C == keyCode)
	{
		int x, y;
		guestPointer(x, y);
		eventLog.Clear();
		AppendRightClick(eventLog, x, y, InputEventRecorder::CLICK_FOURTH, InputEventRecorder::CLICK_FOURTH);
		eventLog.BeginPlayback();
		return;
	}
	// These keys play several clicks as one recording: first at the current pointer, then on
	// dialog buttons, and last at X + 104 in ROW130, the spot keys 1DH and 45H click. Everything
	// is appended before the single BeginPlayback.
	if(0x13 == keyCode || 0x21 == keyCode || 0x23 == keyCode)
	{
		int px, py;
		guestPointer(px, py);
		eventLog.Clear();
		eventLog.AddClick(px, py, 100, 100);
		auto click = [&](uint32_t x, uint32_t y) { eventLog.AddClick((int)x, (int)y, 100, 100); };
		if(0x23 == keyCode)
		{
			click(Add32(X, 115), rows[ROW58]);
			click(Add32(X, 92), rows[ROW82]);
			click(Add32(X, 43), rows[ROW106]);
			click(Add32(X, 43), rows[ROW130]);
		}
		else
		{
			click(Add32(X, 115), 0x13 == keyCode ? rows[ROW82] : rows[ROW58]);
		}
		click(Add32(X, 104), rows[ROW130]);
		eventLog.BeginPlayback();
		return;
	}
	for(const auto &k : daikoukai17Keys)
	{
		if(k.key != keyCode)
		{
			continue;
		}
		if(ROW_SCREEN == k.row)
		{
			singleClick((uint32_t)k.dx, (uint32_t)k.y);
		}
		else if(ROW_HEADING == k.row)
		{
			singleClick(Add32(Hx, (uint32_t)k.dx), Hy);
		}
		else
		{
			// For example, key 02H clicks 19 to the right of X and 106 below B.
			singleClick(Add32(X, (uint32_t)k.dx), rows[k.row]);
		}
		return;
	}
}

////////////////////////////////////////////////////////////
// Key hooks of applications 12, 13, 14 and 17.

namespace
{
// Returns true if a click was started. A key without an entry leaves the log untouched.
bool Daikoukaijidai14Key(FMTownsCommon &towns, unsigned int keyCode)
{
	auto &log = towns.eventLog;
	if(0x01 == keyCode || 0x7C == keyCode)
	{
		log.Clear();
		AppendRightClick(log, 320, 240, 640, 480);
		log.BeginPlayback();
		return true;
	}
	for(const auto &k : daikoukai14Keys)
	{
		if(k.key != keyCode)
		{
			continue;
		}
		int x = k.dx, y = k.dy;
		if(DLG_SCREEN != k.dialog)
		{
			const uint32_t XA = (DLG_YESNO == k.dialog ? towns.yesNoDialogXAddr : towns.calculatorDialogXAddr);
			const uint32_t YA = (DLG_YESNO == k.dialog ? towns.yesNoDialogYAddr : towns.calculatorDialogYAddr);
			// Zero stands for an address not cached yet; reading through it would place the click
			// by unrelated memory.
			if(0 == XA || 0 == YA)
			{
				return false;
			}
			// X is rounded down to a multiple of 8 before the offset is added: 263 becomes 256,
			// and dx 20 gives 276. Y is used unrounded.
			x = (int)((towns.memMap.FetchDword(XA) & ~7u) + (uint32_t)k.dx);
			y = (int)(towns.memMap.FetchDword(YA) + (uint32_t)k.dy);
		}
		log.Clear();
		log.AppendLeftClick(x, y);
		log.BeginPlayback();
		return true;
	}
	return false;
}

// Applications 12 and 13: a menu title whose choices are clicked at fixed places.
bool MenuTitleKey(FMTownsCommon &towns, unsigned int keyFlags, unsigned int &keyCode)
{
	// Translated ahead of the release test, so press and release reach the guest as the same key.
	if(0x5D <= keyCode && keyCode <= 0x60)
	{
		keyCode -= 0x5B; // F1-F4 become 1-4
		return false;
	}
	if(IsRelease(keyFlags))
	{
		return false;
	}
	auto &log = towns.eventLog;
	if(0x01 == keyCode)
	{
		log.Stop();
		return true;
	}
	if(0x11 <= keyCode && keyCode <= 0x16)
	{
		// Only remembers the row; the click comes with the next key that uses row56.
		towns.menuSelectedRow = keyCode - 0x11;
		return true;
	}
	const int d = (12 == towns.applicationId ? 8 : 0);
	// Rows are 14 pixels apart: row 2 gives 269. Values above 5 are held at 5, giving 311 at most.
	const int s = 241 + 14 * (int)std::min<uint32_t>(towns.menuSelectedRow, 5);
	struct XY
	{
		int x, y;
	};
	std::vector<XY> clicks;
	const XY sel = {s, d + 56}, go = {280, d + 67};
	// Builds one complete choice: the remembered row, the given columns, then the confirming spot.
	// For id 13 with row 0, key 18H clicks (241,56), (255,56) and (280,67).
	auto row56 = [&](std::initializer_list<int> xs) {
		clicks.push_back(sel);
		for(int x : xs)
		{
			clicks.push_back({x, d + 56});
		}
		clicks.push_back(go);
	};
	bool typeThirteen = false;
	switch(keyCode)
	{
	case 0x02:
		clicks = {{239, d + 46}};
		break;
	case 0x03:
		clicks = {{239, d + 46}, {285, d + 46}};
		break;
	case 0x04:
		clicks = {{313, d + 46}, {266, d + 46}};
		break;
	case 0x05:
		clicks = {{313, d + 46}};
		break;
	case 0x18:
		row56({255});
		break;
	case 0x19:
		row56({283});
		break;
	case 0x1A:
		row56({255, 297});
		break;
	case 0x1D:
		// Four rounds of five clicks, 20 in all, each opening with a different spot on the upper
		// line.
		for(int x : {239, 285, 313, 266})
		{
			clicks.push_back({x, d + 46});
			row56({283, 283});
		}
		break;
	case 0x1F:
		row56({283, 297, 283});
		break;
	case 0x20:
		row56({241, 283});
		break;
	case 0x21:
		row56({283, 283});
		break;
	case 0x26:
		row56({269, 283, 297});
		break;
	case 0x2D:
		row56({269, 255, 297});
		break;
	case 0x2E:
		row56({269, 269, 297});
		break;
	case 0x30:
		row56({241});
		break;
	case 0x10:
		clicks = {{246, d + 89}, {246, d + 89}, {260, d + 89}, {260, d + 88},
		          {290, d + 89}, {290, d + 88}, {302, d + 89}, {302, d + 88}};
		typeThirteen = true;
		break;
	case 0x35:
		clicks = {{246, d + 89}, {246, d + 89}, {260, d + 89}, {260, d + 88}};
		typeThirteen = true;
		break;
	default:
		// Leaves before the log is cleared, so an unrelated key does not disturb running playback
		// and still reaches the guest.
		return false;
	}
	log.Clear();
	for(const auto &c : clicks)
	{
		log.AppendClick(c.x, c.y);
	}
	// The extra event follows the clicks, and only keys 10H and 35H with SHIFT held add it.
	if(typeThirteen && 0 != (keyFlags & TownsKeyboard::KEYFLAG_SHIFT))
	{
		InputEventRecorder::Event e;
		e.t = InputEventRecorder::CLICK_DELAY_MS;
		e.eventType = 13;
		log.AppendEvent(e);
	}
	log.BeginPlayback();
	return true;
}
} // namespace

// True means the key was consumed here, false that it goes on to the guest. Both arguments are
// references so that a hook can replace the key, as MenuTitleKey does for F1-F4.
bool FMTownsCommon::ApplicationKeyHook(unsigned int &keyFlags, unsigned int &keyCode)
{
	switch(applicationId)
	{
	case 12:
	case 13:
		return MenuTitleKey(*this, keyFlags, keyCode);
	case 14:
		if(!IsRelease(keyFlags))
		{
			Daikoukaijidai14Key(*this, keyCode);
		}
		return false; // the key is queued as well
	case 17:
		// Once the TBIOS version is known, all keys are consumed, releases and keys without a
		// macro included. The macro needs that version to read the mouse position.
		if(TBIOS_UNKNOWN != tbiosVersion)
		{
			DaikoukaijidaiKeyMacro(keyFlags, keyCode);
			return true;
		}
		return false;
	default:
		return false;
	}
}
