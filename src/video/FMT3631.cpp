/*
 * Emulates the board as the guest sees it: ports, register file, RAMDAC, cursor memory, frame
 * buffer window and saved state. A guest access enters through Fetch or Store, which try the frame
 * buffer window first, then the board-register block, then commands and special registers, and
 * last the plain register array. Stores to RAMDAC, coordinate and command addresses go through
 * WriteRegister, which passes drawing on to the engine methods. Plain registers live in one
 * slot-indexed array shared by guest accesses, display geometry and the state record. Ports and
 * memory ignore the guest while enabled is false, and here LoadDeviceState is what sets it.
 */
#include "video/FMT3631.h"

#include <algorithm>
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Register decoding keeps 20 address bits, so the register file repeats every megabyte. The
// window, the board block and the computed registers are matched on the full physical address
// instead.
constexpr uint32_t ADDR_MASK = 0xFFFFF;
// One frame at 60 Hz in nanoseconds. The active time below is 95 percent of it and is divided by
// the picture height, so the line counter runs on past the last line for the rest of the frame.
constexpr int64_t COUNTER_FRAME_NS = 16666666;
constexpr uint32_t COUNTER_ACTIVE_NS = 15833332;
// Offsets of the board-register block (board control, configuration, interrupt status and enable,
// the read-back copies of RAMDAC command registers 0-2).
constexpr uint32_t BLOCK_OFFSETS[7] = {0x00, 0x04, 0x08, 0x0C, 0xA0, 0xA4, 0xA8};

uint32_t AllOnes(unsigned int bytes)
{
	// Four bytes need their own case because shifting a 32-bit value by 32 is undefined. One byte
	// gives 0xFF, two give 0xFFFF.
	return 4 == bytes ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1);
}

// The digit count is a minimum width padded with zeros. Callers pass 8 or twice the access size,
// so the text fits the buffer.
std::string Hex(uint32_t v, int digits)
{
	char buf[16];
	std::snprintf(buf, sizeof(buf), "%0*X", digits, v);
	return buf;
}
}  // namespace

FMT3631::FMT3631(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	// Holds until the first reset, which sets 32. The frame buffer stays empty here and gets its
	// size from a loaded state.
	cursor.size = 64;
}

void FMT3631::OnPowerOn(void)
{
	ResetDevice();
}

