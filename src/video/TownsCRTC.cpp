/*
 * Answers the display controller's I/O ports. An address port write latches an index, and later
 * data port accesses use it to reach the CRTC, video output or high-resolution registers. CRTC and
 * video output writes finish by working out again whether layer 1 has the sprite format. Sync bits
 * in status reads are computed from machine time, while UpdateVSYNCWindow tracks the same frame
 * phase to drive the interrupt and turn over the palette log. High-resolution writes are stored
 * first and then acted on for mode, palette and cursor.
 */
#include "foundation/util/FrameConsole.h"
#include "video/TownsCRTC.h"

#include <cstdio>

// The VSYNC state and the palette log aren't touched here.
void TownsCRTC::ResetRegisters(void)
{
	static const uint16_t defaults[NUM_CRTC_REGS] = {
	    0x0040, 0x0320, 0x0000, 0x0000, 0x035F, 0x0000, 0x0010, 0x0000, 0x036F, 0x009C, 0x031C,
	    0x009C, 0x031C, 0x0040, 0x0360, 0x0040, 0x0360, 0x0000, 0x009C, 0x0000, 0x0050, 0x0000,
	    0x009C, 0x0000, 0x0050, 0x004A, 0x0001, 0x0000, 0x003F, 0x0003, 0x0000, 0x0150,
	};
	dpaletteChanged = false;
	for(unsigned int i = 0; i < 8; ++i)
	{
		digitalPalette[i] = i;
	}
	for(unsigned int i = 0; i < NUM_CRTC_REGS; ++i)
	{
		crtcReg[i] = defaults[i];
	}
	crtcAddrLatch = 0;
	videoOutReg = {0x15, 0x08, 0x00, 0x00};
	videoOutAddrLatch = 0;
	palette.Reset();
	cursor.Reset();
	// HardwareCursor::Reset keeps the size, so it has to be set separately.
	cursor.size = 64;
	highResMode = false;
	highResReg.fill(0);
	highResRegIndex = 0;
	highResPalette.Reset();
	FMRPlaneMask = 15;
	FMRDisplayPageOffset = 0;
	highResStatusBit1 = true;
	layerOutputEnabled = {true, true};
	layerShown = {true, true};
}

void TownsCRTC::ResetDevice(void) { ResetRegisters(); }

void TownsCRTC::EnterVSYNC(void)
{
	VSYNCIRQ = true;
	SetVSYNCIRQLine(true);
}

void TownsCRTC::LeaveVSYNC(void)
{
	VSYNCIRQ = false;
	SetVSYNCIRQLine(false);
}

// Compares the position in the frame with inVSYNC and acts only on a change, so repeated calls
// within one phase raise the interrupt once. A call handles at most one change; it doesn't make up
// for frames that passed between calls.
void TownsCRTC::UpdateVSYNCWindow(int64_t townsTime)
{
	const uint64_t phase = (uint64_t)townsTime % (uint64_t)FRAME_NS;
	if(inVSYNC && phase < (uint64_t)VSYNC_START_NS)
	{
		inVSYNC = false;
		LeaveVSYNC();
	}
	else if(!inVSYNC && (uint64_t)VSYNC_START_NS <= phase)
	{
		inVSYNC = true;
		// Only the counts change hands. The finished frame's entries stay in the array until the
		// new frame's writes replace them from index 0.
		paletteLog.prevCount = paletteLog.currentCount;
		paletteLog.currentCount = 0;
		EnterVSYNC();
	}
}

bool TownsCRTC::VSYNCAtTime(int64_t townsTime)
{
	return (uint64_t)VSYNC_START_NS < (uint64_t)townsTime % (uint64_t)FRAME_NS;
}

// HSYNC is the tail of each line, with lines counted from the start of the frame, and isn't
// reported during VSYNC.
bool TownsCRTC::HSYNCAtTime(int64_t townsTime)
{
	const uint64_t phase = (uint64_t)townsTime % (uint64_t)FRAME_NS;
	if((uint64_t)VSYNC_START_NS <= phase)
	{
		return false;
	}
	return (uint64_t)HSYNC_START_IN_LINE_NS <= phase % (uint64_t)LINE_NS;
}

