// The network drive: the device, drive installation, guest-memory access, the request dispatch
// and the name rules the requests share.
#include "filesharing/TownsZbDrv.h"

#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "foundation/util/TextUtil.h"
#include "vm/FMTownsCommon.h"

namespace
{
enum
{
	// List of Lists fields, as offsets in its segment.
	LOL_FIRST_DPB = 0x0026,
	// A far pointer: the offset word comes first and the segment word follows at 3Eh.
	LOL_CDS_ARRAY = 0x003C,
	LOL_BLOCK_DEVICES = 0x0046,
	LOL_CDS_COUNT = 0x0047,
	LOL_NUL_DEVICE = 0x0048,
	// CDS entry fields.
	CDS_FLAGS = 0x43,
	CDS_MARKER = 0x45,
	CDS_ROOT_OFFSET = 0x4F,
	// Bit 15 marks a network drive and bit 14 a physical one; both are set for an installed
	// letter.
	CDS_FLAGS_NETWORK_PHYSICAL = 0xC000,
	// Stub data area.
	STUB_DRIVE_COUNT = 0x0108,
	// The last field of a block is the word at 1Eh, so blocks are laid out 32 bytes apart.
	DPB_SIZE = 32,
	NUM_LETTERS = 26,
};

// Both characters must be the same kind of slash; a mixed pair does not count.
bool StartsWithTwoSeparators(const std::string &s)
{
	return 2 <= s.size() && (("\\\\" == s.substr(0, 2)) || ("//" == s.substr(0, 2)));
}

bool IsSeparator(char c) { return '/' == c || '\\' == c; }

// The number of leading characters that name the drive (with one separator after them).
size_t DrivePrefixLength(const std::string &path)
{
	size_t n = 0;
	if(StartsWithTwoSeparators(path))
	{
		// Six is the length of \\D.A. and only the two leading separators have been checked. For
		// \\D.A.\GAMES the separator that follows raises the result to 7.
		n = 6;
	}
	else if(2 <= path.size() && (':' == path[1]))
	{
		n = 2;
	}
	if(0 < n && n < path.size() && IsSeparator(path[n]))
	{
		++n;
	}
	return n;
}

} // namespace

// The drive letter a path text names (upper case), or 0.
unsigned int DriveLetterOfPath(const std::string &text)
{
	unsigned char c = 0;
	// The character is returned without a check that it is a letter; DriveOfPath settles that by
	// looking it up in the table of installed letters.
	if(2 <= text.size() && ':' == text[1])
	{
		c = (unsigned char)text[0];
	}
	else if(3 <= text.size() && StartsWithTwoSeparators(text))
	{
		c = (unsigned char)text[2];
	}
	return (unsigned char)ToUpperChar((char)c);
}
// D:\GAMES\A.EXE becomes GAMES\A.EXE, a bare D: becomes empty, and a path without a prefix comes
// back unchanged.
std::string StripDrivePrefix(const std::string &path)
{
	const size_t n = DrivePrefixLength(path);
	return n < path.size() ? path.substr(n) : (0 == n ? path : std::string());
}

// A path that ends in a separator gives an empty name.
std::string GuestFileNamePart(const std::string &path)
{
	const size_t sep = path.find_last_of("/\\");
	return std::string::npos == sep ? path : path.substr(sep + 1);
}

// The drive prefix goes first, so a file in the root gives an empty directory: D:\A.EXE gives an
// empty text, D:\GAMES\A.EXE gives GAMES.
std::string GuestDirectoryPart(const std::string &path)
{
	const std::string rest = StripDrivePrefix(path);
	const size_t sep = rest.find_last_of("/\\");
	return std::string::npos == sep ? std::string() : rest.substr(0, sep);
}

// Builds the fixed 11-character form, eight for the name and three for the extension, padded with
// blanks and without the dot. For example, longfilename.text becomes LONGFILETEX.
std::string MakeFcbName(const std::string &name)
{
	std::string fcb;
	size_t i = 0;
	while(i < name.size() && '.' != name[i] && fcb.size() < 8)
	{
		fcb.push_back(name[i++]);
	}
	fcb.resize(8, ' ');
	// The search starts where the name copy stopped, so the characters of a long name past the
	// eighth are skipped up to the dot.
	const size_t dot = name.find('.', i);
	if(std::string::npos != dot)
	{
		fcb += name.substr(dot + 1, 3);
	}
	fcb.resize(11, ' ');
	for(auto &c : fcb)
	{
		c = ToUpperChar(c);
	}
	return fcb;
}