// Fills the 256-colour palette with ten fixed colours at each end and 236 entries of a colour cube
// with seven levels per component between them.
void FMT3631::LoadDefaultPalette(void)
{
	static const uint32_t low[10] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
	                                 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
	static const uint32_t high[10] = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
	                                  0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
	// n runs from 0 to 6, giving 0x3F to 0xFF in steps of 0x20, so the cast loses nothing.
	auto level = [](unsigned int n) { return (uint8_t)(0x3F + 0x20 * n); };
	for(unsigned int i = 0; i < 256; ++i)
	{
		auto &e = palette.plt256[i];
		if(i < 10 || 246 <= i)
		{
			const uint32_t rgb = (i < 10) ? low[i] : high[i - 246];
			e = {(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb, 0xFF};
		}
		else
		{
			// k runs from 1 to 236 and is read as a base-7 number with red as the fastest digit.
			// Entry 10 has k = 1 and becomes 5F,3F,3F; entry 245 has k = 236, digits 5, 5 and 4,
			// and becomes DF,DF,BF.
			const unsigned int k = i - 9;
			e = {level(k % 7), level((k / 7) % 7), level(k / 49), 0xFF};
		}
	}
}

// Leaves enabled, the variant and the window and block addresses alone, so a board that was loaded
// from a state stays mapped after a reset.
void FMT3631::ResetDevice(void)
{
	vertexCount = 0;
	metaCounter = 0;
	prevMetaIndex = 0;
	vertex = {};
	vertexTag = {TAG_NONE, TAG_NONE, TAG_NONE, TAG_NONE};
	// These four registers survive a reset. They must be read out before the fill below clears the
	// whole array.
	const uint32_t colour2 = regs[SLOT_COLOUR2], colour3 = regs[SLOT_COLOUR3];
	const uint32_t r2a0 = regs[SLOT_2A0], r2a4 = regs[SLOT_2A4];
	regs.fill(0);
	regs[SLOT_COLOUR2] = colour2;
	regs[SLOT_COLOUR3] = colour3;
	regs[SLOT_2A0] = r2a0;
	regs[SLOT_2A4] = r2a4;
	for(unsigned int i = 0; i < 8; ++i)
	{
		regs[SLOT_PATTERN + i] = 0xFFFFFFFF;
	}
	boardControl = 0;
	commandSpare = 0;
	commandReg = {};
	ramdacWriteAddr = 0;
	// Clears the contents but keeps the size, which the window code and the address mask depend
	// on.
	std::fill(frameBuffer.begin(), frameBuffer.end(), 0);
	bitsPerPixel = 8;
	format16 = 0;
	runStartX = runStartY = runX = runY = runWidth = 0;
	runYStep = 1;
	palette.Reset();
	// Runs after the palette's own Reset so that the default colours are what remains. The cursor
	// settings below follow cursor.Reset for the same reason.
	LoadDefaultPalette();
	cursor.Reset();
	cursor.enabled = 1;
	cursor.hotSpotX = cursor.hotSpotY = isFMT3632 ? 0 : 32;
	cursor.size = 32;
	cursor.overlayMode = 0;
	cursor.colour1 = {0xFF, 0xFF, 0xFF};
	cursor.colour2 = {0, 0, 0};
	cursorColourCounter = 0;
	ioIndex = 0;
	ioReg.fill(0);
}

unsigned int FMT3631::ReadIOByte(unsigned int ioport)
{
	if(!enabled)
	{
		return 0xFF;
	}
	switch(ioport)
	{
	case IO_PRESENCE:
		// The FMT-3632 returns bit 4 of the last control write with bit 7 set: 0x90 while the
		// board drives the display, 0x80 while it does not. The FMT-3631 answers with a constant.
		return isFMT3632 ? ((boardControl & 0x10) | 0x80) : 0x60;
	case IO_FMT3632_1:
		return isFMT3632 ? 3 : 0xFF;
	case IO_INDEX:
		return ioIndex & 0xFF;
	case IO_DATA:
		return ioReg[ioIndex & 0xFF];
	default:
		return 0xFF;
	}
}

void FMT3631::WriteIOByte(unsigned int ioport, unsigned int data)
{
	if(!enabled)
	{
		return;
	}
	data &= 0xFF;
	switch(ioport)
	{
	case IO_PRESENCE:
		// This port controls the display on the FMT-3632 alone. On the FMT-3631, boardControl is
		// reached through offset 0 of the board-register block.
		if(isFMT3632)
		{
			boardControl = data;
		}
		break;
	case IO_INDEX:
		ioIndex = (uint16_t)data;
		break;
	case IO_DATA:
		// The index is masked again although the port write already limits it to 8 bits, because a
		// loaded record can supply a 16-bit value.
		ioReg[ioIndex & 0xFF] = (uint8_t)data;
		break;
	default:
		break;
	}
}

// Maps a normalised address to its slot. Inside a range the slot is the base plus the dword
// distance: 80220h is 20h past 80200h, so it lands in SLOT_ENGINE + 8 = 9. Unaligned and unmapped
// addresses give null, and each caller decides what that means.
const uint32_t *FMT3631::RegisterField(uint32_t addr) const
{
	if(0 != (addr & 3))
	{
		return nullptr;
	}
	switch(addr)
	{
	case 0x4: return &regs[SLOT_SYSCONF];
	case 0x8: return &regs[SLOT_INTSTAT];
	case 0xC: return &regs[SLOT_INTEN];
	case 0x10: return &regs[SLOT_READ_BANK];
	case 0x14: return &regs[SLOT_WRITE_BANK];
	case 0x80000: return &regs[SLOT_ENGINE_STATUS];
	case 0x80238: return &regs[SLOT_COLOUR2];
	case 0x8023C: return &regs[SLOT_COLOUR3];
	case 0x802A0: return &regs[SLOT_2A0];
	case 0x802A4: return &regs[SLOT_2A4];
	// These two addresses lie inside the 80184h-801B4h range below, so they have to be refused
	// before the range test. Their slots still exist in the array and in the state record.
	case 0x80188:
	case 0x8019C:
		return nullptr;
	default:
		break;
	}
	if(0x104 <= addr && addr <= 0x138)
	{
		return &regs[SLOT_DISPLAY + (addr - 0x104) / 4];
	}
	if(0x184 <= addr && addr <= 0x194)
	{
		return &regs[SLOT_MEMORY + (addr - 0x184) / 4];
	}
	if(0x80184 <= addr && addr <= 0x801B4)
	{
		return &regs[SLOT_PARAM + (addr - 0x80184) / 4];
	}
	if(0x80200 <= addr && addr <= 0x80224)
	{
		return &regs[SLOT_ENGINE + (addr - 0x80200) / 4];
	}
	if(0x80280 <= addr && addr <= 0x8029C)
	{
		return &regs[SLOT_PATTERN + (addr - 0x80280) / 4];
	}
	return nullptr;
}

uint32_t *FMT3631::RegisterField(uint32_t addr)
{
	// Reuses the const lookup so that both versions share one address map. Removing const is valid
	// because this overload is called on a non-const object.
	return const_cast<uint32_t *>(static_cast<const FMT3631 *>(this)->RegisterField(addr));
}

const uint32_t *FMT3631::BlockRegisterAtOffset(uint32_t offset) const
{
	switch(offset)
	{
	case 0x00: return &boardControl;
	case 0x04: return &regs[SLOT_SYSCONF];
	case 0x08: return &regs[SLOT_INTSTAT];
	case 0x0C: return &regs[SLOT_INTEN];
	case 0xA0: return &commandReg[0];
	case 0xA4: return &commandReg[1];
	case 0xA8: return &commandReg[2];
	default: return nullptr;
	}
}

// Matches a guest address against the seven block offsets. A base of zero means there is no block,
// and the FMT-3632 never has one.
uint32_t *FMT3631::BlockRegister(uint32_t physAddr, bool forRead)
{
	if(isFMT3632 || 0 == boardBlockBase)
	{
		return nullptr;
	}
	// An address below the base wraps to a large offset, which then matches no entry unless the
	// base lies within a block's length of the top of the address space.
	uint32_t offset = physAddr - boardBlockBase;
	if(forRead)
	{
		// Reads round down to the dword but writes must hit the offset exactly. A read at base + 5
		// returns register 4, while a write there misses the block and goes on to normal decoding.
		offset &= ~3u;
	}
	for(auto o : BLOCK_OFFSETS)
	{
		if(o == offset)
		{
			return const_cast<uint32_t *>(BlockRegisterAtOffset(offset));
		}
	}
	return nullptr;
}

// Where a block offset coincides with the register address, the block's register wins over the
// plain one. An address without a slot reads 0 here, whereas a guest read of it gives all ones.
uint32_t FMT3631::EngineRegister(uint32_t addr) const
{
	if(!isFMT3632 && 0 != boardBlockBase)
	{
		for(auto o : BLOCK_OFFSETS)
		{
			// The sum is made in 64 bits so that a base near 4 GB cannot wrap round and match a
			// low register address.
			if((uint64_t)boardBlockBase + o == addr)
			{
				return *BlockRegisterAtOffset(o);
			}
		}
	}
	const uint32_t *field = RegisterField(addr);
	return nullptr != field ? *field : 0;
}

uint32_t FMT3631::NormaliseAddress(uint32_t physAddr) const
{
	uint32_t addr = physAddr & ADDR_MASK;
	// On the FMT-3632, bit 13 marks an alias of the drawing registers: 2200h and 82200h both
	// become 80200h. Addresses without that bit, such as the RAMDAC at 200h, stay as they are.
	if(isFMT3632 && 0 != (addr & 0x2000))
	{
		addr = (addr & ~0x82000u) | 0x80000u;
	}
	// Dropping bit 2 lets one comparison cover a register pair, so E0200h, E0204h, E0238h and
	// E023Ch map to their 80000h counterparts. Other E0000h addresses pass unchanged.
	const uint32_t folded = addr & ~4u;
	if(0xE0200 == folded || 0xE0238 == folded)
	{
		addr = (addr & ~0xE0000u) | 0x80000u;
	}
	return addr;
}

// Derives the scan position from emulated time, so nothing has to be updated between reads. False
// means the display registers describe no usable picture; the guest read then falls back to the
// stored register.
bool FMT3631::CounterRead(bool vertical, uint32_t &value) const
{
	// The arithmetic is unsigned, so an end before its start gives a huge height. That makes the
	// line period below 0 and the read is refused.
	const uint32_t h = EngineRegister(REG_VDISP_END) - EngineRegister(REG_VDISP_START) + (uint32_t)heightAdjust;
	const uint64_t bitsPerLine = (uint64_t)GetBytesPerLine() * 8;
	if(0 == h || 0 == bitsPerPixel || bitsPerLine < bitsPerPixel)
	{
		return false;
	}
	// A picture taller than the counted time would make the line period 0.
	const uint32_t period = COUNTER_ACTIVE_NS / h;
	if(0 == period)
	{
		return false;
	}
	const int64_t now = nullptr != townsPtr ? townsPtr->townsTime : 0;
	// The second modulo brings a negative time into range too: -1 becomes the last nanosecond of
	// the frame.
	const uint64_t t = (uint64_t)(((now % COUNTER_FRAME_NS) + COUNTER_FRAME_NS) % COUNTER_FRAME_NS);
	if(vertical)
	{
		// With 480 lines the period is 32985 ns, so the count runs from 0 to 505 in a frame.
		value = (uint32_t)(t / period);
	}
	else
	{
		const uint64_t width = bitsPerLine / bitsPerPixel;
		// Scales the position within the line to pixels. The result stays below the width, and the
		// 64-bit product leaves room for the multiplication.
		value = (uint32_t)(width * (t % period) / period);
	}
	return true;
}

bool FMT3631::ComputedRead(uint32_t physAddr, uint32_t addr, uint32_t &value) const
{
	// Vertex registers are recognised before computedBase is looked at, so they read back without
	// one. Bits 6-7 choose the vertex and bits 3-4 the form: 81058h is vertex 1, packed with x in
	// the high half and y in the low half.
	if(0x81000 == (addr & 0xFFF07) && 0 == (addr & 0x20))
	{
		const Vertex &v = vertex[(addr >> 6) & 3];
		switch((addr >> 3) & 3)
		{
		case 1: value = (uint32_t)v.x; break;
		case 2: value = (uint32_t)v.y; break;
		case 3: value = ((uint32_t)v.x << 16) | ((uint32_t)v.y & 0xFFFF); break;
		default: value = 0xFFFFFFFF; break;
		}
		return true;
	}
	if(0 == computedBase)
	{
		return false;
	}
	// The remaining registers are matched relative to computedBase on the full physical address,
	// rounded down to the dword. A difference that matches no case leaves the read to the register
	// array.
	switch((physAddr - computedBase) & ~3u)
	{
	case REG_HCOUNTER:
		return CounterRead(false, value);
	case REG_VCOUNTER:
		return CounterRead(true, value);
	case REG_ID:
		value = isFMT3632 ? 0x8000 : 0;
		return true;
	case REG_WINDOW_MIN_READ:
		value = EngineRegister(REG_WINDOW_MIN);
		return true;
	case REG_WINDOW_MAX_READ:
		value = EngineRegister(REG_WINDOW_MAX);
		return true;
	default:
		return false;
	}
}

// Serves guest reads of all three sizes. It is const by interface, yet a read can start a drawing
// command.
uint32_t FMT3631::Fetch(uint32_t physAddr, unsigned int bytes) const
{
	if(!enabled)
	{
		return AllOnes(bytes);
	}
	static const char *const readText[] = {"", "Power9x00 BYTE read   ", "Power9x00 WORD read   ", "",
	                                       "Power9x00 DWORD read  "};
	uint32_t value = 0;
	// The last byte must also lie inside the window, and the sum is 64-bit so that it cannot wrap.
	// An access that straddles the end is decoded as a register access.
	if(windowStart <= physAddr && (uint64_t)physAddr + bytes - 1 < windowEnd)
	{
		// A window larger than the buffer reads all ones past its end.
		const uint64_t offset = physAddr - windowStart;
		for(unsigned int i = 0; i < bytes; ++i)
		{
			const uint32_t b = (offset + i < frameBuffer.size()) ? frameBuffer[offset + i] : 0xFF;
			// Bytes are joined lowest address first, the little-endian order that Store uses as
			// well.
			value |= b << (8 * i);
		}
		if(frameBufferTrace)
		{
			TraceLine(readText[bytes] + Hex(physAddr, 8) + " " + Hex(value, 2 * bytes));
		}
		return value;
	}
	// Needed because reading REG_BLIT or REG_QUAD runs the command. Anything that fetches those
	// addresses, even just to look, changes the frame buffer or the engine state.
	auto self = const_cast<FMT3631 *>(this);
	const uint32_t addr = NormaliseAddress(physAddr);
	if(const uint32_t *block = self->BlockRegister(physAddr, true))
	{
		value = *block & AllOnes(bytes);
	}
	else if(REG_BLIT == addr)
	{
		self->ExecuteBlit();
		value = 0;
	}
	else if(REG_QUAD == addr)
	{
		self->ExecuteQuadCommand();
		value = 0;
	}
	else if(ComputedRead(physAddr, addr, value))
	{
		value &= AllOnes(bytes);
	}
	else
	{
		// Reads round down to the dword and return its low bytes: a byte read at 80201h gives bits
		// 0-7 of register 80200h. Unmapped addresses read as all ones.
		const uint32_t *field = RegisterField(addr & ~3u);
		value = (nullptr != field ? *field : 0xFFFFFFFF) & AllOnes(bytes);
	}
	if(registerTrace)
	{
		TraceLine(readText[bytes] + Hex(physAddr, 8) + " " + Hex(value, 2 * bytes));
	}
	return value;
}

void FMT3631::Store(uint32_t physAddr, uint32_t value, unsigned int bytes)
{
	if(!enabled)
	{
		return;
	}
	static const char *const writeText[] = {"", "Power9x00 BYTE Write   ", "Power9x00 WORD Write   ", "",
	                                        "Power9x00 DWORD Write  "};
	// Cuts the value to the access size first, because the merges below OR it in without masking
	// and would otherwise spoil the upper bytes.
	value &= AllOnes(bytes);
	if(windowStart <= physAddr && (uint64_t)physAddr + bytes - 1 < windowEnd)
	{
		// Writes past the end of a buffer smaller than the window are dropped.
		const uint64_t offset = physAddr - windowStart;
		for(unsigned int i = 0; i < bytes; ++i)
		{
			if(offset + i < frameBuffer.size())
			{
				frameBuffer[offset + i] = (unsigned char)(value >> (8 * i));
			}
		}
		if(frameBufferTrace)
		{
			TraceLine(writeText[bytes] + Hex(physAddr, 8) + " " + Hex(value, 2 * bytes));
		}
		return;
	}
	if(registerTrace)
	{
		TraceLine(writeText[bytes] + Hex(physAddr, 8) + " " + Hex(value, 2 * bytes));
	}
	// A block store replaces just the stored copy and returns. The depth and cursor fields derived
	// from the command registers change through WriteRamdac3631, which is not reached on this
	// path.
	if(uint32_t *block = BlockRegister(physAddr, false))
	{
		*block = (*block & ~AllOnes(bytes)) | value;
		return;
	}
	const uint32_t addr = NormaliseAddress(physAddr);
	if(WriteRegister(addr, value))
	{
		return;
	}
	// Unlike a read, a store does not round the address, so an unaligned one finds no field and is
	// dropped.
	uint32_t *field = RegisterField(addr);
	if(nullptr == field)
	{
		return;
	}
	*field = (*field & ~AllOnes(bytes)) | value;
	if(isFMT3632 && 1 < bytes)
	{
		// The FMT-3632 takes its depth from bits 26-28 of the system configuration, looked at
		// again after each plain register store of two or four bytes. 0x0C000000 gives code 3 and
		// so 16 bits; an unlisted code keeps the present depth.
		switch((regs[SLOT_SYSCONF] >> 26) & 7)
		{
		case 2: bitsPerPixel = 8; break;
		case 3: bitsPerPixel = 16; break;
		case 5: bitsPerPixel = 32; break;
		case 7: bitsPerPixel = 24; break;
		default: break;
		}
	}
}

unsigned int FMT3631::FetchByte(unsigned int physAddr) const { return Fetch(physAddr, 1); }
unsigned int FMT3631::FetchWord(unsigned int physAddr) const { return Fetch(physAddr, 2); }
unsigned int FMT3631::FetchDword(unsigned int physAddr) const { return Fetch(physAddr, 4); }
void FMT3631::StoreByte(unsigned int physAddr, unsigned char data) { Store(physAddr, data, 1); }
void FMT3631::StoreWord(unsigned int physAddr, unsigned int data) { Store(physAddr, data, 2); }
void FMT3631::StoreDword(unsigned int physAddr, unsigned int data) { Store(physAddr, data, 4); }

void FMT3631::WritePaletteComponent(uint8_t data)
{
	// The third byte commits the entry and the counter then stays at 3, so further bytes are
	// ignored. The index does not advance by itself: the guest must write it again before each
	// entry, which also clears the counter.
	if(componentCounter < 3)
	{
		stagedComponent[componentCounter++] = data;
		if(3 == componentCounter)
		{
			palette.plt256[paletteIndex & 0xFF] = {(uint8_t)stagedComponent[0], (uint8_t)stagedComponent[1],
			                                       (uint8_t)stagedComponent[2], 0xFF};
		}
	}
}

void FMT3631::WriteCursorRam(uint8_t data)
{
	// The 10-bit pointer treats the two planes as one 1024-byte memory with planeB first, and
	// wraps from 3FFh to 0.
	const uint32_t a = cursor.patternPtr & 0x3FF;
	if(a < 0x200)
	{
		cursor.planeB[a] = data;
	}
	else
	{
		cursor.planeA[a - 0x200] = data;
	}
	cursor.patternPtr = (a + 1) & 0x3FF;
}

void FMT3631::WriteRamdac3631(uint32_t addr, uint32_t value)
{
	const uint8_t d = (uint8_t)value;
	switch(addr)
	{
	case 0x80:
		ramdacWriteAddr = d;
		// The pointer starts at one of two places: 0 for planeB when the ten bits are all zero,
		// otherwise 200h for planeA. The upper two bits come from command register 2, so that
		// register has to be written before this address.
		cursor.patternPtr = (0 != (((commandReg[2] & 3) << 8) | d)) ? 0x200 : 0;
		paletteIndex = d;
		componentCounter = 0;
		break;
	case 0x84:
		WritePaletteComponent(d);
		break;
	case 0x90:
		// Just the value 1 restarts the colour sequence. The next six bytes on 94h fill colour1
		// and then colour2, and later ones are ignored until the next restart.
		if(1 == value)
		{
			cursorColourCounter = 0;
		}
		break;
	case 0x94:
		if(cursorColourCounter < 6)
		{
			auto &c = (cursorColourCounter < 3) ? cursor.colour1 : cursor.colour2;
			c[cursorColourCounter % 3] = d;
			++cursorColourCounter;
		}
		break;
	case 0xA0:
		commandReg[0] = value;
		// Bits 5 and 6 select the depth: both clear gives 32, bit 6 set gives 8, bit 5 alone gives
		// 16. For 28h the result is 16 bits with format16 = 1, taken from bit 3.
		if(0 == (value & 0x60))
		{
			bitsPerPixel = 32;
			if(registerTrace)
			{
				TraceLine("32 bits per pixel.");
			}
		}
		else if(0 != (value & 0x40))
		{
			bitsPerPixel = 8;
			if(registerTrace)
			{
				TraceLine("8 bits per pixel.");
			}
		}
		else
		{
			bitsPerPixel = 16;
			format16 = (value >> 3) & 1;
			if(registerTrace)
			{
				TraceLine("16 bits per pixel.");
			}
		}
		break;
	case 0xA4:
		commandReg[1] = value;
		cursor.enabled = (value >> 1) & 1;
		cursor.overlayMode = value & 1;
		break;
	case 0xA8:
		commandReg[2] = value;
		cursor.size = (0 != (value & 4)) ? 64 : 32;
		// Both hot spots follow the size, so each write to this register replaces them.
		cursor.hotSpotX = cursor.hotSpotY = cursor.size;
		break;
	case 0xAC:
		WriteCursorRam(d);
		break;
	case 0xB0:
		// The low byte is held back and the cursor moves when the high byte arrives, so a
		// half-written position never shows. Low 20h followed by high 01h puts x at 120h, which is
		// 288.
		cursorXLow = value;
		break;
	case 0xB4:
		cursor.x = (int32_t)((value << 8) | (cursorXLow & 0xFF));
		break;
	case 0xB8:
		cursorYLow = value;
		break;
	case 0xBC:
		cursor.y = (int32_t)((value << 8) | (cursorYLow & 0xFF));
		break;
	default:
		break;
	}
}

// Turns an uploaded image of packed 2-bit pixels into the two 1-bit planes. It works in place, so
// it must run once per upload: a second run would take finished planes for packed pixels.
void FMT3631::ConvertCursorRam(void)
{
	// The source has to be copied because the planes are both input and output: writing result k
	// would destroy bytes that are still to be read.
	std::array<uint8_t, 1024> copy;
	std::copy(cursor.planeB.begin(), cursor.planeB.end(), copy.begin());
	std::copy(cursor.planeA.begin(), cursor.planeA.end(), copy.begin() + 512);
	for(unsigned int k = 0; k < 512; ++k)
	{
		const uint8_t e = copy[2 * k], o = copy[2 * k + 1];
		uint8_t b = 0, a = 0;
		for(unsigned int j = 0; j < 4; ++j)
		{
			// Two source bytes make one byte in each plane, the even byte filling the high nibble.
			// Even bits go to planeB and odd bits to planeA: e = 09h with o = 0 gives b = 10h and
			// a = 20h.
			b |= (uint8_t)((((e >> (2 * j)) & 1) << (4 + j)) | (((o >> (2 * j)) & 1) << j));
			a |= (uint8_t)((((e >> (2 * j + 1)) & 1) << (4 + j)) | (((o >> (2 * j + 1)) & 1) << j));
		}
		cursor.planeB[k] = b;
		cursor.planeA[k] = a;
	}
}

void FMT3631::WriteRamdac3632(uint32_t addr, uint32_t value)
{
	// The data byte sits in bits 16-23 of the dword. An access at an address with low bits set
	// carries it in its own low byte, so it is shifted up first: 5Ah written at 206h yields d =
	// 5Ah.
	const uint32_t v = (0 != (addr & 3)) ? value << 16 : value;
	const uint8_t d = (uint8_t)(v >> 16);
	switch(addr & ~3u)
	{
	case 0x200:
		paletteIndex = d;
		componentCounter = 0;
		break;
	case 0x204:
		WritePaletteComponent(d);
		break;
	case 0x210:
		indexRegister = d;
		break;
	case 0x218:
		switch(indexRegister)
		{
		case 0x00:
			WriteCursorRam(d);
			break;
		case 0x0C:
			format16 = (d >> 1) & 1;
			break;
		case 0x30:
			cursor.enabled = (d >> 1) & 1;
			cursor.overlayMode = 0;
			break;
		case 0x31:
			// One index takes the whole position as four bytes: x low, x high, y low, y high. The
			// counter goes on past 3 and further bytes are ignored until a write to 21Ch clears
			// it.
			switch(cursorPosCounter)
			{
			case 0: cursorXLow = d; break;
			case 1: cursor.x = (int32_t)(((uint32_t)d << 8) | (cursorXLow & 0xFF)); break;
			case 2: cursorYLow = d; break;
			case 3: cursor.y = (int32_t)(((uint32_t)d << 8) | (cursorYLow & 0xFF)); break;
			default: break;
			}
			++cursorPosCounter;
			break;
		default:
			break;
		}
		break;
	case 0x21C:
		// Conversion happens before the pointer returns to 0, and just when the cursor memory
		// index is selected. The next upload then starts at the first byte of planeB.
		if(0 == (d & 1) && 0 == indexRegister)
		{
			ConvertCursorRam();
		}
		cursorPosCounter = 0;
		cursor.patternPtr = 0;
		break;
	default:
		break;
	}
}

// Returning true tells Store that the write is used up, so the register array is left alone. False
// sends the value on to its plain slot.
bool FMT3631::WriteRegister(uint32_t addr, uint32_t value)
{
	if(!isFMT3632 && 0x80 <= addr && addr <= 0xBC && 0 == (addr & 3))
	{
		WriteRamdac3631(addr, value);
		return true;
	}
	// The low address bits are ignored for the range test but passed on, because WriteRamdac3632
	// needs them to find the data byte.
	if(isFMT3632 && 0x200 <= (addr & ~3u) && (addr & ~3u) <= 0x21C)
	{
		WriteRamdac3632(addr, value);
		return true;
	}
	if(0x81200 == (addr & 0xFFE07))
	{
		WriteMetaCoordinate(addr, value);
		return true;
	}
	if(0x81000 == (addr & 0xFFF07))
	{
		WriteDeviceCoordinate(addr, value);
		return true;
	}
	if(REG_NEXT_PIXELS == addr)
	{
		SetNextPixels(value);
		return true;
	}
	const uint32_t pixelBase = addr & 0xFFF80;
	// Each base covers 128 bytes, and the full address goes to the engine rather than the base.
	if(0x80080 == pixelBase || 0xC0080 == pixelBase || 0xE0080 == pixelBase || 0xF0080 == pixelBase)
	{
		DrawPixel1(addr, value);
		return true;
	}
	switch(addr)
	{
	case REG_BLIT:
		ExecuteBlit();
		return true;
	case REG_QUAD:
		ExecuteQuadCommand();
		return true;
	case 0x8000C:
	case 0xC000C:
	case 0xE000C:
	case 0xF000C:
		DrawPixel8(addr, value);
		return true;
	default:
		return false;
	}
}

bool FMT3631::IsVideoOutputEnabled(void) const
{
	return enabled && 0 != (boardControl & 0x10);
}

uint32_t FMT3631::GetBytesPerLine(void) const
{
	// The horizontal registers count units of 4 bytes on the FMT-3631 and 8 on the FMT-3632. A
	// difference of 160 on the FMT-3631 is 640 bytes, or 640 pixels at 8 bits.
	return (EngineRegister(REG_HDISP_END) - EngineRegister(REG_HDISP_START)) * (isFMT3632 ? 8 : 4);
}

uint32_t FMT3631::GetScreenWidth(void) const
{
	// Widened to 64 bits so that multiplying by 8 cannot overflow. At 24 bits per pixel, 1920
	// bytes give 640 pixels.
	return 0 != bitsPerPixel ? (uint32_t)((uint64_t)GetBytesPerLine() * 8 / bitsPerPixel) : 0;
}

int32_t FMT3631::GetScreenHeight(void) const
{
	return (int32_t)(EngineRegister(REG_VDISP_END) - EngineRegister(REG_VDISP_START) + (uint32_t)heightAdjust);
}

void FMT3631::GetLayerGeometry(LayerGeometry &out) const
{
	out = LayerGeometry();
	out.bitsPerPixel = (int32_t)bitsPerPixel;
	out.format565 = format16;
	out.redAtBit5 = 0;
	out.channelOrder = 36;
	out.vramOffset = out.startAddress = out.pageOffset = 0;
	out.planeMask = 15;
	out.originX = out.originY = 0;
	out.hSkip = 0;
	out.sizeX = out.rawSizeX = (int32_t)GetScreenWidth();
	out.sizeY = out.rawSizeY = GetScreenHeight();
	out.zoomX2 = out.zoomY2 = 2;
	out.bytesPerLine = GetBytesPerLine();
	out.wrapMask = 0xFFFFFFFF;
	// Usable as a wrapping mask when the buffer size is a power of two: 200000h bytes give
	// 1FFFFFh.
	out.addressMask = (uint32_t)(frameBuffer.size() - 1);
}

void FMT3631::ReportUnsupported(const std::string &text) const
{
	// Stops in the debugger when that is asked for and a machine is attached; otherwise the text
	// goes to the console and emulation continues.
	if(breakOnUnsupported && nullptr != townsPtr)
	{
		townsPtr->debugger.BreakWithReason(text);
	}
	else
	{
		ConsoleOut() << text << std::endl;
	}
}

void FMT3631::TraceLine(const std::string &text) const
{
	ConsoleOut() << text << std::endl;
}

// The order and width of each field form the record format and must match LoadDeviceState step by
// step. A layout change needs a new StateVersion and a branch there for older records.
void FMT3631::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendBool(data, enabled);
	// A disabled board is stored as this single flag, and the loader stops at the same point.
	if(!enabled)
	{
		return;
	}
	AppendBool(data, isFMT3632);
	for(auto w : {boardBlockBase, spareWord, computedBase, windowStart, windowEnd})
	{
		AppendUint32(data, w);
	}
	AppendUint32(data, regs[SLOT_READ_BANK]);
	AppendUint32(data, regs[SLOT_WRITE_BANK]);
	AppendUint16(data, ioIndex);
	AppendBytes(data, ioReg.size(), ioReg.data());
	for(auto slot : {SLOT_COLOUR2, SLOT_COLOUR3, SLOT_2A0, SLOT_2A4})
	{
		AppendUint32(data, regs[slot]);
	}
	AppendUint32(data, indexRegister);
	AppendUint32(data, cursorPosCounter);
	AppendUint16(data, ramdacWriteAddr);
	AppendInt32(data, vertexCount);
	AppendInt32(data, prevMetaIndex);
	AppendInt32(data, metaCounter);
	for(const auto &v : vertex)
	{
		AppendInt32(data, v.x);
		AppendInt32(data, v.y);
	}
	for(auto t : vertexTag)
	{
		AppendUint32(data, t);
	}
	AppendUint32(data, commandSpare);
	for(auto c : commandReg)
	{
		AppendUint32(data, c);
	}
	palette.AppendState(data);
	data.push_back(cursor.patternLoad);
	data.push_back(cursor.enabled);
	for(auto w : {cursor.patternPtr, cursor.patternAddress, (uint32_t)cursor.x, (uint32_t)cursor.y,
	              (uint32_t)cursor.hotSpotX, (uint32_t)cursor.hotSpotY, (uint32_t)cursor.size})
	{
		AppendUint32(data, w);
	}
	AppendBytes(data, cursor.planeA.size(), cursor.planeA.data());
	AppendBytes(data, cursor.planeB.size(), cursor.planeB.data());
	data.push_back(cursor.overlayMode);
	AppendBytes(data, 3, cursor.colour1.data());
	AppendBytes(data, 3, cursor.colour2.data());
	AppendUint16(data, (uint16_t)cursorColourCounter);
	for(auto w : {cursorXLow, cursorYLow, paletteIndex, componentCounter, stagedComponent[0], stagedComponent[1],
	              stagedComponent[2]})
	{
		AppendUint32(data, w);
	}
	for(auto v : {runStartX, runStartY, runX, runY, runWidth, runYStep})
	{
		AppendInt32(data, v);
	}
	AppendInt32(data, (int32_t)bitsPerPixel);
	data.push_back(format16);
	for(auto w : {boardControl, regs[SLOT_SYSCONF], regs[SLOT_INTSTAT], regs[SLOT_INTEN]})
	{
		AppendUint32(data, w);
	}
	// Covers slots 0 to 52. Later slots are written by name above, so a new one has to be added
	// both there and in the loader.
	for(unsigned int i = 0; i < NUM_SAVED_SLOTS; ++i)
	{
		AppendUint32(data, regs[i]);
	}
	AppendByteVector(data, frameBuffer);
}