// Gives the VSYNC start of the frame that townsTime falls in. Within the last 60000 ns of a frame
// the sum already reaches the next one, so that frame's VSYNC is returned.
int64_t TownsCRTC::NextVSYNCServiceTime(int64_t townsTime)
{
	return ((townsTime + 60000) / FRAME_NS) * FRAME_NS + VSYNC_START_NS;
}

void TownsCRTC::SetFMRVRAMDisplayMode(unsigned char value)
{
	// Bits 0 to 2 stay in place and bit 5 moves down to bit 3, so 0x2F gives a mask of 15.
	FMRPlaneMask = (value & 7) | ((value >> 2) & 8);
	// Bit 4 selects the page: 0x10 shifted by 13 is an offset of 0x20000 bytes.
	FMRDisplayPageOffset = (uint32_t)(value & 0x10) << 13;
}

uint8_t TownsCRTC::SyncStatusByte(void)
{
	const int64_t t = MachineTime();
	PullTimedServiceTo(NextVSYNCServiceTime(t));
	const bool vsync = VSYNCAtTime(t);
	const bool hsync = HSYNCAtTime(t);
	uint8_t status = 0;
	// Each sync sets its own bit when active and a different pair when not. The byte is 0xF0
	// outside both, 0xC2 in HSYNC and 0x34 in VSYNC.
	status |= vsync ? 0x04 : 0xC0;
	status |= hsync ? 0x02 : 0x30;
	return status;
}

// value must have its bits where they sit in the 16-bit register, so a high byte arrives shifted
// left by 8. Bit 15 of CR0 is looked at only when that half was written, as a low-byte write says
// nothing about it.
void TownsCRTC::AfterRegisterWrite(unsigned int reg, bool highByteWritten, unsigned int value)
{
	if(REG_HST == reg)
	{
		NotifyHSTWrite();
	}
	if(REG_CR0 == reg && highByteWritten && highResAvailable)
	{
		highResStatusBit1 = true;
		highResStatusBit0 = (0 == (value & 0x8000));
	}
	UpdateSpriteLayerFormat();
}

void TownsCRTC::UpdateSpriteLayerFormat(void)
{
	bool flag = false;
	const unsigned int layer1Mode = (crtcReg[REG_CR0] >> 2) & 3;
	// Checked first, because the sprite format never applies while the board drives the display.
	if(BoardDrivesDisplay())
	{
		flag = false;
	}
	else if(!highResMode)
	{
		// The layer qualifies with mode 1 and 512 bytes per line, which is a register value of
		// 128.
		flag = !InSinglePageModeRegister() && 1 == layer1Mode && 512 == crtcReg[REG_LO1] * 4;
	}
	else
	{
		const unsigned int wantMode = InSinglePageModeRegister() ? 2 : 1;
		// The high-resolution line length is in pixels here: 256 pixels of 16 bits give the
		// required 512 bytes.
		const uint32_t bytesPerLine = (uint32_t)GetHighResLayerBitsPerPixel(1) *
		                              highResReg[HIRES_LAYER_BASE + 16 + HIRES_LINE_LENGTH] / 8;
		flag = 0 != (highResReg[HIRES_LAYERS] & 2) && wantMode == layer1Mode && 512 == bytesPerLine;
	}
	SetSpriteLayerFormat(flag);
}

