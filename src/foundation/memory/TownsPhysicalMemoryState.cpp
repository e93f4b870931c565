// TownsPhysicalMemory: the state record.
#include <algorithm>
#include <memory>

#include "foundation/util/FileUtil.h"
#include "foundation/util/PathUtil.h"
#include "foundation/memory/TownsPhysicalMemory.h"

namespace
{
enum : uint64_t
{
	// A memory card image no larger than the JEIDA4 window can reach with its largest bank.
	MAX_CARD_SIZE = 0x1000000ull + 63ull * 0x400000ull,
};

std::string StateFolder(const std::string &stateFName)
{
	std::string dir, file;
	SplitDirectoryAndFileName(dir, file, stateFName);
	return dir;
}
} // namespace

void TownsPhysicalMemory::SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const
{
	AppendBool(data, state.sysRomMapped);
	AppendBool(data, state.dicRomMapped);
	AppendUint32(data, state.dicRomBank);
	AppendBool(data, state.fmrVramMapped);
	AppendBool(data, state.tvramWritten);
	AppendBool(data, state.ankFontSelected);
	AppendUint32(data, state.fmrVramMask);
	AppendUint32(data, state.fmrVramPageOffset);
	AppendUint32(data, state.vramMaskSelect);
	for(auto b : state.vramMask)
	{
		AppendUint16(data, b);
	}
	AppendByteVector(data, state.mainRam);
	AppendUint32(data, VRAM_SIZE);
	AppendBytes(data, VRAM_SIZE, state.vram.data());
	AppendByteVector(data, state.spareRamA);
	AppendUint32(data, SPRITERAM_SIZE);
	AppendBytes(data, SPRITERAM_SIZE, state.spriteRam.data());
	AppendByteVector(data, state.spareRamB);
	AppendBytes(data, CMOSRAM_SIZE, state.cmosRam.data());

	auto &card = state.memCard;
	AppendUint32(data, card.cardKind);
	AppendString(data, card.fileName);
	AppendString(data, card.fileName.empty() ? std::string() : MakeRelativePath(card.fileName, StateFolder(stateFName)));
	AppendByteVector(data, card.cardData);
	AppendBool(data, card.modified);
	AppendBool(data, card.changed);
	AppendBool(data, card.writeProtected);
	AppendUint64(data, card.reservedWord);
	AppendUint32(data, card.bank);
	AppendBool(data, card.attributeSelected);

	AppendUint16(data, state.kanjiJisHigh);
	AppendUint16(data, state.kanjiJisLow);
	AppendUint32(data, state.kanjiRow);
	AppendByteVector(data, sysRom);
	AppendByteVector(data, dosRom);
}

/* The record is outside input.  Everything is read and checked into a scratch
   state first; only a record that passes every check replaces the device's
   state, so a refused record leaves the device as it was. */
