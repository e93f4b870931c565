// The per-application adaptations: variables found when the guest sets its screen mode, code
// patches, the pointer read by application id, and keys turned into click lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/InputMachine.h"
#include "devices/TownsKeyboard.h"

namespace
{
// Each test sets an application id on a fresh machine, places code bytes or variables in guest
// RAM, then triggers the adaptation by a guest run, a direct call or a key press, and checks
// addresses, patched bytes, console text or the built click list. These three cells are the link
// with the guest: PAGING and HOLE are written before it starts, and DONE is polled until it reads
// 1.
constexpr uint32_t PAGING = 0x20000, HOLE = 0x20004, DONE = 0x20008;
constexpr uint32_t SEG14 = 0x100000; // base of selectors 0Ch and 14h in the guest's LDT

struct AppGuest : public InputMachine
{
	std::string output;

	// The low word goes first, so 0100FF02h puts FF02h at addr and 0100h at addr + 2, the order in
	// which Dword() joins them again.
	void PutDword(uint32_t addr, uint32_t value)
	{
		PutWord(addr, value & 0xFFFF);
		PutWord(addr + 2, value >> 16);
	}
	uint32_t Dword(uint32_t addr) { return Word(addr) | (Word(addr + 2) << 16); }
	// The copy has no bounds check: addr plus the size of bytes must stay inside RAM.
	void PutBytes(uint32_t addr, const std::vector<unsigned char> &bytes)
	{
		std::copy(bytes.begin(), bytes.end(), RAM().begin() + addr);
	}
	bool BytesAt(uint32_t addr, const std::vector<unsigned char> &bytes)
	{
		return 0 == std::memcmp(RAM().data() + addr, bytes.data(), bytes.size());
	}
	// Runs the guest that writes HST twice; its output is kept in `output`.
	bool RunHstGuest(bool paging, uint32_t hole = 0)
	{
		PutDword(PAGING, paging ? 1 : 0);
		PutDword(HOLE, hole);
		testing::internal::CaptureStdout();
		// A failed load skips the run through the short circuit, yet the capture below is still
		// closed, so a failure cannot leave stdout redirected for the next test.
		const bool done = Load("dev_app_hst", 0x1000) && RunUntil([&] { return 1 == Dword(DONE); }, 5);
		output = testing::internal::GetCapturedStdout();
		return done;
	}
	// Google Test allows one stdout capture at a time, so f must not call RunHstGuest() or
	// Capture() itself.
	std::string Capture(const std::function<void()> &f)
	{
		testing::internal::CaptureStdout();
		f();
		return testing::internal::GetCapturedStdout();
	}
	// The recorder's list as (type, x, y, time, fourth) rows.
	std::vector<std::vector<int64_t>> Events(void)
	{
		std::vector<std::vector<int64_t>> rows;
		for(const auto &e : towns->eventLog.events)
		{
			rows.push_back({e.eventType, e.mos_x, e.mos_y, e.t, e.fourth});
		}
		return rows;
	}
	// Clicks as (x, y) of their button-down events.
	std::vector<std::pair<int, int>> Clicks(void)
	{
		std::vector<std::pair<int, int>> xy;
		for(const auto &e : towns->eventLog.events)
		{
			// Counting only the press gives one entry per click. Events of other types, such as
			// the 2 and 3 built by key 01h, are left out, so tests of those use Events().
			if(InputEventRecorder::EVT_LBUTTONDOWN == e.eventType)
			{
				xy.push_back({e.mos_x, e.mos_y});
			}
		}
		return xy;
	}
	// Feeds the keyboard directly, without a guest. A release is passed as PRESS and RELEASE
	// together, which queues flag byte B0h where a plain press queues A0h.
	void Press(unsigned int key, unsigned int flags = TownsKeyboard::KEYFLAG_PRESS)
	{
		towns->keyboard.PushKeyCode(flags, key);
	}
	// Copies the valid part of the FIFO without consuming it. Each queued key takes two bytes,
	// flags and then code, so sizes grow in steps of 2.
	std::vector<uint8_t> Queued(void)
	{
		const auto &k = towns->keyboard;
		return std::vector<uint8_t>(k.fifo.begin(), k.fifo.begin() + k.fifoLength);
	}
};

// Pads to eight upper-case digits as the machine's messages do: SEG14 + 6EEDCh becomes "0016EEDC".
std::string Hex8(uint32_t v)
{
	char buf[16];
	std::snprintf(buf, sizeof(buf), "%08X", v);
	return buf;
}
} // namespace