void TownsCRTC::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	switch(ioport)
	{
	case IO_CRTC_ADDRESS:
		crtcAddrLatch = data & 0x1F;
		break;
	case IO_CRTC_DATA_LOW:
		// Replaces one half and keeps the other, so the two byte ports can be written in either
		// order.
		crtcReg[crtcAddrLatch & 0x1F] = (crtcReg[crtcAddrLatch & 0x1F] & 0xFF00) | data;
		AfterRegisterWrite(crtcAddrLatch & 0x1F, false, data);
		break;
	case IO_CRTC_DATA_HIGH:
		crtcReg[crtcAddrLatch & 0x1F] = (crtcReg[crtcAddrLatch & 0x1F] & 0x00FF) | (data << 8);
		AfterRegisterWrite(crtcAddrLatch & 0x1F, true, data << 8);
		break;
	case IO_VIDEO_OUT_CTRL_ADDRESS:
		videoOutAddrLatch = data & 3;
		break;
	case IO_VIDEO_OUT_CTRL_DATA:
		videoOutReg[videoOutAddrLatch & 3] = (uint8_t)data;
		if(0 == (videoOutAddrLatch & 3))
		{
			// With bit 4 set, bits 0 and 2 show the two layers separately; otherwise bit 3
			// switches both together.
			if(0 != (data & 0x10))
			{
				layerShown[0] = (0 != (data & 0x01));
				layerShown[1] = (0 != (data & 0x04));
			}
			else
			{
				layerShown[0] = (0 != (data & 0x08));
				layerShown[1] = layerShown[0];
			}
		}
		UpdateSpriteLayerFormat();
		break;
	case IO_MX_IMGOUT_ADDR_LOW:
		highResRegIndex = (highResRegIndex & 0xFF00) | data;
		break;
	case IO_MX_IMGOUT_ADDR_HIGH:
		highResRegIndex = (data << 8) | (highResRegIndex & 0xFF);
		break;
	case IO_MX_IMGOUT_D0:
	case IO_MX_IMGOUT_D1:
	case IO_MX_IMGOUT_D2:
	case IO_MX_IMGOUT_D3:
		WriteHighRes(ioport - IO_MX_IMGOUT_D0, 1, data);
		break;
	case IO_WRITE_TO_CLEAR_VSYNCIRQ:
		VSYNCIRQ = false;
		SetVSYNCIRQLine(false);
		break;
	case IO_ANALOGPALETTE_CODE:
		palette.code = data;
		break;
	case IO_ANALOGPALETTE_BLUE:
		// Bits 4 and 5 of video output register 1 choose which palette the component goes to, so
		// that register has to be written before the colours.
		palette.SetBlue((uint8_t)data, (videoOutReg[1] >> 4) & 3);
		break;
	case IO_ANALOGPALETTE_RED:
		palette.SetRed((uint8_t)data, (videoOutReg[1] >> 4) & 3);
		break;
	case IO_ANALOGPALETTE_GREEN:
		palette.SetGreen((uint8_t)data, (videoOutReg[1] >> 4) & 3);
		break;
	case IO_HSYNC_VSYNC:
		layerOutputEnabled[0] = (0 != (data & 0x0C));
		// In single-page mode layer 1 follows layer 0, and bits 0 and 1 are ignored.
		layerOutputEnabled[1] = InSinglePageModeRegister() ? layerOutputEnabled[0] : (0 != (data & 0x03));
		break;
	default:
		if(IO_FMR_DIGITALPALETTE0 <= ioport && ioport <= IO_FMR_DIGITALPALETTE7)
		{
			digitalPalette[ioport & 7] = data & 0x0F;
			// Stays set until the status port that reports it is read.
			dpaletteChanged = true;
		}
		break;
	}
}

void TownsCRTC::WriteIOWord(unsigned int ioport, unsigned int data)
{
	data &= 0xFFFF;
	switch(ioport)
	{
	case IO_CRTC_ADDRESS:
		crtcAddrLatch = data & 0x1F;
		break;
	case IO_CRTC_DATA_LOW:
		crtcReg[crtcAddrLatch & 0x1F] = (uint16_t)data;
		// A word covers both halves, so it counts as a high-byte write and CR0 bit 15 is
		// evaluated.
		AfterRegisterWrite(crtcAddrLatch & 0x1F, true, data);
		break;
	case IO_CRTC_DATA_HIGH:
	case IO_MX_HIRES:
	case IO_MX_VRAMSIZE:
	case IO_MX_IMGOUT_D3:
		break;
	case IO_VIDEO_OUT_CTRL_ADDRESS:
		videoOutAddrLatch = data & 3;
		break;
	case IO_VIDEO_OUT_CTRL_DATA:
		videoOutReg[videoOutAddrLatch & 3] = (uint8_t)data;
		UpdateSpriteLayerFormat();
		break;
	case IO_MX_IMGOUT_ADDR_LOW:
		// The whole index arrives in one write; the byte ports need two.
		highResRegIndex = data;
		break;
	case IO_MX_IMGOUT_D0:
	case IO_MX_IMGOUT_D1:
	case IO_MX_IMGOUT_D2:
		WriteHighRes(ioport - IO_MX_IMGOUT_D0, 2, data);
		break;
	default:
		Device::WriteIOWord(ioport, data);
		break;
	}
}

