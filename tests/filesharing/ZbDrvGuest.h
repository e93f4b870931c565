// A guest DOS for the network drive: its tables laid out in guest RAM (DOS 3 or DOS 4 layout) and
// the redirector stub tests/guest/fs_zbdrv.asm, which installs the drive and then issues one
// request each time the test asks through its mailbox.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "vm/FMTownsTemplate.h"

namespace zbdrv_guest
{
// The names ending in _SEG are real-mode segments and are multiplied by 16 to address memory,
// while MAIL is already a linear address. A version word has the major number in its low byte:
// 1E03h is 3, then 1Eh = 30.
enum : uint32_t
{
	STUB_SEG = 0x1000,
	LOL_SEG = 0x2000,
	CDS_SEG = 0x2100,
	DPB_SEG = 0x2200,
	SFT_SEG = 0x2300,
	DTA_SEG = 0x2400,
	CMD_SEG = 0x3100,
	MAIL = 0x30000,
	OWNER = 0x0777,
	DOS3 = 0x1E03, // 3.30
	DOS4 = 0x0004,
};

struct DosSetup
{
	uint16_t dosVersion = DOS4;
	std::string cmdLine;
	unsigned int cdsCount = 26;
	// Bit 0 is A, so the five low bits of 1Fh mark A to E.
	uint32_t usedLetters = 0x1F; // A to E
	unsigned int dpbCount = 0;   // DPBs for A, B, ... in one chain (DOS 3)
	bool dpbLoop = false;        // the last DPB points back at the first
};

struct Request
{
	unsigned int bx = 0;
	unsigned int cx = 0;
	unsigned int di = 0;
	unsigned int es = SFT_SEG;
	unsigned int si = 0;
	unsigned int ds = STUB_SEG;
	// Reply reads the first four words back as AX, BX, CX and DX; the fifth carries OWNER.
	std::array<uint16_t, 6> frame{{0, 0, 0, 0, OWNER, 0}};
	unsigned int flags = 0x0002;
	unsigned int kind = 0;
};

struct Reply
{
	std::array<uint16_t, 6> frame{};
	uint16_t di = 0, flags = 0, count = 0;
	bool CF() const { return 0 != (flags & 1); }
	bool PF() const { return 0 != (flags & 4); }
	uint16_t AX() const { return frame[0]; }
	uint16_t BX() const { return frame[1]; }
	uint16_t CX() const { return frame[2]; }
	uint16_t DX() const { return frame[3]; }
};

// The constructor lays out the tables and the mailbox, the first RunUntilReady lets the stub
// install the drive, and each later Run carries out one request. A request sent before the
// installation has finished would be mixed up with it.
class DosGuest
{
public:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	bool dos4;

	// Looks at the major version only: 0004h & FCh is 4 and selects the DOS 4 layout, 1E03h & FCh
	// is 0 and selects DOS 3. SdaItem and Cds depend on dos4, so it is set before the body uses
	// them.
	explicit DosGuest(const DosSetup &s) : dos4(0 != (s.dosVersion & 0xFC))
	{
		const auto program = LoadGuestProgram("fs_zbdrv");
		EXPECT_FALSE(program.empty());
		machine_boot::StartRealModeProgram(*towns, program, STUB_SEG);
		const uint32_t lol = LOL_SEG * 16;
		if(0 == s.dpbCount)
		{
			// FFFFFFFFh ends the DPB chain, here before its first entry.
			Dword(lol + 0x26, 0xFFFFFFFF);
		}
		else
		{
			Dword(lol + 0x26, DPB_SEG << 16);
			for(unsigned int i = 0; i < s.dpbCount; ++i)
			{
				const uint32_t dpb = DpbAt(i);
				Byte(dpb + 0x00, i);
				Byte(dpb + 0x01, i);
				Word(dpb + 0x02, 512);
				Byte(dpb + 0x16, 0xF8);
				Word(dpb + 0x12, 0x0123);
				Word(dpb + 0x14, 0x0070);
				const bool last = (i + 1 == s.dpbCount);
				// The link is a far pointer with the segment in the high word: DPB 0 points to
				// 2200:0020, the next 32-byte place. The last one ends the chain or, for dpbLoop,
				// closes it into a ring.
				Dword(dpb + 0x18, last ? (s.dpbLoop ? (DPB_SEG << 16) : 0xFFFFFFFF) : ((DPB_SEG << 16) | (i + 1) * 32));
			}
		}
		Dword(lol + 0x3C, CDS_SEG << 16);
		Byte(lol + 0x46, s.dpbCount);
		Byte(lol + 0x47, s.cdsCount);
		for(unsigned int i = 0; i < 26; ++i)
		{
			// All 26 entries get their flags whatever cdsCount says; 4000h marks a letter as in
			// use.
			Word(Cds('A' + i) + 0x43, 0 != (s.usedLetters & (1u << i)) ? 0x4000 : 0);
		}
		Dword(SdaItem(0x02DA, 0x032C), DTA_SEG << 16);
		Word(MAIL + 2, s.dosVersion);
		Word(MAIL + 4, LOL_SEG);
		Word(MAIL + 6, CMD_SEG);
		Word(MAIL + 8, 0);
		// A length byte and then the text, with no zero at the end.
		Byte(CMD_SEG * 16, (unsigned int)s.cmdLine.size());
		Text(CMD_SEG * 16 + 1, s.cmdLine, false);
		Byte(STUB_SEG * 16 + 0x108, 0xEE); // shows whether installation wrote the count
	}