// An unterminated text was cut at its buffer size, so its real end is unknown and it is refused
// before its bytes are looked at.
bool PassesGuestPathCheck(const GuestText &path)
{
	if(!path.terminated)
	{
		return false;
	}
	const std::string &s = path.text;
	for(size_t i = 0; i < s.size(); ++i)
	{
		const unsigned char c = (unsigned char)s[i];
		// A Shift-JIS lead byte takes the next byte with it, so a trail byte is not mistaken for a
		// dot or a control byte.
		if((0x81 <= c && c <= 0x9F) || (0xE1 <= c && c <= 0xEF))
		{
			++i; // the trail byte may be anything
			continue;
		}
		// A single dot at the very end passes, since there is no following byte to pair it with.
		if(c < 0x20 || ('.' == c && i + 1 < s.size() && '.' == s[i + 1]))
		{
			return false;
		}
	}
	return true;
}

////////////////////////////////////////////////////////////

TownsZbDrv::TownsZbDrv(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

// Nothing is written here and LoadDeviceState reads nothing, so the two agree; a change to one
// needs the same change in the other.
void TownsZbDrv::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsZbDrv::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

i486DXCommon &TownsZbDrv::Cpu(void) const
{
	return townsPtr->GetCpu();
}

// The low byte holds the major version. Any major from 4 up has a bit set above the lowest two: 4
// & FCh is 4, while 3 & FCh is 0.
bool TownsZbDrv::IsDos4Layout(void) const
{
	return 0 != (townsPtr->dosVersion & 0xFC);
}

uint32_t TownsZbDrv::ListOfListsLinear(void) const
{
	return (uint32_t)townsPtr->dosListOfListsSegment * 16;
}

// Both offsets count from the start of the List of Lists segment.
uint32_t TownsZbDrv::SdaItem(unsigned int dos3Offset, unsigned int dos4Offset) const
{
	return ListOfListsLinear() + (IsDos4Layout() ? dos4Offset : dos3Offset);
}

// Expects an upper-case letter and does not check it against the CDS count; callers do that. D is
// entry 3, which lies 243 bytes into the array with 81-byte entries and 264 with 88-byte ones.
uint32_t TownsZbDrv::CdsEntryLinear(unsigned int letter) const
{
	const uint32_t lol = ListOfListsLinear();
	const uint32_t cds = FetchLinearWord(lol + LOL_CDS_ARRAY + 2) * 16 + FetchLinearWord(lol + LOL_CDS_ARRAY);
	return cds + CdsEntrySize() * (letter - 'A');
}

// The far pointer is read again on each call, so a transfer area the guest has moved is picked up.
uint32_t TownsZbDrv::DtaLinear(void) const
{
	const uint32_t ptr = SdaItem(0x02DA, 0x032C);
	return FetchLinearWord(ptr + 2) * 16 + FetchLinearWord(ptr);
}

// Translation is done byte by byte, so the word and dword forms built on this work even when a
// value crosses a page boundary.
unsigned int TownsZbDrv::FetchLinearByte(uint32_t linear) const
{
	auto &cpu = Cpu();
	const uint32_t phys = cpu.state.IsPagingEnabled() ? cpu.TranslateLinearForRead(linear, townsPtr->memMap) : linear;
	return townsPtr->memMap.FetchByte(phys);
}

unsigned int TownsZbDrv::FetchLinearWord(uint32_t linear) const
{
	return FetchLinearByte(linear) | (FetchLinearByte(linear + 1) << 8);
}

uint32_t TownsZbDrv::FetchLinearDword(uint32_t linear) const
{
	return FetchLinearWord(linear) | (FetchLinearWord(linear + 2) << 16);
}

// Uses the translation for writes, unlike the fetch, so that the access is treated as a write by
// the paging logic.
void TownsZbDrv::StoreLinearByte(uint32_t linear, unsigned int value)
{
	auto &cpu = Cpu();
	const uint32_t phys = cpu.state.IsPagingEnabled() ? cpu.TranslateLinearForWrite(linear, townsPtr->memMap) : linear;
	townsPtr->memMap.StoreByte(phys, (unsigned char)value);
}

void TownsZbDrv::StoreLinearWord(uint32_t linear, unsigned int value)
{
	StoreLinearByte(linear, value & 0xFF);
	StoreLinearByte(linear + 1, (value >> 8) & 0xFF);
}

void TownsZbDrv::StoreLinearDword(uint32_t linear, uint32_t value)
{
	StoreLinearWord(linear, value & 0xFFFF);
	StoreLinearWord(linear + 2, value >> 16);
}

// Goes through the loaded segment, for data the guest names by a segment register; the linear
// functions serve DOS structures found by segment x 16.
unsigned int TownsZbDrv::FetchSegmentByte(const i486DXCommon::LoadedSegment &seg, unsigned int offset) const
{
	auto &cpu = Cpu();
	return cpu.FetchByte(cpu.state.CS().addressSize, seg, offset, townsPtr->memMap) & 0xFF;
}

// When `cap` bytes pass without a NUL, the text holds all of them and `terminated` stays false,
// which PassesGuestPathCheck refuses.
GuestText TownsZbDrv::ReadSegmentText(const i486DXCommon::LoadedSegment &seg, unsigned int offset, size_t cap) const
{
	GuestText t;
	for(size_t i = 0; i < cap; ++i)
	{
		const unsigned int c = FetchSegmentByte(seg, offset + (unsigned int)i);
		if(0 == c)
		{
			t.terminated = true;
			break;
		}
		t.text.push_back((char)c);
	}
	return t;
}

GuestText TownsZbDrv::ReadLinearText(uint32_t linear, size_t cap) const
{
	GuestText t;
	for(size_t i = 0; i < cap; ++i)
	{
		const unsigned int c = FetchLinearByte(linear + (uint32_t)i);
		if(0 == c)
		{
			t.terminated = true;
			break;
		}
		t.text.push_back((char)c);
	}
	return t;
}

GuestText TownsZbDrv::ReadFileName1(void) const
{
	return ReadLinearText(SdaItem(0x0360, 0x03BE), MAX_FILE_NAME_BYTES);
}

// This buffer starts 80h bytes after the first name in both layouts, which matches the 128-byte
// read limit.
GuestText TownsZbDrv::ReadFileName2(void) const
{
	return ReadLinearText(SdaItem(0x03E0, 0x043E), MAX_FILE_NAME_BYTES);
}

// `slot` is a byte offset, not an index: AX is at 0 and BX at 2. On a 16-bit stack only SP counts,
// as the upper half of ESP may hold unrelated bits.
unsigned int TownsZbDrv::StackOffset(unsigned int slot) const
{
	const auto &state = Cpu().state;
	return (16 == state.SS().addressSize ? state.SP() : state.ESP()) + slot;
}

unsigned int TownsZbDrv::GetStackWord(unsigned int slot) const
{
	auto &cpu = Cpu();
	return cpu.FetchWord(cpu.state.SS().addressSize, cpu.state.SS(), StackOffset(slot), townsPtr->memMap) & 0xFFFF;
}

void TownsZbDrv::SetStackWord(unsigned int slot, unsigned int value)
{
	auto &cpu = Cpu();
	cpu.StoreWord(townsPtr->memMap, cpu.state.SS().addressSize, cpu.state.SS(), StackOffset(slot), value & 0xFFFF);
}

void TownsZbDrv::SetCarry(bool set)
{
	auto &flags = Cpu().state.EFLAGS;
	flags = set ? (flags | i486DXCommon::EFLAGS_CARRY) : (flags & ~(uint32_t)i486DXCommon::EFLAGS_CARRY);
}

void TownsZbDrv::Fail(unsigned int dosError)
{
	SetStackAX(dosError);
	SetCarry(true);
}

////////////////////////////////////////////////////////////

DosDpb TownsZbDrv::ReadDpb(unsigned int segment, unsigned int offset) const
{
	// Fields are read one at a time because the guest's block is packed, with words at odd offsets
	// such as 09h, while the host struct may have padding. The one-byte sectors-per-FAT field at
	// 0Fh belongs to the DOS 3 layout.
	const uint32_t a = segment * 16 + offset;
	DosDpb d;
	d.driveNumber = (uint8_t)FetchLinearByte(a + 0x00);
	d.unit = (uint8_t)FetchLinearByte(a + 0x01);
	d.bytesPerSector = (uint16_t)FetchLinearWord(a + 0x02);
	d.highestSectorInCluster = (uint8_t)FetchLinearByte(a + 0x04);
	d.clusterShift = (uint8_t)FetchLinearByte(a + 0x05);
	d.reservedSectors = (uint16_t)FetchLinearWord(a + 0x06);
	d.numFats = (uint8_t)FetchLinearByte(a + 0x08);
	d.rootEntries = (uint16_t)FetchLinearWord(a + 0x09);
	d.firstDataSector = (uint16_t)FetchLinearWord(a + 0x0B);
	d.highestCluster = (uint16_t)FetchLinearWord(a + 0x0D);
	d.sectorsPerFat = (uint8_t)FetchLinearByte(a + 0x0F);
	d.firstDirectorySector = (uint16_t)FetchLinearWord(a + 0x10);
	d.deviceHeaderOffset = (uint16_t)FetchLinearWord(a + 0x12);
	d.deviceHeaderSegment = (uint16_t)FetchLinearWord(a + 0x14);
	d.mediaDescriptor = (uint8_t)FetchLinearByte(a + 0x16);
	d.accessed = (uint8_t)FetchLinearByte(a + 0x17);
	d.nextOffset = (uint16_t)FetchLinearWord(a + 0x18);
	d.nextSegment = (uint16_t)FetchLinearWord(a + 0x1A);
	d.freeSearchStart = (uint16_t)FetchLinearWord(a + 0x1C);
	d.freeClusters = (uint16_t)FetchLinearWord(a + 0x1E);
	return d;
}

// The offsets must stay the same as in ReadDpb, since AppendDpb reads a block, changes its link
// and writes the whole block back.
void TownsZbDrv::WriteDpb(unsigned int segment, unsigned int offset, const DosDpb &d)
{
	const uint32_t a = segment * 16 + offset;
	StoreLinearByte(a + 0x00, d.driveNumber);
	StoreLinearByte(a + 0x01, d.unit);
	StoreLinearWord(a + 0x02, d.bytesPerSector);
	StoreLinearByte(a + 0x04, d.highestSectorInCluster);
	StoreLinearByte(a + 0x05, d.clusterShift);
	StoreLinearWord(a + 0x06, d.reservedSectors);
	StoreLinearByte(a + 0x08, d.numFats);
	StoreLinearWord(a + 0x09, d.rootEntries);
	StoreLinearWord(a + 0x0B, d.firstDataSector);
	StoreLinearWord(a + 0x0D, d.highestCluster);
	StoreLinearByte(a + 0x0F, d.sectorsPerFat);
	StoreLinearWord(a + 0x10, d.firstDirectorySector);
	StoreLinearWord(a + 0x12, d.deviceHeaderOffset);
	StoreLinearWord(a + 0x14, d.deviceHeaderSegment);
	StoreLinearByte(a + 0x16, d.mediaDescriptor);
	StoreLinearByte(a + 0x17, d.accessed);
	StoreLinearWord(a + 0x18, d.nextOffset);
	StoreLinearWord(a + 0x1A, d.nextSegment);
	StoreLinearWord(a + 0x1C, d.freeSearchStart);
	StoreLinearWord(a + 0x1E, d.freeClusters);
}

// The previous block must be the end of the chain, because its link is overwritten. The new block
// is a copy of it, so the disk geometry carries over and only the identity, device and link fields
// change.
void TownsZbDrv::AppendDpb(unsigned int prevSegment, unsigned int prevOffset, unsigned int newSegment,
                           unsigned int newOffset)
{
	DosDpb prev = ReadDpb(prevSegment, prevOffset);
	prev.nextOffset = (uint16_t)newOffset;
	prev.nextSegment = (uint16_t)newSegment;
	WriteDpb(prevSegment, prevOffset, prev);

	DosDpb added = prev;
	// The number follows from the previous block, so blocks have to be appended in letter order
	// without gaps.
	added.driveNumber = (uint8_t)(prev.driveNumber + 1);
	added.unit = 0;
	added.deviceHeaderOffset = LOL_NUL_DEVICE;
	added.deviceHeaderSegment = townsPtr->dosListOfListsSegment;
	// FFFF:FFFF marks the end of the chain, which InstallDrives looks for when it walks the
	// blocks.
	added.nextOffset = 0xFFFF;
	added.nextSegment = 0xFFFF;
	WriteDpb(newSegment, newOffset, added);

	// The count of block devices has to grow with the chain.
	const uint32_t count = ListOfListsLinear() + LOL_BLOCK_DEVICES;
	StoreLinearByte(count, FetchLinearByte(count) + 1);
}

// Chooses letters, fills in their CDS entries and, on DOS 3, extends the DPB chain. WriteIOByte
// turns a false result into a set carry flag.
bool TownsZbDrv::InstallDrives(void)
{
	auto &cpu = Cpu();
	auto &state = cpu.state;
	const uint32_t lol = ListOfListsLinear();

	// The command line at ES:SI is a counted string: one length byte, then that many characters.
	const unsigned int length = FetchSegmentByte(state.ES(), state.SI());
	std::string cmdLine;
	for(unsigned int i = 0; i < length; ++i)
	{
		cmdLine.push_back((char)FetchSegmentByte(state.ES(), state.SI() + 1 + i));
	}
	const unsigned int cdsCount = FetchLinearByte(lol + LOL_CDS_COUNT);
	// An entry whose flags word is zero is unused; the flags stored further down make an installed
	// letter count as taken.
	auto isFree = [&](unsigned int index) { return 0 == FetchLinearWord(CdsEntryLinear('A' + index) + CDS_FLAGS); };
	if(log)
	{
		ConsoleOut() << "AX=" << Hex16Text(state.AX()) << "\nBX=" << Hex16Text(state.BX()) << "\nCX="
		          << Hex16Text(state.CX()) << "\nDX=" << Hex16Text(state.DX()) << "\nSI=" << Hex16Text(state.SI())
		          << "\nDI=" << Hex16Text(state.DI()) << "\n{" << cmdLine << "}\nCDS Count=" << cdsCount << std::endl;
		for(unsigned int i = 0; i < cdsCount && i < NUM_LETTERS; ++i)
		{
			ConsoleOut() << (char)('A' + i) << " " << Hex16Text(FetchLinearWord(CdsEntryLinear('A' + i) + CDS_FLAGS))
			          << "h " << std::endl;
		}
	}

	std::vector<unsigned int> letters;
	if(3 < cmdLine.size())
	{
		// `j` stands on the letter and the three characters before it must be /D: in either case,
		// so in /D:Q the match comes at j = 3.
		for(size_t j = 3; j < cmdLine.size(); ++j)
		{
			if('/' == cmdLine[j - 3] && 'D' == ToUpperChar(cmdLine[j - 2]) && ':' == cmdLine[j - 1])
			{
				const unsigned int letter = (unsigned char)ToUpperChar(cmdLine[j]);
				// The subtraction is unsigned, so a character below A wraps to a huge index and
				// fails the range test before isFree reads guest memory.
				const unsigned int k = letter - 'A';
				if(k < cdsCount && isFree(k))
				{
					letters.push_back(letter);
				}
			}
		}
	}
	// Without a usable letter on the command line, each enabled drive gets the lowest free letter
	// not yet handed out. With A to C in use, two drives get D and E.
	if(letters.empty())
	{
		unsigned int m = 0;
		for(auto &d : drives)
		{
			if(!d.enabled)
			{
				continue;
			}
			while(m < cdsCount && !isFree(m))
			{
				++m;
			}
			if(cdsCount <= m)
			{
				break;
			}
			letters.push_back('A' + m);
			++m;
		}
	}
	// Up to this point guest memory has only been read, so this failure leaves DOS's tables as
	// they were.
	if(letters.empty())
	{
		return false;
	}

	bool assigned[NUM_LETTERS] = {false};
	unsigned int g = 0;
	// Position g serves as both letter index and drive slot, and FindSharedDrive depends on that
	// match. The loop ends at the first slot that is not enabled.
	for(; g < NUM_DRIVES && g < letters.size() && drives[g].enabled; ++g)
	{
		const unsigned int letter = letters[g];
		// The table is written through DS here but FindSharedDrive reads it through CS, so both
		// must refer to the same segment during installation.
		cpu.StoreByte(townsPtr->memMap, state.CS().addressSize, state.DS(), letterTableOffset + g, letter);
		const uint32_t cds = CdsEntryLinear(letter);
		// Clearing the whole entry first also supplies the NUL after the root text, which is
		// stored without one.
		for(unsigned int i = 0; i < CdsEntrySize(); ++i)
		{
			StoreLinearByte(cds + i, 0);
		}
		const std::string root = uncForm ? std::string("\\\\") + (char)letter + ".A." : std::string(1, (char)letter) + ":\\";
		for(size_t i = 0; i < root.size(); ++i)
		{
			StoreLinearByte(cds + (uint32_t)i, (unsigned char)root[i]);
		}
		// The offset tells DOS where the root begins in the text: 6 is just past \\D.A. and 2 is
		// the backslash in D:\.
		StoreLinearWord(cds + CDS_ROOT_OFFSET, uncForm ? 6 : 2);
		StoreLinearWord(cds + CDS_FLAGS, CDS_FLAGS_NETWORK_PHYSICAL);
		for(unsigned int i = 0; i < 4; ++i)
		{
			StoreLinearByte(cds + CDS_MARKER + i, (unsigned char)marker[i]);
		}
		// The CDS count comes from guest memory and may exceed 26, so the index is checked before
		// it is used on the array.
		if(letter - 'A' < NUM_LETTERS)
		{
			assigned[letter - 'A'] = true;
		}
		if(log)
		{
			ConsoleOut() << "Assign Drive " << (char)letter << std::endl;
		}
	}
	cpu.StoreByte(townsPtr->memMap, state.CS().addressSize, state.DS(), STUB_DRIVE_COUNT, g);
	if(0 == g)
	{
		return false;
	}

	// ReadDpb and WriteDpb know the DOS 3 layout, so the chain is changed for that major version
	// alone.
	if(3 == (townsPtr->dosVersion & 0xFF))
	{
		// 0 is a letter with no drive, 1 a letter assigned above that still needs a block, and 2 a
		// letter that already has one.
		unsigned char marks[NUM_LETTERS];
		for(unsigned int i = 0; i < NUM_LETTERS; ++i)
		{
			marks[i] = assigned[i] ? 1 : 0;
		}
		unsigned int endSeg = 0xFFFF, endOfs = 0xFFFF;
		unsigned int seg = FetchLinearWord(lol + LOL_FIRST_DPB + 2), ofs = FetchLinearWord(lol + LOL_FIRST_DPB);
		// The walk leaves endSeg:endOfs on the last block visited, which is where the first new
		// block is linked. A link with FFFF in either half ends it.
		for(unsigned int n = 0; n < MAX_DPB_CHAIN && 0xFFFF != seg && 0xFFFF != ofs; ++n)
		{
			const DosDpb dpb = ReadDpb(seg, ofs);
			if(dpb.driveNumber < NUM_LETTERS)
			{
				// Overrides a 1, so a letter whose block already exists does not get a second one.
				marks[dpb.driveNumber] = 2;
			}
			endSeg = seg;
			endOfs = ofs;
			seg = dpb.nextSegment;
			ofs = dpb.nextOffset;
		}
		if(log)
		{
			for(unsigned int i = 0; i < NUM_LETTERS; ++i)
			{
				ConsoleOut() << (char)('A' + i) << ":" << (int)marks[i] << std::endl;
			}
		}
		unsigned int newOfs = dpbAreaOffset;
		const unsigned int codeSeg = state.CS().value;
		// Stops at the first letter without a drive, because AppendDpb numbers each block one
		// above the last. With blocks for A to C and letters D and F assigned, D gets a block and
		// the loop ends at E.
		for(unsigned int i = 0; i < NUM_LETTERS && 0 != marks[i]; ++i)
		{
			if(1 == marks[i])
			{
				AppendDpb(endSeg, endOfs, codeSeg, newOfs);
				// The block just added becomes the new end, and the next goes 32 bytes further on
				// in the stub's code segment: 0211h, then 0231h.
				endSeg = codeSeg;
				endOfs = newOfs;
				newOfs += DPB_SIZE;
			}
		}
	}
	return true;
}

////////////////////////////////////////////////////////////

void TownsZbDrv::WriteIOByte(unsigned int ioport, unsigned int data)
{
	if(IO_PORT != ioport)
	{
		return;
	}
	if(1 == data)
	{
		if(log)
		{
			ConsoleOut() << "Installing Quorlan Drive." << std::endl;
		}
		// CF tells the stub the outcome: clear when at least one drive was installed, set
		// otherwise.
		SetCarry(!InstallDrives());
	}
	else if(2 == data)
	{
		Dispatch();
	}
}

// The table is read from guest memory on every call, and the letter must be upper case to match. A
// letter whose slot is no longer enabled counts as not shared.
int TownsZbDrv::FindSharedDrive(unsigned int letter) const
{
	const auto &state = Cpu().state;
	for(int i = 0; i < NUM_DRIVES; ++i)
	{
		if(letter == FetchSegmentByte(state.CS(), letterTableOffset + i) && drives[i].enabled)
		{
			return i;
		}
	}
	return -1;
}

int TownsZbDrv::DriveOfPath(const std::string &text) const
{
	const unsigned int letter = DriveLetterOfPath(text);
	// 0 means the text names no drive; it is not looked up, so a zero byte in the letter table
	// cannot match it.
	return 0 == letter ? -1 : FindSharedDrive(letter);
}

void TownsZbDrv::Dispatch(void)
{
	auto &state = Cpu().state;
	// The function number is taken from BX, not from AX.
	const unsigned int function = state.BX();
	if(log && 0x16 != (function >> 8) && ConsoleTakesPrint())
	{
		ConsoleOut() << "INT 2FH Intercept. Req=" << Hex16Text(function) << std::endl;
	}
	// A function without a case below stays untaken and is declined.
	bool taken = false;
	switch(function)
	{
	case 0x1101: taken = RedirRemoveDirectory(); break;
	case 0x1103: taken = RedirMakeDirectory(); break;
	case 0x1105: taken = RedirChangeDirectory(); break;
	case 0x1106: taken = RedirCloseFile(); break;
	case 0x1107: taken = RedirCommitFile(); break;
	case 0x1108: taken = RedirReadFile(); break;
	case 0x1109: taken = RedirWriteFile(); break;
	case 0x110C: taken = RedirGetDiskSpace(); break;
	case 0x110E: taken = RedirSetAttributes(); break;
	case 0x110F: taken = RedirGetAttributes(); break;
	case 0x1111: taken = RedirRenameFile(); break;
	case 0x1113: taken = RedirDeleteFile(); break;
	case 0x1116: taken = RedirOpenFile(); break;
	case 0x1117: taken = RedirCreateFile(); break;
	case 0x111B: taken = RedirFindFirst(); break;
	case 0x111C: taken = RedirFindNext(); break;
	case 0x111D: taken = RedirCloseAllOfProcess(); break;
	case 0x1123: taken = RedirQualifyName(); break;
	case 0x112E: taken = RedirExtendedOpen(); break;
	// The presence check returns the two signature characters with the first in the low byte, so Z
	// and B give 425Ah, and the stub's code segment in BX.
	case 0x6809:
		SetStackAX((unsigned char)presence[0] | ((unsigned char)presence[1] << 8));
		SetStackBX(state.CS().value);
		SetCarry(false);
		taken = true;
		break;
	}
	// PF is written after the handler has run and the other flags are kept, so the CF the handler
	// chose reaches the stub.
	state.EFLAGS = taken ? (state.EFLAGS & ~(uint32_t)i486DXCommon::EFLAGS_PARITY) : (state.EFLAGS | i486DXCommon::EFLAGS_PARITY);
}