// A dword reaches two palette ports: bits 0 to 7 go to the addressed one and bits 16 to 23 to the
// next. 0x00400007 at the code port selects code 7 and sets blue to 0x40.
void TownsCRTC::WriteIODword(unsigned int ioport, unsigned int data)
{
	const unsigned int select = (videoOutReg[1] >> 4) & 3;
	switch(ioport)
	{
	case IO_MX_IMGOUT_D0:
		WriteHighRes(0, 4, data);
		break;
	case IO_MX_IMGOUT_D1:
	case IO_MX_IMGOUT_D2:
	case IO_MX_IMGOUT_D3:
		break;
	case IO_ANALOGPALETTE_CODE:
		palette.code = data & 0xFF;
		palette.SetBlue((data >> 16) & 0xFF, select);
		// This write opens a log entry with code and blue; the dword at the red port completes it.
		// When the log is full the palette still changes, but no new entry is opened.
		if(paletteLog.currentCount < PaletteWriteLog::MAX_ENTRIES)
		{
			auto &entry = paletteLog.entries[paletteLog.currentCount];
			entry[0] = data & 0xFF;
			entry[1] = (data >> 16) & 0xFF;
			++paletteLog.currentCount;
		}
		break;
	case IO_ANALOGPALETTE_BLUE:
		palette.SetBlue(data & 0xFF, select);
		palette.SetRed((data >> 16) & 0xFF, select);
		break;
	case IO_ANALOGPALETTE_RED:
		palette.SetRed(data & 0xFF, select);
		palette.SetGreen((data >> 16) & 0xFF, select);
		// Red and green belong to the entry opened last, so at least one must exist in this frame.
		if(1 <= paletteLog.currentCount && paletteLog.currentCount <= PaletteWriteLog::MAX_ENTRIES)
		{
			auto &entry = paletteLog.entries[paletteLog.currentCount - 1];
			entry[2] = data & 0xFF;
			entry[3] = (data >> 16) & 0xFF;
		}
		break;
	case IO_ANALOGPALETTE_GREEN:
		palette.SetGreen(data & 0xFF, select);
		break;
	default:
		Device::WriteIODword(ioport, data);
		break;
	}
}