	// Runs the stub until it waits for the test: after installation, or after a request.
	bool RunUntilReady(void)
	{
		// The stub shows that it is waiting by storing 2 in the first mailbox word. The limit on
		// steps ends the wait if it never does.
		for(int i = 0; i < 5000000 && 2 != Word(MAIL); ++i)
		{
			towns->cpu.StepInstruction(towns->memMap, towns->io);
			if(towns->IsAborted())
			{
				return false;
			}
		}
		return 2 == Word(MAIL);
	}
	uint16_t InstallFlags(void) { return Word(MAIL + 10); }

	Reply Run(const Request &r)
	{
		Word(MAIL + 12, r.kind);
		Word(MAIL + 14, r.bx);
		Word(MAIL + 16, r.cx);
		Word(MAIL + 18, r.di);
		Word(MAIL + 20, r.es);
		Word(MAIL + 22, r.si);
		Word(MAIL + 24, r.ds);
		Word(MAIL + 26, r.flags);
		for(unsigned int i = 0; i < 6; ++i)
		{
			Word(MAIL + 28 + 2 * i, r.frame[i]);
		}
		Word(MAIL + 60, DTA_SEG);
		Word(MAIL + 62, 0);
		// Written last, when the whole request is in place. It also replaces the 2 from the
		// previous stop, without which RunUntilReady would return at once and the old results
		// would be read as the reply.
		Word(MAIL, 1);
		Reply reply;
		EXPECT_TRUE(RunUntilReady()) << "request " << std::hex << r.bx;
		for(unsigned int i = 0; i < 6; ++i)
		{
			reply.frame[i] = Word(MAIL + 40 + 2 * i);
		}
		reply.di = Word(MAIL + 52);
		reply.flags = Word(MAIL + 54);
		reply.count = Word(MAIL + 56);
		return reply;
	}

	// Guest memory (real mode: linear = physical).
	unsigned int Byte(uint32_t a) { return towns->memMap.FetchByte(a); }
	// Put together from single bytes, low byte first, so any address will do, odd ones included.
	unsigned int Word(uint32_t a) { return Byte(a) | (Byte(a + 1) << 8); }
	uint32_t Dword(uint32_t a) { return Word(a) | (Word(a + 2) << 16); }
	void Byte(uint32_t a, unsigned int v) { towns->memMap.StoreByte(a, (unsigned char)v); }
	void Word(uint32_t a, unsigned int v)
	{
		Byte(a, v & 0xFF);
		Byte(a + 1, (v >> 8) & 0xFF);
	}
	void Dword(uint32_t a, uint32_t v)
	{
		Word(a, v & 0xFFFF);
		Word(a + 2, v >> 16);
	}
	void Text(uint32_t a, const std::string &t, bool nul = true)
	{
		for(size_t i = 0; i < t.size(); ++i)
		{
			Byte(a + (uint32_t)i, (unsigned char)t[i]);
		}
		if(nul)
		{
			Byte(a + (uint32_t)t.size(), 0);
		}
	}
	std::string Bytes(uint32_t a, size_t n)
	{
		std::string s;
		for(size_t i = 0; i < n; ++i)
		{
			s.push_back((char)Byte(a + (uint32_t)i));
		}
		return s;
	}

	// Both offsets count from the start of segment LOL_SEG; the caller gives the one for each
	// layout and dos4 picks.
	uint32_t SdaItem(unsigned int dos3, unsigned int dos4Offset) const { return LOL_SEG * 16 + (dos4 ? dos4Offset : dos3); }
	// An entry takes 88 bytes in the DOS 4 layout and 81 in DOS 3. Q is entry 16, so in DOS 4 it
	// lies at 21000h + 16 * 88 = 21580h.
	uint32_t Cds(unsigned int letter) const { return CDS_SEG * 16 + (dos4 ? 88 : 81) * (letter - 'A'); }
	static uint32_t DpbAt(unsigned int i) { return DPB_SEG * 16 + 32 * i; }
	static uint32_t Sft(unsigned int n) { return SFT_SEG * 16 + 0x100 * n; }
	static uint32_t Dta(void) { return DTA_SEG * 16; }
	void SetFn1(const std::string &t) { Text(SdaItem(0x0360, 0x03BE), t); }
	void SetFn2(const std::string &t) { Text(SdaItem(0x03E0, 0x043E), t); }
	void SetSearchAttribute(unsigned int a) { Byte(SdaItem(0x0508, 0x056D), a); }
	void SetExtendedOpen(unsigned int mode, unsigned int action)
	{
		Word(SdaItem(0x05A3, 0x0601), mode);
		Word(SdaItem(0x059F, 0x05FD), action);
	}
};

// A guest whose driver shares `share` as drive Q:, run until the driver is ready; null when it is not.
inline std::unique_ptr<DosGuest> StartSharedDriveGuest(uint16_t dosVersion, const std::string &share)
{
	DosSetup setup;
	setup.dosVersion = dosVersion;
	setup.cmdLine = "/D:Q";
	auto g = std::make_unique<DosGuest>(setup);
	// The folder is enabled before the guest runs, so the drive is there when the driver installs
	// itself.
	if(!g->towns->zbdrv.drives[0].Enable(share))
	{
		return nullptr;
	}
	// Keeps the installation messages out of the output that a test may capture later.
	testing::internal::CaptureStdout();
	const bool ready = g->RunUntilReady();
	testing::internal::GetCapturedStdout();
	// The move is needed because a unique_ptr can't be copied out of the conditional expression.
	return ready ? std::move(g) : nullptr;
}
} // namespace zbdrv_guest