bool TownsPhysicalMemory::LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version)
{
	if(1 < version)
	{
		return false;
	}
	auto loaded = std::make_unique<State>();
	auto &s = *loaded;

	s.sysRomMapped = TakeBool(data);
	s.dicRomMapped = TakeBool(data);
	s.dicRomBank = TakeUint32(data);
	s.fmrVramMapped = TakeBool(data);
	s.tvramWritten = TakeBool(data);
	s.ankFontSelected = TakeBool(data);
	s.fmrVramMask = TakeUint32(data);
	s.fmrVramPageOffset = TakeUint32(data);
	s.vramMaskSelect = TakeUint32(data);
	for(auto &b : s.vramMask)
	{
		b = (unsigned char)TakeUint16(data);
	}
	// The copy in bytes 4-7 always repeats bytes 0-3.
	std::copy(s.vramMask.begin(), s.vramMask.begin() + 4, s.vramMask.begin() + 4);

	s.mainRam = TakeByteVector(data);
	// VRAM and sprite RAM take at most their size; a shorter array leaves the rest as it is now.
	s.vram = state.vram;
	auto vram = TakeByteVector(data);
	std::copy(vram.begin(), vram.begin() + std::min<size_t>(vram.size(), VRAM_SIZE), s.vram.begin());
	vram = std::vector<unsigned char>();
	s.spareRamA = TakeByteVector(data);
	s.spriteRam = state.spriteRam;
	auto sprite = TakeByteVector(data);
	std::copy(sprite.begin(), sprite.begin() + std::min<size_t>(sprite.size(), SPRITERAM_SIZE), s.spriteRam.begin());
	s.spareRamB = TakeByteVector(data);
	TakeBytes(data, CMOSRAM_SIZE, s.cmosRam.data());

	auto &card = s.memCard;
	card.cardKind = TakeUint32(data);
	auto storedName = TakeString(data);
	std::string relativeName;
	if(1 <= version)
	{
		relativeName = TakeString(data);
	}
	card.cardData = TakeByteVector(data);
	TakeBool(data); // modified: only a guest store after this load marks the card modified
	card.modified = false;
	card.changed = TakeBool(data);
	card.writeProtected = TakeBool(data);
	card.reservedWord = TakeUint64(data);
	card.bank = TakeUint32(data);
	card.attributeSelected = TakeBool(data);

	s.kanjiJisHigh = (uint8_t)TakeUint16(data);
	s.kanjiJisLow = (uint8_t)TakeUint16(data);
	s.kanjiRow = TakeUint32(data);
	auto newSysRom = TakeByteVector(data);
	auto newDosRom = TakeByteVector(data);

	if(!data.Ok())
	{
		return false;
	}

	// Sizes and indexes the windows rely on.
	auto ramSize = s.mainRam.size();
	uint64_t ramCap = MAX_MAIN_RAM_SIZE;
	if(MODEL_MARTY == builtModel)
	{
		ramCap = 0x600000;
	}
	else if(MACHINE_CLASS_24BIT == builtMachineClass)
	{
		ramCap = 0xA00000;
	}
	if(ramSize < MIN_MAIN_RAM_SIZE || 0 != (ramSize & 0xFFF) || ramCap < ramSize)
	{
		return false;
	}
	if(SPARE_RAM_A_SIZE < s.spareRamA.size() || SPARE_RAM_B_SIZE < s.spareRamB.size())
	{
		return false;
	}
	// A ROM image is either absent (a state saved before the ROMs were read) or whole.
	if((!newSysRom.empty() && SYSROM_SIZE != newSysRom.size()) || (!newDosRom.empty() && DOSROM_SIZE != newDosRom.size()))
	{
		return false;
	}
	if(15 < s.dicRomBank || (0 != s.fmrVramPageOffset && 0x20000 != s.fmrVramPageOffset) || 1 < s.vramMaskSelect ||
	   15 < s.kanjiRow || 0x7F < s.kanjiJisHigh || 0x3F < card.bank || MAX_CARD_SIZE < card.cardData.size())
	{
		return false;
	}

	/* The card keeps a host file name only when that file exists and holds an
	   image of the card's size, so a state file cannot choose a host file for a
	   later write-back. */
	if(!card.cardData.empty())
	{
		auto folder = StateFolder(stateFName);
		std::vector<std::string> candidates;
		if(!storedName.empty())
		{
			candidates.push_back(storedName);
		}
		if(!relativeName.empty())
		{
			candidates.push_back(JoinPath(folder, relativeName));
		}
		if(!storedName.empty())
		{
			std::string dir, file;
			SplitDirectoryAndFileName(dir, file, storedName);
			if(!file.empty())
			{
				candidates.push_back(JoinPath(folder, file));
			}
		}
		for(auto &c : candidates)
		{
			if(FileExists(c) && FileSize(c) == (int64_t)card.cardData.size())
			{
				card.fileName = c;
				break;
			}
		}
	}

	// Commit.
	auto oldRamSize = state.mainRam.size();
	bool newSysRomMapped = s.sysRomMapped;
	bool newDicRomMapped = s.dicRomMapped;
	bool newFmrVramMapped = s.fmrVramMapped;
	/* Same size: copy into the buffer the CPU's page windows may point into,
	   rather than replace it. */
	std::vector<unsigned char> keptRam;
	if(s.mainRam.size() == state.mainRam.size())
	{
		std::copy(s.mainRam.begin(), s.mainRam.end(), state.mainRam.begin());
		keptRam = std::move(state.mainRam);
		s.mainRam = std::vector<unsigned char>();
	}
	state = std::move(s);
	if(!keptRam.empty())
	{
		state.mainRam = std::move(keptRam);
	}
	loaded.reset();
	sysRom = std::move(newSysRom);
	dosRom = std::move(newDosRom);

	// Rebuild the port-switched ranges from the loaded flags.
	state.sysRomMapped = !newSysRomMapped;
	state.dicRomMapped = !newDicRomMapped;
	MapSysROMAndDICROM(newSysRomMapped, newDicRomMapped);
	state.fmrVramMapped = newFmrVramMapped;
	SelectFMRVRAM(!newFmrVramMapped);
	SelectFMRVRAM(newFmrVramMapped);
	UpdateVRAMMaskAccess();

	if(nullptr != memMap)
	{
		auto newRamSize = state.mainRam.size();
		if(oldRamSize < newRamSize)
		{
			memMap->AddAccess(&mainRAMAccess, (unsigned int)std::max<size_t>(oldRamSize, MIN_MAIN_RAM_SIZE),
			                  (unsigned int)newRamSize - 1);
		}
		else if(newRamSize < oldRamSize)
		{
			memMap->AddAccess(&memMap->nullAccess, (unsigned int)newRamSize, (unsigned int)oldRamSize - 1);
		}
	}
	DropCPUPageWindows();
	return true;
}
