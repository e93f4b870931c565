// TBIOS identification and the host input entry points with the mouse integration.  The
// application adaptations they call live in FMTownsApplications.cpp.
#include "vm/FMTownsCommon.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Splits 32 bytes at physAddr into four 8-byte fields. A zero ends a field early, but the next one
// still starts at its fixed offset.
std::array<std::string, 4> FMTownsCommon::ReadTBIOSSignature(uint32_t physAddr) const
{
	std::array<std::string, 4> texts;
	for(unsigned int i = 0; i < 4; ++i)
	{
		for(unsigned int j = 0; j < 8; ++j)
		{
			const auto c = memMap.FetchByte(physAddr + i * 8 + j);
			if(0 == c)
			{
				break;
			}
			texts[i].push_back((char)c);
		}
	}
	return texts;
}

// Fields 2 and 3 must both match before the version text in field 0 counts. For V31L31 the first
// two characters of field 1 pick the level, and a level outside 90 to 93 ends as TBIOS_UNKNOWN.
uint32_t FMTownsCommon::DetectTBIOSVersion(uint32_t physAddr) const
{
	const auto t = ReadTBIOSSignature(physAddr);
	if("towns" != t[2] || "tbios" != t[3])
	{
		return TBIOS_UNKNOWN;
	}
	if("V31L22A" == t[0])
	{
		return TBIOS_V31L22A;
	}
	if("V31L23A" == t[0])
	{
		return TBIOS_V31L23A;
	}
	if("V31L35" == t[0])
	{
		return TBIOS_V31L35;
	}
	if("V31L31" == t[0])
	{
		const std::string level = (t[1] + std::string(2, '\0')).substr(0, 2);
		if("90" == level)
		{
			return TBIOS_V31L31_90;
		}
		if("91" == level)
		{
			return TBIOS_V31L31_91;
		}
		if("92" == level)
		{
			return TBIOS_V31L31_92;
		}
		if("93" == level)
		{
			return TBIOS_V31L31_93;
		}
	}
	return TBIOS_UNKNOWN;
}

// Searches guest memory for the pattern near a BFh byte and returns the little-endian dword right
// after that byte, so BF 34 12 00 00 gives 0x1234. Returns 0 for other versions and when neither
// pass finds a match.
uint32_t FMTownsCommon::FindTBIOSMouseRoutine(uint32_t version, uint32_t physAddr) const
{
	if(TBIOS_V31L35 != version)
	{
		return 0;
	}
	static const unsigned char pattern[22] = {
	    0x8A, 0x6F, 0x1C, 0x8B, 0x57, 0x0C, 0x0F, 0xA4, 0xD3, 0x10, 0x88,
	    0x6D, 0x1D, 0x66, 0x89, 0x55, 0x18, 0x66, 0x89, 0x5D, 0x14, 0xC3,
	};
	static const uint32_t distances[] = {373, 361, 372};
	const uint32_t range = 0x30000;
	// The range and the farthest place a pattern is looked for, read once.
	std::vector<unsigned char> mem(range + 373 + sizeof(pattern));
	for(uint32_t i = 0; i < mem.size(); ++i)
	{
		mem[i] = (unsigned char)memMap.FetchByte(physAddr + i);
	}
	// Does no bounds check. The highest offset asked for is range - 1 + 373, and the buffer's
	// extra bytes cover a whole pattern there.
	auto patternAt = [&mem](uint32_t offset) {
		return 0 == std::memcmp(mem.data() + offset, pattern, sizeof(pattern));
	};
	auto dwordAt = [&mem](uint32_t offset) {
		return (uint32_t)mem[offset] | ((uint32_t)mem[offset + 1] << 8) | ((uint32_t)mem[offset + 2] << 16) |
		       ((uint32_t)mem[offset + 3] << 24);
	};
	// A BFh at one of the exact distances wins over the looser nearest-BFh rule below, so this
	// pass must finish first.
	for(uint32_t k = 0; k < range; ++k)
	{
		if(0xBF == mem[k])
		{
			for(uint32_t distance : distances)
			{
				if(patternAt(k + distance))
				{
					return dwordAt(k + 1);
				}
			}
		}
	}
	// Otherwise the BFh nearest before the first pattern that has one.  One forward pass keeps the
	// last BFh seen, so memory full of patterns costs no more than memory without them.
	bool seenBF = false;
	// Position 0 is a valid hit, which is why seenBF is kept separately.
	uint32_t lastBF = 0;
	for(uint32_t j = 0; j < range; ++j)
	{
		if(seenBF && pattern[0] == mem[j] && patternAt(j))
		{
			return dwordAt(lastBF + 1);
		}
		if(0xBF == mem[j])
		{
			seenBF = true;
			lastBF = j;
		}
	}
	return 0;
}

