// The CRT controller's state record.

#include "foundation/util/FrameConsole.h"
#include "video/TownsCRTC.h"

namespace
{
// Bytes of the device part of a record of the given version.
size_t StateBytes(uint32_t version)
{
	const size_t paletteBytes = 4 * CrtcPalette::STATE_WORDS;
	// The terms follow the order in which SaveDeviceState writes, so a field added there needs its
	// bytes counted here, under a version test.
	size_t n = 2 + 2 * TownsCRTC::NUM_CRTC_REGS + 4 + 1 + 4 * 8 + 2 * TownsCRTC::NUM_VIDEO_OUT_REGS + 4;
	n += paletteBytes + 2 + 4 * TownsCRTC::NUM_HIRES_REGS + 4;
	// Version 2 added the highResStatusBit0 byte, so a version 1 record is exactly one byte
	// shorter than a version 2 record.
	n += (2 <= version ? 1 : 0) + 1 + 8 + paletteBytes + 8 + 4;
	if(1 <= version)
	{
		// Two flags, six 32-bit words and the pattern. PATTERN_BYTES has to cover planeA and
		// planeB together, or the length check in LoadDeviceState would not match what it reads.
		n += 2 + 6 * 4 + HardwareCursor::PATTERN_BYTES;
	}
	return n;
}
}  // namespace

// Writes the newest layout only. The fields carry no tags, so their order and widths are the
// format, and LoadDeviceState must take them in the same sequence.
void TownsCRTC::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendBool(data, VSYNCIRQ);
	AppendBool(data, inVSYNC);
	for(auto r : crtcReg)
	{
		AppendUint16(data, r);
	}
	AppendUint32(data, crtcAddrLatch);
	AppendBool(data, dpaletteChanged);
	for(auto d : digitalPalette)
	{
		AppendUint32(data, d);
	}
	for(auto r : videoOutReg)
	{
		AppendUint16(data, r);
	}
	AppendUint32(data, videoOutAddrLatch);
	palette.AppendState(data);
	AppendBool(data, highResAvailable);
	AppendBool(data, highResMode);
	for(auto r : highResReg)
	{
		AppendUint32(data, r);
	}
	AppendUint32(data, highResRegIndex);
	AppendBool(data, highResStatusBit0);
	AppendBool(data, highResStatusBit1);
	AppendUint32(data, reservedWords[0]);
	AppendUint32(data, reservedWords[1]);
	highResPalette.AppendState(data);
	AppendUint32(data, FMRPlaneMask);
	AppendUint32(data, FMRDisplayPageOffset);
	AppendBool(data, layerOutputEnabled[0]);
	AppendBool(data, layerOutputEnabled[1]);
	AppendBool(data, layerShown[0]);
	AppendBool(data, layerShown[1]);
	AppendBool(data, 0 != cursor.patternLoad);
	AppendBool(data, 0 != cursor.enabled);
	AppendUint32(data, cursor.patternPtr);
	AppendUint32(data, cursor.patternAddress);
	// Signed positions keep their bits as uint32_t: -1 is stored as 0xFFFFFFFF, and the cast in
	// LoadDeviceState makes it -1 again.
	AppendUint32(data, (uint32_t)cursor.x);
	AppendUint32(data, (uint32_t)cursor.y);
	AppendUint32(data, (uint32_t)cursor.hotSpotX);
	AppendUint32(data, (uint32_t)cursor.hotSpotY);
	AppendBytes(data, cursor.planeA.size(), cursor.planeA.data());
	AppendBytes(data, cursor.planeB.size(), cursor.planeB.data());
}

bool TownsCRTC::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	// A record from a newer version or a cut-off record is refused before anything changes.
	if(STATE_VERSION < version || data.Remaining() < StateBytes(version))
	{
		ConsoleOut() << "CRTC state record is damaged or of an unknown version." << std::endl;
		return false;
	}
	// The length was checked above, so the reads from here on need no checks of their own.
	VSYNCIRQ = TakeBool(data);
	inVSYNC = TakeBool(data);
	for(auto &r : crtcReg)
	{
		r = TakeUint16(data);
	}
	crtcAddrLatch = TakeUint32(data);
	dpaletteChanged = TakeBool(data);
	for(auto &d : digitalPalette)
	{
		d = TakeUint32(data);
	}
	for(auto &r : videoOutReg)
	{
		// The record has 16 bits per register but only the low 8 are kept: 0x1234 loads as 0x34.
		r = (uint8_t)TakeUint16(data);
	}
	videoOutAddrLatch = TakeUint32(data);
	palette.TakeState(data);
	highResAvailable = TakeBool(data);
	highResMode = TakeBool(data);
	for(auto &r : highResReg)
	{
		r = TakeUint32(data);
	}
	highResRegIndex = TakeUint32(data);
	// Older records lack this byte, so the bit follows highResMode, which must therefore be read
	// first.
	highResStatusBit0 = (2 <= version) ? TakeBool(data) : highResMode;
	highResStatusBit1 = TakeBool(data);
	reservedWords[0] = TakeUint32(data);
	reservedWords[1] = TakeUint32(data);
	highResPalette.TakeState(data);
	FMRPlaneMask = TakeUint32(data);
	FMRDisplayPageOffset = TakeUint32(data);
	layerOutputEnabled[0] = TakeBool(data);
	layerOutputEnabled[1] = TakeBool(data);
	layerShown[0] = TakeBool(data);
	layerShown[1] = TakeBool(data);
	if(1 <= version)
	{
		cursor.patternLoad = TakeBool(data) ? 1 : 0;
		cursor.enabled = TakeBool(data) ? 1 : 0;
		cursor.patternPtr = TakeUint32(data);
		cursor.patternAddress = TakeUint32(data);
		cursor.x = (int32_t)TakeUint32(data);
		cursor.y = (int32_t)TakeUint32(data);
		cursor.hotSpotX = (int32_t)TakeUint32(data);
		cursor.hotSpotY = (int32_t)TakeUint32(data);
		TakeBytes(data, cursor.planeA.size(), cursor.planeA.data());
		TakeBytes(data, cursor.planeB.size(), cursor.planeB.data());
	}
	else
	{
		// Version 0 has no cursor fields; without the reset, the cursor from before the load would
		// stay in place.
		cursor.Reset();
	}
	return true;
}