TEST_F(AppGuest, ScreenModeWriteFindsEachTitlesVariables)
{
	const std::string hst = "Write to CRTC-HST register.\n";
	struct Var
	{
		// Index into appGuestAddresses; the order of the vars list is the order of the printed
		// lines, not of the slots.
		unsigned int slot;
		uint32_t addr;
		const char *label;
	};
	struct Case
	{
		uint32_t id;
		bool paging;
		// When not 0, an address in a page that is left out of the mapping. SEG14 + 9000h covers
		// both 9122h and 9124h of application 4, so both are reported and stored as 0.
		uint32_t hole;
		const char *heading;
		std::vector<Var> vars;
	};
	const char *px = "  MousePointerX Physical Base=", *py = "  MousePointerY Physical Base=";
	const Case cases[] = {
	    {0, true, 0, nullptr, {}},
	    {1, true, 0, nullptr,
	     {{0, SEG14 + 0x6EEDC, px},
	      {1, SEG14 + 0x6EEDE, py},
	      {2, SEG14 + 0x6EF30, "  StickX Physical Base       ="},
	      {3, SEG14 + 0x6EF34, "  StickY Physical Base       ="},
	      {7, SEG14 + 0x66EF1, "  Set-Speed Physical Addr    ="},
	      {8, SEG14 + 0x651BC, "  Max-Speed Physical Addr    ="}}},
	    {2, false, 0, nullptr,
	     {{0, SEG14 + 0x4B060, px},
	      {1, SEG14 + 0x4B064, py},
	      {7, SEG14 + 0x2C46, "  Set-Speed Physical Addr    ="},
	      {8, SEG14 + 0x3C53, "  Max-Speed Physical Addr    ="},
	      {6, SEG14 + 0x3CC, "  Event Queue Base Physical Base="}}},
	    {4, true, 0, nullptr, {{0, SEG14 + 0x9122, px}, {1, SEG14 + 0x9124, py}}},
	    {4, true, SEG14 + 0x9000, nullptr, {{0, 0, px}, {1, 0, py}}}, // page not present
	    {5, false, 0, nullptr, {{0, 0x180000 + 0x2DFE, px}, {1, 0x180000 + 0x2E00, py}}},
	    {6, true, 0, nullptr, {{0, 0x200000 + 0x15E6C, px}, {1, 0x200000 + 0x15E6E, py}}},
	    {8, true, 0, nullptr, {{0, SEG14 + 0x55CDC, px}, {1, SEG14 + 0x55CDE, py}}},
	    {9, false, 0, nullptr, {{0, SEG14 + 0x5E420, px}, {1, SEG14 + 0x5E422, py}}},
	    {15, true, 0, nullptr, {{0, SEG14 + 0x20794, px}, {1, SEG14 + 0x20798, py}}},
	    {19, true, 0, "  Rocket Ranger Pointers\n",
	     {{2, SEG14 + 0x1861A, "  Speed During Takeoff "},
	      {3, SEG14 + 0x18625, "  Necessary Speed for Takeoff "},
	      {4, SEG14 + 0x37943, "  Cyclic Counter during Takeoff "},
	      {5, SEG14 + 0xE09A9, "  Current Location "}}},
	    {3, true, 0, nullptr, {}}, // not a title of the table
	};
	for(const auto &c : cases)
	{
		// A new machine for each case, since addresses found for one title would otherwise remain
		// in slots that the next one expects to be 0.
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		towns->ResetDevice();
		// The id must be set before the guest runs, because the search happens inside its HST
		// writes.
		towns->applicationId = c.id;
		// Without paging the addresses still come through the tables at CR3, which map identically.
		ASSERT_TRUE(RunHstGuest(c.paging, c.hole)) << c.id;
		std::string lines = hst + (c.heading ? c.heading : "");
		// Slots without a Var stay 0 here, so the comparison below also catches an address stored
		// in the wrong slot.
		std::array<uint32_t, 9> expect = {};
		for(const auto &v : c.vars)
		{
			lines += std::string(v.label) + Hex8(v.addr) + "\n";
			expect[v.slot] = v.addr;
		}
		if(c.vars.empty())
		{
			lines = hst;
		}
		// The guest writes HST twice and the search reports on both writes, hence the doubled
		// text.
		EXPECT_EQ(lines + lines, output) << c.id;
		EXPECT_EQ(expect, towns->appGuestAddresses) << c.id;
		// Validity depends on the title being known, not on the pages: the case with the missing
		// page still expects 1 although both addresses are 0.
		EXPECT_EQ(c.vars.empty() ? 0 : 1, towns->appAddressesValid) << c.id;
	}
}

