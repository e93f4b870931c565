/* FMT3631: the graphics accelerator board in its two variants, FMT-3631 and FMT-3632: a drawing
   chip with its register file, its own frame buffer, a RAMDAC with a 256-colour palette and a
   hardware cursor. The guest reaches it through ports 1100h, 1101h, 9100h and 9104h and through a
   memory window that holds the register file and the frame buffer. The board is built disabled;
   only a loaded machine state turns it on.
   FMT3631.cpp holds the device, the register file, the RAMDAC and the state record;
   FMT3631Engine.cpp the drawing engine (lines, rectangles, quads, blits, pixel runs). */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "foundation/memory/MemoryAccess.h"
#include "video/CrtcPalette.h"
#include "video/HardwareCursor.h"
#include "video/LayerGeometry.h"
#include "video/TownsCrtcBase.h"

class FMTownsCommon;

class FMT3631 : public Device, public MemoryAccess, public TownsCrtcBase
{
public:
	enum
	{
		IO_PRESENCE = 0x1100,
		IO_FMT3632_1 = 0x1101,
		IO_INDEX = 0x9100,
		IO_DATA = 0x9104,
		VERSION1_FRAME_BUFFER_BYTES = 0x200000,
		SPAN_ROWS = 6554,
		TAG_NONE = 0xFF,
		TAG_DEVICE = 0xFE,
		META_POINT = 0x00,
		META_LINE = 0x40,
		META_TRIANGLE = 0x80,
		META_QUAD = 0xC0,
		META_RECT = 0x100,
	};
	// Register addresses (low 20 bits of the physical address).
	enum : uint32_t
	{
		REG_SYSCONF = 0x4,
		REG_HCOUNTER = 0x104,
		REG_HDISP_START = 0x110,
		REG_HDISP_END = 0x114,
		REG_VCOUNTER = 0x11C,
		REG_VDISP_START = 0x128,
		REG_VDISP_END = 0x12C,
		REG_ID = 0x198,
		REG_BLIT = 0x80004,
		REG_QUAD = 0x80008,
		REG_PIXEL8 = 0x8000C,
		REG_NEXT_PIXELS = 0x80014,
		REG_WINDOW_OFFSET = 0x80190,
		REG_WINDOW_MIN_READ = 0x80194,
		REG_WINDOW_MAX_READ = 0x80198,
		REG_FG = 0x80200,
		REG_BG = 0x80204,
		REG_RASTER = 0x80218,
		REG_WINDOW_MIN = 0x80220,
		REG_WINDOW_MAX = 0x80224,
		REG_PATTERN = 0x80280,
	};
	// Register slots: one u32 each, in the order of the state record's register list.
	enum
	{
		SLOT_ENGINE_STATUS = 0,
		SLOT_ENGINE = 1,       // 80200h-80224h (10)
		SLOT_DISPLAY = 11,     // 104h-138h (14)
		SLOT_SPARE_A = 25,     // the two words without an address
		SLOT_MEMORY = 27,      // 184h-194h (5)
		SLOT_PARAM = 32,       // 80184h-801B4h (13)
		SLOT_PATTERN = 45,     // 80280h-8029Ch (8)
		NUM_SAVED_SLOTS = 53,
		SLOT_SYSCONF = 53,
		SLOT_INTSTAT,
		SLOT_INTEN,
		SLOT_READ_BANK,
		SLOT_WRITE_BANK,
		SLOT_COLOUR2,
		SLOT_COLOUR3,
		SLOT_2A0,
		SLOT_2A4,
		NUM_SLOTS,
	};

	struct Vertex
	{
		int32_t x = 0, y = 0;
	};
	// One 8-bit fill operation (clear, set, colours, invert, XOR, pattern) with the registers it reads.
	struct Fill
	{
		int op;
		bool patternOn;
		uint8_t fg, bg;
		std::array<uint32_t, 8> pattern;
	};
	struct SpanRow
	{
		uint32_t count = 0;
		std::array<int32_t, 4> x{};
	};

	FMTownsCommon *townsPtr;

	bool enabled = false;
	bool isFMT3632 = false;
	std::vector<unsigned char> frameBuffer;
	uint32_t boardBlockBase = 0;
	uint32_t spareWord = 0;
	uint32_t computedBase = 0;
	uint32_t windowStart = 0, windowEnd = 0;

	std::array<uint32_t, NUM_SLOTS> regs{};
	uint32_t boardControl = 0;  // bit 4: the board drives the display
	uint32_t commandSpare = 0;
	std::array<uint32_t, 3> commandReg{};

	int32_t vertexCount = 0;
	int32_t metaCounter = 0;
	int32_t prevMetaIndex = 0;
	std::array<Vertex, 4> vertex{};
	std::array<uint32_t, 4> vertexTag{TAG_NONE, TAG_NONE, TAG_NONE, TAG_NONE};

	int32_t runStartX = 0, runStartY = 0, runX = 0, runY = 0, runWidth = 0, runYStep = 1;

