// The physical-memory device's state record: layout, round trip, refusals and the memory card's file.
#include <gtest/gtest.h>

#include <functional>

#include "MemoryTestRig.h"
#include "foundation/util/FileUtil.h"

namespace
{
const size_t payloadStart = 32 + 4 + 4 + 8 + 8;

void FillSomeState(TownsPhysicalMemory &m)
{
	auto &s = m.state;
	s.dicRomBank = 7;
	s.tvramWritten = true;
	s.fmrVramMask = 0x4C;
	s.fmrVramPageOffset = 0x20000;
	s.vramMaskSelect = 1;
	s.kanjiJisHigh = 0x30;
	s.kanjiJisLow = 0x21;
	s.kanjiRow = 9;
	s.mainRam[0x123456] = 0xA1;
	s.vram[0xFFFFF] = 0xB2;
	s.spriteRam[0x1FFFF] = 0xC3;
	s.cmosRam[0x1FFF] = 0xD4;
	s.memCard.cardKind = MemoryCard::KIND_JEIDA4;
	s.memCard.cardData = PatternImage(0x2000, 0x31);
	s.memCard.bank = 2;
	s.memCard.writeProtected = true;
	m.WriteIOByte(0x458, 0);
	m.WriteIOByte(0x45A, 0x0F);
	m.WriteIOByte(0x458, 1);
	m.WriteIOByte(0x404, 0x80);
	m.WriteIOByte(0x480, 0x03);
}
} // namespace

TEST(MemoryState, RecordLayoutAndRoundTrip)
{
	MemoryRig a;
	FillSomeState(*a.mem);
	auto record = a.mem->SaveState("/tmp/state.bin");
	ASSERT_LT(payloadStart + 37, record.size());
	EXPECT_EQ(std::string("MEMORY"), std::string(reinterpret_cast<const char *>(record.data())));
	EXPECT_EQ(1, record[32]);
	const std::vector<unsigned char> head = {
	    0x00, 0x01,             // F8000h shows RAM, dictionary window on
	    0x07, 0x00, 0x00, 0x00, // dictionary bank
	    0x00, 0x01, 0x00,       // FMR window off, text VRAM written, ANK font off
	    0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00,
	    0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
	    0x00, 0x00, 0x40, 0x00, // main RAM count: 4 MB
	};
	EXPECT_EQ(head, std::vector<unsigned char>(record.begin() + payloadStart, record.begin() + payloadStart + head.size()));
	// The record ends with the DOS ROM, preceded by the system ROM.
	auto dosCount = record.size() - TownsPhysicalMemory::DOSROM_SIZE - 4;
	EXPECT_EQ(0x00, record[dosCount]);
	EXPECT_EQ(0x08, record[dosCount + 2]);
	EXPECT_TRUE(std::equal(a.mem->dosRom.begin(), a.mem->dosRom.end(), record.begin() + dosCount + 4));

	MemoryRig b;
	// Main RAM of the same size is loaded into the buffer the CPU may hold pages of.
	auto ramBuffer = b.mem->state.mainRam.data();
	ASSERT_TRUE(b.mem->LoadState(record, "/tmp/state.bin"));
	EXPECT_EQ(record, b.mem->SaveState("/tmp/state.bin"));
	EXPECT_EQ(ramBuffer, b.mem->state.mainRam.data());
	EXPECT_EQ(0xA1, b.mem->state.mainRam[0x123456]);
	// The windows follow the loaded switches and mask.
	EXPECT_EQ(&b.mem->mainRAMAccess, b.At(0xC0000));
	EXPECT_EQ(&b.mem->mainRAMAccess, b.At(0xF8000));
	EXPECT_EQ(&b.mem->VRAMAccessWithMask1, b.At(0x80100000));
	EXPECT_EQ(0xB2u, b.map->FetchByte(0x830FFFFF));
}

TEST(MemoryState, MainRAMSizeFromTheRecordRemapsTheMap)
{
	MemoryRig eight(8 * 0x100000);
	eight.mem->state.mainRam[0x7FFFFF] = 0x5C;
	auto record = eight.mem->SaveState("s");

	MemoryRig four(4 * 0x100000);
	ASSERT_TRUE(four.mem->LoadState(record, "s"));
	EXPECT_EQ(&four.mem->mainRAMAccess, four.At(0x7FF000));
	EXPECT_EQ(0x5Cu, four.map->FetchByte(0x7FFFFF));

	MemoryRig sixteen(16 * 0x100000);
	ASSERT_TRUE(sixteen.mem->LoadState(record, "s"));
	EXPECT_EQ(&sixteen.mem->mainRAMAccess, sixteen.At(0x7FF000));
	EXPECT_EQ(&sixteen.map->nullAccess, sixteen.At(0x800000));
	EXPECT_EQ(&sixteen.map->nullAccess, sixteen.At(0xFFF000));
}