TEST_F(AppGuest, PointerNamedByExpressions)
{
	towns->applicationId = 1;
	towns->pointerByExpression = true;
	towns->pointerMode = 3;
	// The number is read as hexadecimal, giving 30000h; the Y expression below also needs the sum
	// worked out to reach 30002h.
	towns->pointerXExpression = "PHYS:30000";
	towns->pointerYExpression = "PHYS:30000+2";
	PutWord(0x30000, 123);
	PutWord(0x30002, 45);
	// The expressions replace the title's own discovery, and the pointer is read through them.
	EXPECT_EQ("", Capture([&] { towns->OnCRTCHSTRegisterWrite(); }));
	EXPECT_EQ(0x30000u, towns->appGuestAddresses[0]);
	EXPECT_EQ(0x30002u, towns->appGuestAddresses[1]);
	// Start values that differ from the expected 123 and 45, so a call that returns true without
	// storing anything fails.
	int x = 0, y = 0;
	ASSERT_TRUE(towns->GetGuestMousePosition(x, y, 0));
	EXPECT_EQ(123, x);
	EXPECT_EQ(45, y);
}

TEST_F(AppGuest, RealModeChangesNothing)
{
	towns->applicationId = 1;
	// A marker value: it tells a slot left alone from one that was cleared or searched again.
	towns->appGuestAddresses[0] = 0x1234;
	EXPECT_EQ("Write to CRTC-HST register.\n", Capture([&] { towns->OnCRTCHSTRegisterWrite(); }));
	EXPECT_EQ(0x1234u, towns->appGuestAddresses[0]);
	EXPECT_EQ(0u, towns->appGuestAddresses[1]);
}

TEST_F(AppGuest, CodePatchesAppliedOnceAndOnlyOnMatchingBytes)
{
	// Application 2: the turret patch, once.
	towns->applicationId = 2;
	// The last two bytes, 75 6E, are a JNZ with its displacement. The patch zeroes the
	// displacement at 8F634h + 5 = 8F639h, so execution goes on to the next instruction whether or
	// not the jump is taken.
	PutBytes(SEG14 + 0x8F634, {0x74, 0x72, 0x22, 0xC0, 0x75, 0x6E});
	ASSERT_TRUE(RunHstGuest(true));
	EXPECT_EQ(0x00, RAM()[SEG14 + 0x8F639]);
	size_t count = 0;
	// Stepping at by one past each hit keeps find() from returning the same match forever. Two HST
	// writes with a count of 1 show that the second does not patch again.
	for(size_t at = 0; std::string::npos != (at = output.find("Allow turret X and Y move simultaneously.", at)); ++at)
	{
		++count;
	}
	EXPECT_EQ(1u, count);
	// A play command on the CD drops the title's found variables.
	towns->OnCDROMCommandHook();
	EXPECT_EQ(0, towns->appAddressesValid);

	// Application 16: three versions told apart by their code bytes; none of them: untouched.
	struct Version
	{
		uint32_t code;
		std::vector<unsigned char> bytes;
		// Null marks the bytes that match no version.
		const char *name;
		// The low 16 bits are the operand in bytes, low byte first: 44 2F gives 2F44h, and 82F44h
		// is expected. The selector's base is added in the check.
		uint32_t variable;
	};
	const Version versions[] = {
	    {0xEEEA, {0x66, 0xA3, 0x44, 0x2F}, "Afterburner II Ver. 1.01", 0x82F44},
	    {0xEF4E, {0x66, 0xA3, 0xA8, 0x2F}, "Afterburner II Ver. 1.02", 0x82FA8},
	    {0xF6F6, {0x66, 0xA3, 0xE4, 0x5D}, "Afterburner II Ver. 1.03", 0x85DE4},
	    {0xF6F6, {0x66, 0xA3, 0xE4, 0x5E}, nullptr, 0},
	};
	for(const auto &v : versions)
	{
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		towns->ResetDevice();
		towns->applicationId = 16;
		// A marker in the slot that a recognised version overwrites; the unmatched case must keep
		// it.
		towns->appGuestAddresses[4] = 0xABCD;
		PutBytes(SEG14 + v.code, v.bytes);
		// These two bytes end the six-byte instruction. They are the same for all versions and
		// play no part in the match, but the patch must turn them into NOPs (90h) as well.
		PutBytes(SEG14 + v.code + 4, {0x11, 0x22});
		ASSERT_TRUE(RunHstGuest(true));
		const std::string hst = "Write to CRTC-HST register.\n";
		if(nullptr != v.name)
		{
			// The name appears between the two HST lines, so it is printed on the first write
			// only.
			EXPECT_EQ(hst + v.name + "\n" + hst, output);
			EXPECT_TRUE(BytesAt(SEG14 + v.code, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90})) << v.name;
			EXPECT_EQ(0x100000 + v.variable, towns->appGuestAddresses[4]);
		}
		else
		{
			EXPECT_EQ(hst + hst, output);
			EXPECT_TRUE(BytesAt(SEG14 + v.code, {0x66, 0xA3, 0xE4, 0x5E, 0x11, 0x22}));
			EXPECT_EQ(0xABCDu, towns->appGuestAddresses[4]);
		}
	}
}