unsigned int TownsCRTC::ReadIOByte(unsigned int ioport)
{
	switch(ioport)
	{
	case IO_CRTC_DATA_LOW:
		return crtcReg[crtcAddrLatch & 0x1F] & 0xFF;
	case IO_CRTC_DATA_HIGH:
		// The high byte of the status register is computed at the time of reading, not taken from
		// crtcReg.
		if(REG_STATUS == (crtcAddrLatch & 0x1F))
		{
			return SyncStatusByte();
		}
		return (crtcReg[crtcAddrLatch & 0x1F] >> 8) & 0xFF;
	case IO_VIDEO_OUT_CTRL_ADDRESS:
		return videoOutAddrLatch;
	case IO_VIDEO_OUT_CTRL_DATA:
		return videoOutReg[videoOutAddrLatch & 3];
	case IO_DPMD_SPRITEBUSY_SPRITEPAGE:
	{
		unsigned int data = 0;
		data |= dpaletteChanged ? 0x80 : 0;
		data |= SpriteBusy() ? 0x02 : 0;
		data |= (0 != SpriteDisplayPage()) ? 0x01 : 0;
		// Reading clears the change flag, so a second read reports it only after another digital
		// palette write.
		dpaletteChanged = false;
		return data;
	}
	case IO_MX_HIRES:
		return highResAvailable ? 0x7F : 0x80;
	case IO_MX_VRAMSIZE:
		return 14 <= MachineModel() ? 1 : 0;
	case IO_MX_IMGOUT_ADDR_LOW:
		return 14 <= MachineModel() ? (highResRegIndex & 0xFF) : 0xFF;
	case IO_MX_IMGOUT_ADDR_HIGH:
		return 14 <= MachineModel() ? ((highResRegIndex >> 8) & 0xFF) : 0xFF;
	case IO_MX_IMGOUT_D0:
	case IO_MX_IMGOUT_D1:
	case IO_MX_IMGOUT_D2:
	case IO_MX_IMGOUT_D3:
		return ReadHighResByte(ioport - IO_MX_IMGOUT_D0);
	case IO_ANALOGPALETTE_CODE:
		return palette.code & 0xFF;
	case IO_ANALOGPALETTE_BLUE:
		return palette.GetBlue((videoOutReg[1] >> 4) & 3);
	case IO_ANALOGPALETTE_RED:
		return palette.GetRed((videoOutReg[1] >> 4) & 3);
	case IO_ANALOGPALETTE_GREEN:
		return palette.GetGreen((videoOutReg[1] >> 4) & 3);
	case IO_HSYNC_VSYNC:
	{
		const int64_t t = MachineTime();
		PullTimedServiceTo(NextVSYNCServiceTime(t));
		return (VSYNCAtTime(t) ? 1 : 0) | (HSYNCAtTime(t) ? 2 : 0);
	}
	case IO_FMR_HSYNC_VSYNC:
	{
		const int64_t t = MachineTime();
		PullTimedServiceTo(NextVSYNCServiceTime(t));
		return 0x10 | (VSYNCAtTime(t) ? 0x04 : 0) | (HSYNCAtTime(t) ? 0x80 : 0);
	}
	default:
		if(IO_FMR_DIGITALPALETTE0 <= ioport && ioport <= IO_FMR_DIGITALPALETTE7)
		{
			return digitalPalette[ioport & 7];
		}
		break;
	}
	// Ports with no case here read as all ones.
	return 0xFF;
}