// A record that would put an index or a size outside what the windows can reach is
// refused, and the device is left exactly as it was.
TEST(MemoryState, RefusedRecordsLeaveTheDeviceAsItWas)
{
	struct Case
	{
		const char *what;
		std::function<void(TownsPhysicalMemory &)> spoil;
		unsigned int targetModel = 14, targetClass = 3;
	};
	const Case cases[] = {
	    {"RAM below 1 MB", [](TownsPhysicalMemory &m) { m.state.mainRam.resize(0x80000); }},
	    {"RAM not whole pages", [](TownsPhysicalMemory &m) { m.state.mainRam.resize(0x100800); }},
	    {"RAM above the 24-bit cap", [](TownsPhysicalMemory &m) { m.state.mainRam.resize(0xB00000); }, 7, 2},
	    {"RAM above the Marty cap", [](TownsPhysicalMemory &m) { m.state.mainRam.resize(0x700000); }, 18, 2},
	    {"short system ROM", [](TownsPhysicalMemory &m) { m.sysRom.resize(0x100); }},
	    {"long DOS ROM", [](TownsPhysicalMemory &m) { m.dosRom.resize(0x80001); }},
	    {"dictionary bank", [](TownsPhysicalMemory &m) { m.state.dicRomBank = 16; }},
	    {"FMR page", [](TownsPhysicalMemory &m) { m.state.fmrVramPageOffset = 0x10000; }},
	    {"mask select", [](TownsPhysicalMemory &m) { m.state.vramMaskSelect = 2; }},
	    {"kanji row", [](TownsPhysicalMemory &m) { m.state.kanjiRow = 16; }},
	    {"JIS high byte", [](TownsPhysicalMemory &m) { m.state.kanjiJisHigh = 0x80; }},
	    {"card bank", [](TownsPhysicalMemory &m) { m.state.memCard.bank = 64; }},
	    {"spare RAM", [](TownsPhysicalMemory &m) { m.state.spareRamB.resize(0x20000); }},
	};
	for(auto &c : cases)
	{
		MemoryRig source(4 * 0x100000, c.targetModel, c.targetClass);
		c.spoil(*source.mem);
		auto record = source.mem->SaveState("s");

		MemoryRig target(4 * 0x100000, c.targetModel, c.targetClass);
		FillSomeState(*target.mem);
		auto before = target.mem->SaveState("s");
		auto pages = target.map->pages;
		EXPECT_FALSE(target.mem->LoadState(record, "s")) << c.what;
		EXPECT_EQ(before, target.mem->SaveState("s")) << c.what;
		EXPECT_EQ(pages, target.map->pages) << c.what;
	}

	// Truncated at every field boundary of the head, and cut by one byte at the end.
	MemoryRig source;
	auto record = source.mem->SaveState("s");
	MemoryRig target;
	FillSomeState(*target.mem);
	auto before = target.mem->SaveState("s");
	for(size_t cut : {payloadStart + 1, payloadStart + 20, payloadStart + 40, record.size() - 1})
	{
		std::vector<unsigned char> part(record.begin(), record.begin() + cut);
		EXPECT_FALSE(target.mem->LoadState(part, "s")) << cut;
		EXPECT_EQ(before, target.mem->SaveState("s")) << cut;
	}
	// A newer version than this program writes.
	record[32] = 2;
	EXPECT_FALSE(target.mem->LoadState(record, "s"));
	// Version 0 has no relative card name; it loads.
	record = source.mem->SaveState("s");
	record[32] = 0;
	auto nameAt = record.size() - (4 + TownsPhysicalMemory::DOSROM_SIZE) - (4 + TownsPhysicalMemory::SYSROM_SIZE) - 4 -
	              2 - 2 - 1 - 4 - 8 - 1 - 1 - 1 - 4 - 5;
	EXPECT_EQ(1, record[nameAt]); // the relative name: count 1, one NUL
	record.erase(record.begin() + nameAt, record.begin() + nameAt + 5);
	EXPECT_TRUE(target.mem->LoadState(record, "s"));
}

// The card keeps a host file only when that file exists and holds an image of the
// card's size; the record alone never marks the card modified.
TEST(MemoryState, CardFileNameOnlyFromAMatchingFile)
{
	TempFolder cards("cards"), states("states");
	auto image = PatternImage(0x4000, 0x51);
	ASSERT_TRUE(WriteBinaryFile(cards.File("card.bin"), image.size(), image.data()));
	ASSERT_TRUE(WriteBinaryFile(states.File("beside.bin"), image.size(), image.data()));
	ASSERT_TRUE(WriteBinaryFile(cards.File("other.bin"), 100, image.data()));

	struct Case
	{
		std::string storedName;
		std::string expect;
	};
	const Case cases[] = {
	    {cards.File("card.bin"), cards.File("card.bin")},
	    {cards.File("other.bin"), ""},
	    {"/no/such/folder/beside.bin", states.File("beside.bin")},
	    {"/no/such/folder/card.bin", ""},
	};
	for(auto &c : cases)
	{
		MemoryRig source;
		auto &card = source.mem->state.memCard;
		card.cardData = image;
		card.fileName = c.storedName;
		card.modified = true;
		auto record = source.mem->SaveState(states.File("s.bin"));
		MemoryRig target;
		ASSERT_TRUE(target.mem->LoadState(record, states.File("s.bin"))) << c.storedName;
		auto &loaded = target.mem->state.memCard;
		EXPECT_EQ(c.expect, loaded.fileName) << c.storedName;
		EXPECT_FALSE(loaded.modified);
		EXPECT_EQ(image, loaded.cardData);
	}
}