TEST_F(AppGuest, DaikoukaijidaiPatchesAtMouseBiosStart)
{
	// The id stays set through both halves of the test, so the processor mode is what separates
	// the silent first call from the second.
	towns->applicationId = 14;
	// Real mode: nothing.
	EXPECT_EQ("", Capture([&] { towns->ApplyDaikoukaijidaiPatches(); }));

	// The guest leaves the CPU in protected mode with flat CS and DS over identity paging.
	ASSERT_TRUE(RunHstGuest(true));
	PutBytes(0x488E2, {0x8B, 0x7F, 0x07, 0xC6, 0x07, 0xFF, 0x90}); // already patched
	PutBytes(0x29777, {0x80, 0x3D, 0xAD, 0x25, 0x00, 0x00, 0x00, 0x75, 0x06, 0x43, 0xE9, 0xA7, 0xFE, 0xFF, 0xFF});
	// E8 starts a five-byte near call. It is replaced by five NOPs, so the code after it keeps its
	// address.
	PutBytes(0x2B244, {0xE8, 0xB7, 0xAA, 0xFF, 0xFF});
	// Only the last byte changes: the operand of 6A 22 lies at 48D26h + 11 = 48D31h and becomes
	// 20h.
	PutBytes(0x48D26, {0x68, 0xDE, 0x01, 0x00, 0x00, 0x68, 0xB0, 0x00, 0x00, 0x00, 0x6A, 0x22});
	const auto out = Capture([&] { towns->ApplyDaikoukaijidaiPatches(); });
	// No message may appear for places whose bytes are already patched or do not match.
	EXPECT_EQ(std::string::npos, out.find("Pointer-Destruction"));
	EXPECT_EQ(std::string::npos, out.find("No Busy-Wait"));
	EXPECT_EQ(std::string::npos, out.find("heap corruption"));
	// Comparing the position with 0 also checks that nothing is printed before these lines and
	// that their order holds.
	EXPECT_EQ(0u, out.find("Applied Daikoukaijidai Consistent-Wait Patch.\n"
	                       "Applied Daikoukaijidai load/unload button repeat no-delay patch.\n"
	                       "Applied Daikoukaijidai fix corrupted image after final fleet battle.\n"
	                       "Cached YN Dialog Location Addr:"))
	    << out;
	EXPECT_NE(std::string::npos, out.find("Enabled Shortcut Keys:\n"));
	EXPECT_NE(std::string::npos, out.find("Space for deciding heading (when heading dialog is open)\n"));
	// The record list: first, middle and last records.
	EXPECT_TRUE(BytesAt(0x29630, {0x0F, 0x83, 0x46, 0x01, 0x00, 0x00}));
	EXPECT_TRUE(BytesAt(0x2976D, {0x58, 0x43, 0x80, 0x3D, 0xAD, 0x25, 0x00, 0x00, 0x00, 0x0F, 0x84, 0xB1, 0xFE,
	                              0xFF, 0xFF, 0xFE, 0x05, 0xB1, 0x25, 0x00, 0x00, 0x6A, 0x08}));
	EXPECT_TRUE(BytesAt(0x29797, {0x90, 0x90, 0x90}));
	EXPECT_TRUE(BytesAt(0x2B244, {0x90, 0x90, 0x90, 0x90, 0x90}));
	EXPECT_EQ(0x20, RAM()[0x48D31]);
	// The dialog positions are taken from DS (flat here).
	EXPECT_EQ(0x1F098u, towns->yesNoDialogXAddr);
	EXPECT_EQ(0x1F09Cu, towns->yesNoDialogYAddr);
	EXPECT_EQ(0x1F0ACu, towns->calculatorDialogXAddr);
	EXPECT_EQ(0x1F0B0u, towns->calculatorDialogYAddr);
}