// byteOffset is the data port number, 0 to 3, and width is 1, 2 or 4 bytes. The stored register is
// updated first, then the switch carries out the side effects of the selected index.
void TownsCRTC::WriteHighRes(unsigned int byteOffset, unsigned int width, uint32_t value)
{
	const uint32_t index = highResRegIndex;
	if(highResTrace)
	{
		TraceHighResWrite(IO_MX_IMGOUT_D0 + byteOffset, width, value);
	}
	if(index < NUM_HIRES_REGS)
	{
		const unsigned int shift = 8 * byteOffset;
		const uint32_t bits = (4 == width ? 0xFFFFFFFFu : (2 == width ? 0xFFFFu : 0xFFu));
		// Only the bytes covered by the write change: a word at offset 2 has the mask 0xFFFF0000.
		const uint32_t mask = bits << shift;
		highResReg[index] = (highResReg[index] & ~mask) | ((value << shift) & mask);
	}

	// Most side effects need the lowest byte. A byte written to D1, D2 or D3 then changes just the
	// stored register, with the palette data register as the exception.
	const bool byteToD0 = (1 == width && 0 == byteOffset);
	switch(index)
	{
	case HIRES_MODE:
		if(byteToD0 || 1 < width)
		{
			highResMode = (0 != (value & 1));
		}
		break;
	case HIRES_STATUS:
		if(byteToD0 || 2 == width)
		{
			// Bit 1 clears both status bits. A value of exactly 1, written as a byte or word, sets
			// bit 0 and clears bit 1.
			if(0 != (value & 2))
			{
				highResStatusBit0 = false;
				highResStatusBit1 = false;
			}
			else if(1 == value)
			{
				highResStatusBit0 = true;
				highResStatusBit1 = false;
			}
		}
		else if(4 == width && 0 != (value & 2))
		{
			highResStatusBit0 = false;
			highResStatusBit1 = false;
		}
		break;
	case HIRES_PALETTE_CODE:
		if(byteToD0 || 1 < width)
		{
			highResPalette.code = value & 0xFF;
		}
		break;
	case HIRES_PALETTE_DATA:
	{
		const uint32_t select = highResReg[HIRES_PALETTE_SELECT];
		// Selections 0 and 1 are the 16-colour palettes and 2 is the 256-colour one; with a higher
		// selection the write is dropped.
		auto setComponent = [&](unsigned int component, uint8_t v) {
			if(select < 2)
			{
				highResPalette.Set16ColorComponent(select, component, v);
			}
			else if(2 == select)
			{
				highResPalette.Set256ColorComponent(component, v);
			}
		};
		if(1 == width)
		{
			// The ports carry blue, red and green in that order, and the fourth has no component.
			// Byte writes leave the palette code where it is.
			static const int componentOfByte[4] = {CrtcPalette::BLUE, CrtcPalette::RED, CrtcPalette::GREEN, -1};
			if(0 <= componentOfByte[byteOffset])
			{
				setComponent(componentOfByte[byteOffset], value & 0xFF);
			}
		}
		else if(2 == width)
		{
			if(0 == byteOffset)
			{
				setComponent(CrtcPalette::BLUE, value & 0xFF);
				setComponent(CrtcPalette::RED, (value >> 8) & 0xFF);
			}
			else if(2 == byteOffset)
			{
				setComponent(CrtcPalette::GREEN, value & 0xFF);
				// The code moves on after the word that brings green, so blue and red must be sent
				// before it. It wraps from 255 to 0.
				highResPalette.code = (highResPalette.code + 1) & 0xFF;
			}
		}
		else
		{
			setComponent(CrtcPalette::BLUE, value & 0xFF);
			setComponent(CrtcPalette::RED, (value >> 8) & 0xFF);
			setComponent(CrtcPalette::GREEN, (value >> 16) & 0xFF);
			highResPalette.code = (highResPalette.code + 1) & 0xFF;
		}
		break;
	}
	case HIRES_CURSOR_X:
		if(1 < width)
		{
			cursor.x = (int32_t)value;
			SetMachineCursorX(cursor.x);
		}
		break;
	case HIRES_CURSOR_Y:
		if(1 < width)
		{
			cursor.y = (int32_t)value;
			SetMachineCursorY(cursor.y);
		}
		break;
	case HIRES_HOTSPOT_X:
		if(1 < width)
		{
			cursor.hotSpotX = (int32_t)value;
		}
		break;
	case HIRES_HOTSPOT_Y:
		if(1 < width)
		{
			cursor.hotSpotY = (int32_t)value;
		}
		break;
	case HIRES_PATTERN_ADDRESS:
		if(1 < width)
		{
			cursor.patternAddress = value;
			cursor.patternPtr = value;
		}
		break;
	case HIRES_PATTERN_LOAD:
		if(1 < width)
		{
			// Writing 0 starts a pattern load: the cursor is hidden and the pointer rewound. A
			// non-zero value ends the load and shows the cursor, but has no effect if no load was
			// started.
			if(0 == value)
			{
				cursor.patternLoad = 1;
				cursor.enabled = 0;
				cursor.patternPtr = 0;
			}
			else if(0 != cursor.patternLoad)
			{
				cursor.patternLoad = 0;
				cursor.enabled = 1;
			}
		}
		break;
	case HIRES_PATTERN_DATA:
	{
		// The first 512 bytes go to plane A and the next 512 to plane B. Beyond that nothing is
		// stored, though the pointer still advances.
		auto store = [this](uint8_t byte) {
			if(cursor.patternPtr < (uint32_t)HardwareCursor::PLANE_BYTES)
			{
				cursor.planeA[cursor.patternPtr] = byte;
			}
			else if(cursor.patternPtr < (uint32_t)HardwareCursor::PATTERN_BYTES)
			{
				cursor.planeB[cursor.patternPtr - HardwareCursor::PLANE_BYTES] = byte;
			}
			++cursor.patternPtr;
		};
		if(byteToD0)
		{
			store(value & 0xFF);
			// Byte writes wrap after 1024 bytes, so the next pattern starts again in plane A.
			cursor.patternPtr %= HardwareCursor::PATTERN_BYTES;
		}
		else if(4 == width && 0 != cursor.patternLoad)
		{
			// A dword delivers one pattern byte, its lowest, and only while a load is in progress.
			store(value & 0xFF);
		}
		break;
	}
	default:
		break;
	}
}

