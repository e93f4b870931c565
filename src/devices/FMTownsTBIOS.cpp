// TBIOS identification for the mouse integration, and the application adaptations the
// mouse-BIOS hook calls (stand-ins: the adaptations do nothing yet).
#include "vm/FMTownsCommon.h"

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
	auto patternAt = [this](uint32_t addr) {
		for(unsigned int i = 0; i < sizeof(pattern); ++i)
		{
			if(pattern[i] != memMap.FetchByte(addr + i))
			{
				return false;
			}
		}
		return true;
	};
	const uint32_t range = 0x30000;
	for(uint32_t k = 0; k < range; ++k)
	{
		if(0xBF == memMap.FetchByte(physAddr + k))
		{
			for(uint32_t distance : {373u, 361u, 372u})
			{
				if(patternAt(physAddr + k + distance))
				{
					return memMap.FetchDword(physAddr + k + 1);
				}
			}
		}
	}
	for(uint32_t j = 0; j < range; ++j)
	{
		if(patternAt(physAddr + j))
		{
			for(uint32_t back = j; 0 < back; --back)
			{
				if(0xBF == memMap.FetchByte(physAddr + back - 1))
				{
					return memMap.FetchDword(physAddr + back);
				}
			}
		}
	}
	return 0;
}

std::string FMTownsCommon::TBIOSVersionText(uint32_t version)
{
	static const char *const texts[] = {
	    "TBIOS_UNKNOWN",   "TBIOS_V31L22A",   "TBIOS_V31L23A",   "TBIOS_V31L31_90",
	    "TBIOS_V31L31_91", "TBIOS_V31L31_92", "TBIOS_V31L31_93", "TBIOS_V31L35",
	};
	return version < 8 ? texts[version] : texts[0];
}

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

void FMTownsCommon::ApplyDaikoukaijidaiPatches(void)
{
}

void FMTownsCommon::CacheDaikoukaijidaiDialogAddresses(void)
{
}