TEST_F(AppGuest, PointerReadByApplicationKeepsTheBreakFlag)
{
	const uint32_t X = 0x30000, Y = 0x30004, Q = 0x40000;
	towns->appGuestAddresses[0] = X;
	towns->appGuestAddresses[1] = Y;
	towns->appGuestAddresses[6] = Q;
	// Read unsigned this is 65520, as applications 1 and 8 expect; application 2 takes it as -16
	// before adding its queue.
	PutWord(X, 0xFFF0);
	PutWord(Y, 20);
	// Application 2's queue: a count above 100 is capped; the offset wraps at 792.
	PutWord(Q + 808, 150);
	// 972 is subtracted from the stored offset, so reading starts at entry 784 and goes on to 792,
	// 0, 8 and so on. The cap of 100 visits each eight-byte entry once; with 150 the first ones
	// would count twice.
	PutDword(Q + 800, 972 + 784);
	// Top byte 01h marks a motion; the two low bytes are signed and subtracted, y in bits 0-7 and
	// x in bits 8-15. In all x = -16 + 1 - 1 + 5 = -11 and y = 20 - 2 = 18.
	PutDword(Q + 784, 0x0100FF02); // x +1, y -2
	PutDword(Q + 792, 0x01000100); // x -1
	PutDword(Q + 0, 0x02FFFFFF);   // not a motion
	PutDword(Q + 8, 0x0100FB00);   // x +5
	// Application 7's marker at the sixth place.
	const uint32_t p = 0x24452 + 16 * 5;
	// The marker is this pair of dwords, and the pointer is found relative to it: X at p - 462h
	// and Y two bytes later.
	PutDword(p - 4, 0x000B0E8B);
	PutDword(p, 0x0095E8FA);
	PutWord(p - 0x462, 77);
	PutWord(p - 0x460, 88);
	PutWord(0x340E6, 310);
	PutWord(0x340E8, 210);
	struct Case
	{
		uint32_t id;
		bool found;
		int x, y;
	};
	// Application 6 halves X, and application 8 turns Y around and doubles it: 399 - 2 x 20 = 359.
	// Application 10 uses fixed addresses, and 11 and 0 find nothing although slots 0 and 1 are
	// filled.
	const Case cases[] = {
	    {1, true, 0xFFF0, 20}, {2, true, -11, 18}, {6, true, 0xFFF0 / 2, 20}, {7, true, 77, 88},
	    {8, true, 0xFFF0, 399 - 40}, {10, true, 310, 210}, {11, false, 0, 0}, {0, false, 0, 0},
	};
	// Both values are tried because the lookup must neither set nor clear a break request that was
	// there before.
	for(bool breakFlag : {false, true})
	{
		for(const auto &c : cases)
		{
			towns->applicationId = c.id;
			towns->SetDebugBreakFlag(breakFlag);
			int x = 0, y = 0;
			EXPECT_EQ(c.found, towns->GetGuestMousePosition(x, y, 0)) << c.id;
			if(c.found)
			{
				EXPECT_EQ(c.x, x) << c.id;
				EXPECT_EQ(c.y, y) << c.id;
			}
			EXPECT_EQ(breakFlag, towns->DebugBreakRequested()) << c.id;
		}
	}
	// A queue offset below 972 wraps below the queue, then starts over at 0.
	towns->applicationId = 2;
	PutWord(Q + 808, 1);
	PutDword(Q + 800, 0);
	// 0 - 972 is negative, so the single entry is taken from below Q: x = -16 + 2 = -14, and y
	// keeps its 20.
	PutDword(Q - 972, 0x0100FE00); // x +2
	int x = 0, y = 0;
	ASSERT_TRUE(towns->GetGuestMousePosition(x, y, 0));
	EXPECT_EQ(-14, x);
	EXPECT_EQ(20, y);
	// Application 7 without its marker finds nothing.
	PutDword(p, 0);
	towns->applicationId = 7;
	EXPECT_FALSE(towns->GetGuestMousePosition(x, y, 0));
}