/* Loads into a copy and takes it only when the whole record is sound, so a refused record leaves the
   board as it was. */
bool FMT3631::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	const bool on = TakeBool(data);
	if(!data.Ok())
	{
		return false;
	}
	if(!on)
	{
		// Just switches the board off. The other fields keep their values, though ports and memory
		// no longer reach them.
		enabled = false;
		return true;
	}
	// Starts from the board's present values because a version-1 record lacks the fields read in
	// the branch below, and those then stay unchanged.
	struct Loaded
	{
		bool isFMT3632;
		std::array<uint32_t, 5> words;
		std::array<uint32_t, NUM_SLOTS> regs;
		uint16_t ioIndex;
		std::array<uint8_t, 256> ioReg;
		uint32_t indexRegister, cursorPosCounter;
		uint16_t ramdacWriteAddr;
	} l{isFMT3632, {boardBlockBase, spareWord, computedBase, windowStart, windowEnd}, regs, ioIndex, ioReg,
	    indexRegister, cursorPosCounter, ramdacWriteAddr};
	if(2 <= version)
	{
		l.isFMT3632 = TakeBool(data);
		for(auto &w : l.words)
		{
			w = TakeUint32(data);
		}
		l.regs[SLOT_READ_BANK] = TakeUint32(data);
		l.regs[SLOT_WRITE_BANK] = TakeUint32(data);
		l.ioIndex = TakeUint16(data);
		TakeBytes(data, l.ioReg.size(), l.ioReg.data());
		for(auto slot : {SLOT_COLOUR2, SLOT_COLOUR3, SLOT_2A0, SLOT_2A4})
		{
			l.regs[slot] = TakeUint32(data);
		}
		l.indexRegister = TakeUint32(data);
		l.cursorPosCounter = TakeUint32(data);
		l.ramdacWriteAddr = TakeUint16(data);
	}
	const int32_t vCount = TakeInt32(data);
	const int32_t prevMeta = TakeInt32(data);
	const int32_t meta = TakeInt32(data);
	std::array<Vertex, 4> v{};
	for(auto &e : v)
	{
		e.x = TakeInt32(data);
		e.y = TakeInt32(data);
	}
	std::array<uint32_t, 4> tags{};
	for(auto &t : tags)
	{
		t = TakeUint32(data);
	}
	const uint32_t cmdSpare = TakeUint32(data);
	std::array<uint32_t, 3> cmd{};
	for(auto &c : cmd)
	{
		c = TakeUint32(data);
	}
	CrtcPalette pal;
	pal.TakeState(data);
	// Begins as a copy so that any member the record does not carry keeps its present value.
	HardwareCursor cur = cursor;
	if(const unsigned char *flags = data.Take(2))
	{
		cur.patternLoad = flags[0];
		cur.enabled = flags[1];
	}
	cur.patternPtr = TakeUint32(data);
	cur.patternAddress = TakeUint32(data);
	cur.x = TakeInt32(data);
	cur.y = TakeInt32(data);
	cur.hotSpotX = TakeInt32(data);
	cur.hotSpotY = TakeInt32(data);
	cur.size = TakeInt32(data);
	TakeBytes(data, cur.planeA.size(), cur.planeA.data());
	TakeBytes(data, cur.planeB.size(), cur.planeB.data());
	if(const unsigned char *overlay = data.Take(1))
	{
		cur.overlayMode = overlay[0];
	}
	TakeBytes(data, 3, cur.colour1.data());
	TakeBytes(data, 3, cur.colour2.data());
	const uint32_t colourCounter = TakeUint16(data);
	std::array<uint32_t, 7> ramdacWords{};
	for(auto &w : ramdacWords)
	{
		w = TakeUint32(data);
	}
	std::array<int32_t, 6> run{};
	for(auto &r : run)
	{
		r = TakeInt32(data);
	}
	const int32_t bpp = TakeInt32(data);
	const unsigned char *fmt = data.Take(1);
	const uint32_t control = TakeUint32(data);
	l.regs[SLOT_SYSCONF] = TakeUint32(data);
	l.regs[SLOT_INTSTAT] = TakeUint32(data);
	l.regs[SLOT_INTEN] = TakeUint32(data);
	for(unsigned int i = 0; i < NUM_SAVED_SLOTS; ++i)
	{
		// A version-1 record has neither the two words without address nor register 194h.
		const bool absent = (1 == version) && (SLOT_SPARE_A == i || SLOT_SPARE_A + 1 == i || SLOT_MEMORY + 4 == i);
		if(!absent)
		{
			l.regs[i] = TakeUint32(data);
		}
	}
	std::vector<unsigned char> fb;
	// Newer records state the buffer length themselves. Version 1 has a fixed size and no length,
	// so the space is made before the bytes are taken.
	if(2 <= version)
	{
		fb = TakeByteVector(data);
	}
	else
	{
		fb.assign(VERSION1_FRAME_BUFFER_BYTES, 0);
		TakeBytes(data, fb.size(), fb.data());
	}

	// Keeps out values that later code relies on: the depth is used as a divisor and prevMetaIndex
	// must be a vertex number from 0 to 3. The palette index and pattern pointer must fit their
	// memories.
	const bool soundValues = (8 == bpp || 16 == bpp || 24 == bpp || 32 == bpp) && ramdacWords[2] <= 255 &&
	                         cur.patternPtr <= 0x3FF && 0 <= meta && 0 <= prevMeta && prevMeta <= 3;
	// One check of the cursor at the end covers the reads above, since their results have so far
	// gone into locals.
	if(!data.Ok() || nullptr == fmt || !soundValues)
	{
		return false;
	}
	// The board changes from here on, and nothing below can refuse the record any more.
	enabled = true;
	isFMT3632 = l.isFMT3632;
	boardBlockBase = l.words[0];
	spareWord = l.words[1];
	computedBase = l.words[2];
	windowStart = l.words[3];
	windowEnd = l.words[4];
	regs = l.regs;
	ioIndex = l.ioIndex;
	ioReg = l.ioReg;
	indexRegister = l.indexRegister;
	cursorPosCounter = l.cursorPosCounter;
	ramdacWriteAddr = (uint8_t)l.ramdacWriteAddr;
	vertexCount = vCount;
	prevMetaIndex = prevMeta;
	metaCounter = meta;
	vertex = v;
	vertexTag = tags;
	commandSpare = cmdSpare;
	commandReg = cmd;
	palette = pal;
	cursor = cur;
	cursorColourCounter = colourCounter;
	cursorXLow = ramdacWords[0];
	cursorYLow = ramdacWords[1];
	paletteIndex = ramdacWords[2];
	componentCounter = ramdacWords[3];
	stagedComponent = {ramdacWords[4], ramdacWords[5], ramdacWords[6]};
	runStartX = run[0];
	runStartY = run[1];
	runX = run[2];
	runY = run[3];
	runWidth = run[4];
	runYStep = run[5];
	bitsPerPixel = (uint32_t)bpp;
	format16 = *fmt;
	boardControl = control;
	// Hands over the pixels without copying them; the old buffer is released with the local
	// vector.
	frameBuffer.swap(fb);
	return true;
}