	CrtcPalette palette;
	uint8_t ramdacWriteAddr = 0;
	uint32_t indexRegister = 0;
	uint32_t cursorPosCounter = 0;
	uint32_t paletteIndex = 0;
	uint32_t componentCounter = 0;
	std::array<uint32_t, 3> stagedComponent{};
	uint32_t cursorColourCounter = 0;
	uint32_t cursorXLow = 0, cursorYLow = 0;
	HardwareCursor cursor;

	uint16_t ioIndex = 0;
	std::array<uint8_t, 256> ioReg{};

	uint32_t bitsPerPixel = 8;
	uint8_t format16 = 0;

	bool registerTrace = false;
	bool frameBufferTrace = false;
	bool breakOnUnsupported = false;
	int32_t heightAdjust = 0;

	std::array<SpanRow, SPAN_ROWS> spans{};

	explicit FMT3631(FMTownsCommon *townsPtr);
	~FMT3631() = default;

	const char *GetName(void) const override { return "FMT3631"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 2; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	unsigned int FetchByte(unsigned int physAddr) const override;
	unsigned int FetchWord(unsigned int physAddr) const override;
	unsigned int FetchDword(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
	void StoreWord(unsigned int physAddr, unsigned int data) override;
	void StoreDword(unsigned int physAddr, unsigned int data) override;

	// Display queries.
	bool IsVideoOutputEnabled(void) const;
	uint32_t GetBytesPerLine(void) const;
	uint32_t GetScreenWidth(void) const;
	int32_t GetScreenHeight(void) const;
	const CrtcPalette &GetPalette(void) const { return palette; }
	void GetLayerGeometry(LayerGeometry &out) const;

	void ReportUnsupported(const std::string &text) const;

	// The register-write dispatcher: RAMDAC, coordinates and commands. False when none takes it.
	bool WriteRegister(uint32_t addr, uint32_t value);

	// Drawing engine (FMT3631Engine.cpp).
	void WriteMetaCoordinate(uint32_t addr, uint32_t value);
	void WriteDeviceCoordinate(uint32_t addr, uint32_t value);
	void ExecuteQuadCommand(void);
	void DrawLine(Vertex a, Vertex b);
	void DrawRect(Vertex a, Vertex b);
	void DrawQuad(void);
	void ExecuteBlit(void);
	void SetNextPixels(uint32_t value);
	void DrawPixel1(uint32_t addr, uint32_t value);
	void DrawPixel8(uint32_t addr, uint32_t value);
	// Clips the window (x0, y0)-(x1, y1) to the frame buffer in place; false when nothing is left.
	bool ClipWindowToScreen(int64_t &x0, int64_t &y0, int64_t &x1, int64_t &y1) const;
	// Fills the span table for the general quad; false when nothing is to be drawn.
	bool BuildQuadSpans(int64_t &rowLo, int64_t &rowHi);

	// A register as the engine reads it for its own work (the board-register block shadows it).
	uint32_t EngineRegister(uint32_t addr) const;

private:
	uint32_t Fetch(uint32_t physAddr, unsigned int bytes) const;
	void Store(uint32_t physAddr, uint32_t value, unsigned int bytes);
	uint32_t *RegisterField(uint32_t addr);
	const uint32_t *RegisterField(uint32_t addr) const;
	// The block register a guest access reaches, or null.
	uint32_t *BlockRegister(uint32_t physAddr, bool forRead);
	const uint32_t *BlockRegisterAtOffset(uint32_t offset) const;
	bool ComputedRead(uint32_t physAddr, uint32_t addr, uint32_t &value) const;
	bool CounterRead(bool vertical, uint32_t &value) const;
	uint32_t NormaliseAddress(uint32_t physAddr) const;
	void WriteRamdac3631(uint32_t addr, uint32_t value);
	void WriteRamdac3632(uint32_t addr, uint32_t value);
	void WriteCursorRam(uint8_t data);
	void WritePaletteComponent(uint8_t data);
	void ConvertCursorRam(void);
	void LoadDefaultPalette(void);
	void TraceLine(const std::string &text) const;
	void StoreCoordinate(unsigned int n, Vertex absBase, Vertex relBase, uint32_t addr, uint32_t value, bool &completed);
	Vertex WindowRegister(uint32_t addr) const;
	void PlotLinePixel(int64_t x, int64_t y, const Fill &f, uint32_t raster);
	void FillRect3632(int64_t xl, int64_t yl, int64_t xh, int64_t yh, uint32_t raster);
	void BlitBytes(int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h, bool doXor);
	void AdvanceRun(void);
	void InsertSpan(int64_t row, int64_t x);
	unsigned char *PixelByte(int64_t x, int64_t y, uint32_t bpl);
	uint8_t ColourByte(uint32_t colour, unsigned int phase, unsigned int i) const;
	Fill MakeFill(int op) const;
	static void ApplyFill(unsigned char *p, const Fill &f, int64_t x, int64_t y);
};