TEST_F(AppGuest, PadOfApplication19DuringTakeoff)
{
	// Slot 4 is where the search for application 19 puts its takeoff counter; no guest runs here,
	// so it is filled by hand.
	towns->appGuestAddresses[4] = 0x30000;
	// Left and right are held together, with neither trigger pressed. A pressed trigger reads as
	// 0, so bits 4-5 are normally 30h and a result of 00h comes from the adaptation.
	towns->SetGamePadState(0, false, false, true, true, false, false, true, false, false);
	struct Case
	{
		uint32_t id;
		unsigned char counter;
		unsigned int buttons; // bits 4-5 of 4D0h
	};
	for(auto c : {Case{19, 23, 0x00}, Case{19, 5, 0x00}, Case{19, 6, 0x30}, Case{0, 23, 0x30}})
	{
		towns->applicationId = c.id;
		RAM()[0x30000] = c.counter;
		EXPECT_EQ(c.buttons, towns->io.ReadPortByte(0x4D0) & 0x30) << c.id << " " << (int)c.counter;
	}
}

TEST_F(AppGuest, LeftButtonSlowsTheCpuForTwoTitles)
{
	// Id 0 is the control: its clock must stay at 40 MHz.
	for(uint32_t id : {3u, 14u, 0u})
	{
		towns->applicationId = id;
		towns->currentFreqMHz = 40;
		towns->SetMouseButtons(true, false);
		EXPECT_EQ(0 == id ? 40u : 2u, towns->currentFreqMHz) << id;
		// A repeated press must not save the slowed 2 MHz as the speed to return to, or the
		// release would leave the machine slow.
		towns->SetMouseButtons(true, false);
		towns->SetMouseButtons(false, false);
		EXPECT_EQ(40u, towns->currentFreqMHz) << id;
	}
}

TEST_F(AppGuest, Daikoukaijidai14KeysClickDialogsAndStillQueue)
{
	towns->applicationId = 14;
	// Calculator position unknown: no click, the key reaches the FIFO.
	Press(0x11);
	EXPECT_TRUE(Events().empty());
	EXPECT_EQ((std::vector<uint8_t>{0xA0, 0x11}), Queued());

	towns->calculatorDialogXAddr = 0x30000;
	towns->calculatorDialogYAddr = 0x30004;
	towns->yesNoDialogXAddr = 0x30008;
	towns->yesNoDialogYAddr = 0x3000C;
	PutDword(0x30000, 203); // rounded down to 200
	// Clicks are offsets from the rounded corner: key 11h gives 200 + 16 = 216 and 100 + 40 = 140.
	// For the yes/no dialog 17 becomes 16, so key 2Fh lands on 16 + 50 = 66.
	PutDword(0x30004, 100);
	PutDword(0x30008, 17);
	PutDword(0x3000C, 30);
	struct Case
	{
		unsigned int key;
		int x, y;
	};
	for(auto c : {Case{0x11, 216, 140}, Case{0x4D, 264, 140}, Case{0x47, 292, 244}, Case{0x45, 264, 268},
	              Case{0x2F, 66, 54}, Case{0x16, 36, 54}, Case{0x35, 508, 176}, Case{0x64, 608, 192}})
	{
		Press(c.key);
		// Exactly two rows without a Clear() in the loop show that each key replaces the previous
		// list.
		EXPECT_EQ((std::vector<std::vector<int64_t>>{{0, c.x, c.y, 0, 2}, {1, c.x, c.y, 75, 2}}), Events())
		    << c.key;
		EXPECT_EQ(InputEventRecorder::STATE_PLAYING, towns->eventLog.state);
		const auto queued = Queued();
		// The queue keeps growing over the loop, so only its last two bytes are compared; the
		// min() avoids stepping before the start if it is shorter.
		EXPECT_EQ((std::vector<uint8_t>{0xA0, (uint8_t)c.key}),
		          std::vector<uint8_t>(queued.end() - std::min<size_t>(2, queued.size()), queued.end()));
	}
	Press(0x01);
	EXPECT_EQ((std::vector<std::vector<int64_t>>{{2, 320, 240, 0, 640}, {3, 320, 240, 75, 480}}), Events());
	// Releases and other keys build nothing.
	towns->eventLog.Clear();
	Press(0x11, TownsKeyboard::KEYFLAG_PRESS | TownsKeyboard::KEYFLAG_RELEASE);
	Press(0x2A);
	EXPECT_TRUE(Events().empty());
}