// Registers with live state are answered from that state; those and the byte offsets not handled
// in the switch fall through to the stored value, or 0xFF for an index out of range.
unsigned int TownsCRTC::ReadHighResByte(unsigned int byteOffset)
{
	const uint32_t index = highResRegIndex;
	const unsigned int shift = 8 * byteOffset;
	switch(index)
	{
	case HIRES_STATUS:
		if(0 == byteOffset)
		{
			return (highResStatusBit1 ? 2 : 0) | (highResStatusBit0 ? 1 : 0);
		}
		if(1 == byteOffset)
		{
			return 0;
		}
		break;
	case HIRES_SYNC:
		if(0 == byteOffset)
		{
			const int64_t t = MachineTime();
			PullTimedServiceTo(NextVSYNCServiceTime(t));
			return VSYNCAtTime(t) ? 2 : 0;
		}
		break;
	case HIRES_PALETTE_DATA:
	{
		const uint32_t select = highResReg[HIRES_PALETTE_SELECT];
		static const int componentOfByte[4] = {CrtcPalette::BLUE, CrtcPalette::RED, CrtcPalette::GREEN, -1};
		const int component = componentOfByte[byteOffset];
		if(component < 0)
		{
			return 0xFF;
		}
		if(select < 2)
		{
			return highResPalette.Get16ColorComponent(select, component);
		}
		if(2 == select)
		{
			return highResPalette.Get256ColorComponent(component);
		}
		return 0xFF;
	}
	case HIRES_HOTSPOT_X:
		return byteOffset < 2 ? ((uint32_t)cursor.hotSpotX >> shift) & 0xFF : 0xFF;
	case HIRES_HOTSPOT_Y:
		return byteOffset < 2 ? ((uint32_t)cursor.hotSpotY >> shift) & 0xFF : 0xFF;
	case HIRES_PATTERN_LOAD:
		return 0 == byteOffset ? cursor.enabled : (1 == byteOffset ? 0 : 0xFF);
	case HIRES_PATTERN_ADDRESS:
		// Returns the moving pointer, so after data writes it differs from the address that was
		// set.
		return byteOffset < 2 ? (cursor.patternPtr >> shift) & 0xFF : 0xFF;
	default:
		break;
	}
	if(index < NUM_HIRES_REGS)
	{
		return (highResReg[index] >> shift) & 0xFF;
	}
	return 0xFF;
}

void TownsCRTC::TraceHighResWrite(unsigned int port, unsigned int width, uint32_t value) const
{
	const uint32_t index = highResRegIndex;
	const unsigned int d = port - IO_MX_IMGOUT_D0;
	if(0 == d)
	{
		// Word writes of the cursor position are left out of the trace.
		if(2 == width && (HIRES_CURSOR_X == index || HIRES_CURSOR_Y == index))
		{
			return;
		}
	}
	else if(HIRES_CURSOR_X <= index)
	{
		return;
	}
	char text[96];
	// The index is printed with 8 digits for a dword and 4 otherwise, and the value with two
	// digits per byte written.
	std::snprintf(text, sizeof(text), "Write to CRTC2 Reg(D%u)=%0*X Value=%0*X", d, 4 == width ? 8 : 4,
	              (unsigned int)index, (int)(2 * width), (unsigned int)value);
	ConsoleOut() << text << std::endl;
	WriteDebugLog(text);
	if(2 == width && HIRES_PATTERN_DATA == index)
	{
		ConsoleOut() << "Word writing to the hardware-mouse pattern?" << std::endl;
	}
}
