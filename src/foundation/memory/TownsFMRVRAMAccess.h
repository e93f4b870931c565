// The FMR-compatible window at C0000h-CFFFFh: planar VRAM, text VRAM, the ANK
// font and the memory-mapped FMR registers at CFF80h-CFFBBh.
#pragma once

#include "foundation/memory/MemoryAccess.h"

class FMTownsCommon;
class TownsCRTC;

class TownsFMRVRAMAccess final : public TownsMemAccess
{
public:
	TownsCRTC *crtc = nullptr;
	FMTownsCommon *towns = nullptr;
	bool breakOnFMRVRAMWrite = false;
	bool breakOnFMRVRAMRead = false;
	bool breakOnCVRAMWrite = false;
	bool breakOnCVRAMRead = false;

	~TownsFMRVRAMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	unsigned int FetchWord(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;

private:
	void BreakOn(const char *what, unsigned int physAddr) const;
};