TEST_F(AppGuest, Daikoukaijidai17KeysBecomeClicksAndNeverQueue)
{
	towns->applicationId = 17;
	// Without a TBIOS the keys queue as usual.
	Press(0x02);
	EXPECT_EQ(2u, Queued().size());
	towns->tbiosVersion = TBIOS_V31L31_91;

	// The run leaves protected mode and the guest's selectors in place, which the address lookup
	// below needs.
	ASSERT_TRUE(RunHstGuest(true));
	const uint32_t A1 = SEG14 + 0xAF80, A2 = SEG14 + 0xC4E8, A3 = SEG14 + 0xC4EC;
	PutDword(A1, 100);
	PutDword(A2, 300); // X
	PutDword(A3, 50);  // B = 150
	// The window index times 20 overflows 32 bits: 20 x 0CCCCCCDh = 1_00000004h.
	PutDword(SEG14 + 0xF5C0, 0x0CCCCCCD);
	// The wrapped product 4 puts x at F5DCh and y at F5E0h, four bytes past where index 0 would
	// lead.
	PutDword(SEG14 + 0xF5DC, 400); // heading x
	PutDword(SEG14 + 0xF5E0, 20);  // heading y = 100 + 20 + 30
	// The window index has to be in memory by now, as the cached addresses depend on it.
	towns->CacheDaikoukaijidaiDialogAddresses();
	EXPECT_EQ(SEG14 + 0xF5DC, towns->windowCacheAddr[3]);
	EXPECT_EQ(SEG14 + 0xF5E0, towns->windowCacheAddr[4]);

	// Holds the key pressed before the TBIOS version was set; from here on the queue must not
	// change.
	const auto queuedBefore = Queued();
	struct Case
	{
		unsigned int key;
		std::vector<std::pair<int, int>> clicks;
	};
	const Case cases[] = {
	    {0x02, {{319, 256}}},
	    {0x3C, {{367, 208}}},
	    {0x38, {{367, 280}}},
	    {0x2B, {{415, 208}}},
	    {0x39, {{392, 256}}},
	    {0x16, {{440, 150}}},
	    {0x2F, {{500, 150}}},
	    {0x60, {{629, 143}}},
	    {0x13, {{320, 240}, {415, 232}, {404, 280}}},
	    {0x23, {{320, 240}, {415, 208}, {392, 232}, {343, 256}, {343, 280}, {404, 280}}},
	    {0x2A, {}},
	};
	for(const auto &c : cases)
	{
		// Needed for the key with no clicks, which would otherwise show the list of the key before
		// it.
		towns->eventLog.Clear();
		Press(c.key);
		EXPECT_EQ(c.clicks, Clicks()) << c.key;
		Press(c.key, TownsKeyboard::KEYFLAG_PRESS | TownsKeyboard::KEYFLAG_RELEASE);
	}
	// Clicks of a list follow each other 100 ms apart.
	EXPECT_EQ(queuedBefore, Queued());
	towns->eventLog.Clear();
	Press(0x13);
	std::vector<int64_t> times;
	for(const auto &e : towns->eventLog.events)
	{
		times.push_back(e.t);
	}
	// Three clicks give six events: down at 0, up at 100, the next down at 200.
	EXPECT_EQ((std::vector<int64_t>{0, 100, 200, 300, 400, 500}), times);

	// A single click off the 640x480 screen builds nothing.
	PutDword(A2, 630);
	towns->eventLog.Clear();
	Press(0x0A);
	EXPECT_TRUE(Events().empty());
	Press(0x01);
	EXPECT_EQ((std::vector<std::vector<int64_t>>{{2, 320, 240, 0, 2}, {3, 320, 240, 75, 2}}), Events());
	EXPECT_EQ(queuedBefore, Queued());
}