// The version is the table index, so the order of the texts must follow the values of the TBIOS
// constants. Values of 8 and up give the unknown text.
std::string FMTownsCommon::TBIOSVersionText(uint32_t version)
{
	static const char *const texts[] = {
	    "TBIOS_UNKNOWN",   "TBIOS_V31L22A",   "TBIOS_V31L23A",   "TBIOS_V31L31_90",
	    "TBIOS_V31L31_91", "TBIOS_V31L31_92", "TBIOS_V31L31_93", "TBIOS_V31L35",
	};
	return version < 8 ? texts[version] : texts[0];
}

// Offset of the X word within the mouse BIOS work area, or 0 for versions not handled that way.
// Keep it in step with the same offsets in GetGuestMousePosition.
uint32_t FMTownsCommon::TBIOSMousePosOffset(uint32_t version)
{
	switch(version)
	{
	case TBIOS_V31L22A:
		return 82;
	case TBIOS_V31L23A:
	case TBIOS_V31L31_90:
		return 86;
	default:
		return 0;
	}
}

// The mask keeps the port index at 0 or 1, so port 2 lands on port 0. The two functions below do
// the same.
void FMTownsCommon::SetGamePadState(unsigned int port, bool A, bool B, bool left, bool right, bool up, bool down,
                                    bool bothHorizontal, bool bothVertical, bool extra)
{
	gameport.port[port & 1].SetGamePadState(A, B, left, right, up, down, bothHorizontal, bothVertical, extra,
	                                        townsTime);
}

void FMTownsCommon::SetCyberStickState(unsigned int port, int axis0, int axis1, int axis2, int axis3,
                                       uint32_t buttonMask)
{
	gameport.port[port & 1].SetCyberStickState(axis0, axis1, axis2, axis3, buttonMask, townsTime);
}

void FMTownsCommon::SetCPSFPadState(unsigned int port, int left, int right, int up, int down, const bool buttons[8])
{
	gameport.port[port & 1].SetCPSFPadState(left, right, up, down, buttons, townsTime);
}

// Adds to motion already pending, with the sign reversed. Clamping the input first keeps the
// subtraction from overflowing; clamping the sum holds the range, so 100 pending and dx = -50
// gives 127, not 150.
void FMTownsCommon::SetMouseMotion(int dx, int dy)
{
	dx = std::clamp(dx, -127, 127);
	dy = std::clamp(dy, -127, 127);
	for(auto &p : gameport.port)
	{
		if(TownsGamePort::KIND_MOUSE == p.kind)
		{
			p.analog[0] = std::clamp(p.analog[0] - dx, -127, 127);
			p.analog[1] = std::clamp(p.analog[1] - dy, -127, 127);
		}
	}
}

void FMTownsCommon::ClearMouseMotion(void)
{
	for(auto &p : gameport.port)
	{
		if(TownsGamePort::KIND_MOUSE == p.kind)
		{
			p.analog[0] = 0;
			p.analog[1] = 0;
		}
	}
}

// std::clamp needs left <= right and top <= bottom, so the limits must be kept in that order.
void FMTownsCommon::SetHostPointerPosition(int x, int y)
{
	hostPointerX = std::clamp(x, hostPointerLeft, hostPointerRight);
	hostPointerY = std::clamp(y, hostPointerTop, hostPointerBottom);
}

void FMTownsCommon::SetMouseButtons(bool left, bool right)
{
	leftButton = left ? 1 : 0;
	rightButton = right ? 1 : 0;
	ApplicationButtonClock(left);

	// A recording with the mouse integration keeps the clicks where the guest pointer stands.
	const bool recordClicks = (InputEventRecorder::STATE_RECORDING == eventLog.state && 0 != mouseIntegration);
	// Read once before the loop, because GetGuestMousePosition uses up a pending one-shot
	// position. Each port then logs the same coordinates.
	int gx = 0, gy = 0;
	if(recordClicks)
	{
		GetGuestMousePosition(gx, gy, tbiosVersion);
	}
	for(auto &p : gameport.port)
	{
		if(TownsGamePort::KIND_MOUSE != p.kind)
		{
			continue;
		}
		// Breaks and recorded events fire only on a change against the stored state, so the new
		// state is stored at the end of the loop body.
		if(left != p.button[0])
		{
			if(left && breakOnLeftButtonDown)
			{
				debugger.BreakWithReason("Left Button Down");
			}
			if(!left && breakOnLeftButtonUp)
			{
				debugger.BreakWithReason("Left Button Up");
			}
			if(recordClicks)
			{
				left ? eventLog.RecordLeftButtonDown(townsTime, gx, gy) : eventLog.RecordLeftButtonUp(townsTime, gx, gy);
			}
		}
		if(recordClicks && right != p.button[1])
		{
			right ? eventLog.RecordRightButtonDown(townsTime, gx, gy) : eventLog.RecordRightButtonUp(townsTime, gx, gy);
		}
		p.button[0] = left;
		p.button[1] = right;
	}
}

