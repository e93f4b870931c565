// TownsSprite: the sprite controller (stand-in: registers only, no drawing yet).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;
class TownsPhysicalMemory;

class TownsSprite : public Device
{
public:
	enum
	{
		SPRITE_TIME_NOWAIT = 57000,
		SPRITE_TIME_WAIT = 73000,
	};

	FMTownsCommon *townsPtr;
	TownsPhysicalMemory *physMemPtr;
	// Drawing time per sprite in ns; the machine's clock selection sets it.
	int32_t spriteTime = SPRITE_TIME_NOWAIT;

	TownsSprite(FMTownsCommon *townsPtr, TownsPhysicalMemory *physMemPtr);
	~TownsSprite() = default;

	const char *GetName(void) const override { return "SPRITE"; }
	uint32_t StateVersion(void) const override { return 3; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;
};