TEST_F(AppGuest, MenuTitleKeysForApplications12And13)
{
	using Clicks_t = std::vector<std::pair<int, int>>;
	for(uint32_t id : {12u, 13u})
	{
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		towns->ResetDevice();
		towns->applicationId = id;
		// Title 12 has the same layout as 13, moved down by 8 pixels.
		const int d = (12 == id ? 8 : 0);

		Press(0x03);
		EXPECT_EQ((Clicks_t{{239, d + 46}, {285, d + 46}}), Clicks());
		EXPECT_TRUE(Queued().empty());
		// These clicks carry 0 in their fourth field, unlike the 2 of the keys of applications 14
		// and 17.
		EXPECT_EQ(0, towns->eventLog.events.front().fourth);

		// F2 is the key 2 for the guest, and builds nothing.
		towns->eventLog.Clear();
		Press(0x5E);
		Press(0x5E, TownsKeyboard::KEYFLAG_PRESS | TownsKeyboard::KEYFLAG_RELEASE);
		EXPECT_TRUE(Clicks().empty());
		EXPECT_EQ((std::vector<uint8_t>{0xA0, 0x03, 0xB0, 0x03}), Queued());

		struct Case
		{
			unsigned int key;
			Clicks_t clicks;
		};
		// Columns are 14 pixels apart from 241, so this is 297; 255 and 269 in the table are
		// columns 1 and 2.
		const int s = 241 + 14 * 4; // row T
		const Case cases[] = {
		    {0x30, {{s, d + 56}, {241, d + 56}, {280, d + 67}}},
		    {0x1A, {{s, d + 56}, {255, d + 56}, {297, d + 56}, {280, d + 67}}},
		    {0x2D, {{s, d + 56}, {269, d + 56}, {255, d + 56}, {297, d + 56}, {280, d + 67}}},
		    {0x35, {{246, d + 89}, {246, d + 89}, {260, d + 89}, {260, d + 88}}},
		};
		// The chosen row is remembered, so this press must come before the table, whose first
		// three lists open with a click on it.
		Press(0x15); // T: row 4
		for(const auto &c : cases)
		{
			Press(c.key);
			EXPECT_EQ(c.clicks, Clicks()) << c.key;
		}
		Press(0x1D);
		EXPECT_EQ(20u, Clicks().size());
		EXPECT_EQ((std::pair<int, int>{266, d + 46}), Clicks()[15]);

		// TAB with SHIFT: eight clicks, then the event of type 13.
		Press(0x10, TownsKeyboard::KEYFLAG_PRESS | TownsKeyboard::KEYFLAG_SHIFT);
		EXPECT_EQ(8u, Clicks().size());
		EXPECT_EQ(13, towns->eventLog.events.back().eventType);
		EXPECT_EQ(InputEventRecorder::STATE_PLAYING, towns->eventLog.state);

		// ESC stops the playback and is not queued; other keys queue as usual.
		Press(0x01);
		EXPECT_EQ(InputEventRecorder::STATE_IDLE, towns->eventLog.state);
		// The four bytes are the F2 press and release from above, so none of the keys since then
		// was queued.
		EXPECT_EQ(4u, Queued().size());
		Press(0x2A);
		EXPECT_EQ(6u, Queued().size());
	}
}

TEST_F(AppGuest, ApplicationIdComesWithTheMachineState)
{
	const std::string file = testing::TempDir() + "app_id_state.bin";
	towns->applicationId = 12;
	ASSERT_TRUE(towns->SaveMachineState(file));
	// Starts without the id, so the key translation below can only come from the loaded state.
	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->ResetDevice();
	ASSERT_TRUE(other->LoadMachineState(file));
	std::remove(file.c_str());
	// Press() works on towns, so the restored machine has to take its place.
	towns = std::move(other);
	Press(0x5D); // F1 is the key 1 of application 12
	EXPECT_EQ((std::vector<uint8_t>{0xA0, 0x02}), Queued());
}