// Closed-loop steering: each call measures the remaining distance and sets one step toward the
// target. Without a known guest position it returns false and leaves the motion alone.
bool FMTownsCommon::SteerMouseToward(int x, int y, uint32_t version)
{
	int gx = 0, gy = 0;
	if(!GetGuestMousePosition(gx, gy, version))
	{
		return false;
	}
	SetMouseMotionToward(x - gx, y - gy, 0);
	return true;
}

// Tries the sources in order of priority: high-resolution hardware cursor, one-shot position,
// configured addresses, application-specific lookup, then the TBIOS variables for the given
// version. An unknown version in the last case returns false with x and y untouched.
bool FMTownsCommon::GetGuestMousePosition(int &x, int &y, uint32_t version)
{
	if(crtc.highResMode && 0 != crtc.cursor.enabled)
	{
		x = crtc.cursor.x;
		y = crtc.cursor.y;
		return true;
	}
	if(oneShotPointer)
	{
		// Cleared on use, so the next call falls through to the other sources.
		oneShotPointer = false;
		x = oneShotPointerX;
		y = oneShotPointerY;
		return true;
	}
	if(pointerByExpression)
	{
		x = (int)memMap.FetchWord(appGuestAddresses[0]);
		y = (int)memMap.FetchWord(appGuestAddresses[1]);
		return true;
	}
	if(8 == applicationId || 0 == mouseBiosActive)
	{
		return ApplicationGuestMousePosition(x, y);
	}
	// Older versions are read relative to the mouse BIOS work area, later ones relative to the
	// TBIOS base. Y is the word right after X.
	const uint32_t A = tbiosPhysicalBase, W = mouseBiosWorkPhysical;
	uint32_t xAddr = 0;
	switch(version)
	{
	case TBIOS_V31L22A:
		xAddr = W + 82;
		break;
	case TBIOS_V31L23A:
	case TBIOS_V31L31_90:
		xAddr = W + 86;
		break;
	case TBIOS_V31L31_91:
		xAddr = A + 1388;
		break;
	case TBIOS_V31L31_92:
	case TBIOS_V31L31_93:
		xAddr = A + 1296;
		break;
	case TBIOS_V31L35:
		xAddr = A + tbiosMouseRoutineAddress + 12;
		break;
	default:
		return false;
	}
	x = (int)memMap.FetchWord(xAddr);
	y = (int)memMap.FetchWord(xAddr + 2);
	return true;
}

// Turns a distance into one damped step per axis and replaces the pending motion, unlike
// SetMouseMotion, which adds to it. The optional outputs receive the steps before the sign is
// reversed for the port.
bool FMTownsCommon::SetMouseMotionToward(int dx, int dy, int threshold, int *stepXOut, int *stepYOut)
{
	const int multiplier = mouseMotionScale * (9 == applicationId ? 2 : 1);
	// 64-bit: a host may pass any distance.
	auto step = [&](int64_t v, uint32_t speed) {
		// Speeds 0 to 7 scale the distance by eighths: 80 at speed 4 becomes 40. Higher speeds
		// leave it unchanged.
		if(speed <= 7)
		{
			v = v * speed / 8;
		}
		int64_t c = v;
		if(v <= -5 || 5 <= v)
		{
			// Distances up to 4 pass as they are; beyond that only a quarter of the excess counts,
			// capped at 64. So 40 becomes 4 + 36 / 4 = 13.
			const int64_t magnitude = std::min<int64_t>(64, 4 + ((v < 0 ? -v : v) - 4) / 4);
			c = (v < 0 ? -magnitude : magnitude);
		}
		const int64_t scaled = c * multiplier;
		int64_t s = scaled / 256;
		// The multiplier is in 1/256 units. Steps within the threshold shrink to a single unit:
		// with threshold 3, a scaled 768 gives 3 and then 1. Threshold 0 changes nothing.
		if(-threshold <= s && s <= threshold)
		{
			s = (scaled < -255 ? -1 : (256 <= scaled ? 1 : 0));
		}
		return (int)s;
	};
	const int stepX = step(dx, mouseSpeedDH);
	const int stepY = step(dy, mouseSpeedDL);
	if(nullptr != stepXOut)
	{
		*stepXOut = stepX;
	}
	if(nullptr != stepYOut)
	{
		*stepYOut = stepY;
	}
	for(auto &p : gameport.port)
	{
		if(TownsGamePort::KIND_MOUSE == p.kind)
		{
			p.analog[0] = -stepX;
			p.analog[1] = -stepY;
		}
	}
	return true;
}
