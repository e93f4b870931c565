// TownsCRTC: the CRT controller (registers, sync timing, VSYNC interrupt, layer geometry, palettes,
// high-resolution register file and hardware cursor).
// TownsCRTC.cpp holds the ports and registers, TownsCRTCGeometry.cpp the timing and layer geometry,
// TownsCRTCState.cpp the state record, TownsCRTCMachine.cpp every call into the machine, the sprite
// controller and the graphics board.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/device/Device.h"
#include "video/CrtcPalette.h"
#include "video/HardwareCursor.h"
#include "video/LayerGeometry.h"
#include "video/PaletteWriteLog.h"
#include "video/TownsCrtcBase.h"

class FMTownsCommon;
class TownsSprite;
class FMT3631;

class TownsCRTC : public Device, public TownsCrtcBase
{
public:
	enum
	{
		NUM_CRTC_REGS = 32,
		NUM_VIDEO_OUT_REGS = 4,
		NUM_HIRES_REGS = 512,
		STATE_VERSION = 2,
	};

	// Frame timing in ns of VM time.
	static constexpr int64_t FRAME_NS = 16683350;
	static constexpr int64_t LINE_NS = 31468;
	static constexpr int64_t VSYNC_START_NS = 16623350;  // The machine's service enters the window here.
	static constexpr int64_t HSYNC_START_IN_LINE_NS = 30001;

	// Standard CRTC register numbers with a role in timing and geometry.
	enum
	{
		REG_HST = 4,
		REG_VST = 8,
		REG_HDS0 = 9,
		REG_HDE0 = 10,
		REG_HDS1 = 11,
		REG_HDE1 = 12,
		REG_VDS0 = 13,
		REG_VDE0 = 14,
		REG_VDS1 = 15,
		REG_VDE1 = 16,
		REG_FA0 = 17,
		REG_HAJ0 = 18,
		REG_FO0 = 19,
		REG_LO0 = 20,
		REG_FA1 = 21,
		REG_HAJ1 = 22,
		REG_FO1 = 23,
		REG_LO1 = 24,
		REG_ZOOM = 27,
		REG_CR0 = 28,
		REG_CR1 = 29,
		REG_STATUS = 30,
	};

	// High-resolution register indexes.
	enum
	{
		HIRES_MODE = 0x000,
		HIRES_LAYERS = 0x001,
		HIRES_STATUS = 0x004,
		HIRES_SYNC = 0x006,
		HIRES_PRIORITY = 0x005,
		HIRES_WINDOW_X0 = 0x104,
		HIRES_WINDOW_X1 = 0x105,
		HIRES_WINDOW_Y0 = 0x106,
		HIRES_WINDOW_Y1 = 0x107,
		HIRES_LAYER_BASE = 0x114,  // + 16 * layer
		HIRES_LINE_LENGTH = 0,
		HIRES_START_X = 2,
		HIRES_START_Y = 3,
		HIRES_ZOOM = 5,
		HIRES_CHANNEL_ORDER = 6,
		HIRES_COLOR_MODE = 7,
		HIRES_PALETTE_SELECT = 0x130,
		HIRES_PALETTE_CODE = 0x132,
		HIRES_PALETTE_DATA = 0x133,
		HIRES_CURSOR_X = 0x200,
		HIRES_CURSOR_Y = 0x201,
		HIRES_HOTSPOT_X = 0x202,
		HIRES_HOTSPOT_Y = 0x203,
		HIRES_PATTERN_LOAD = 0x206,
		HIRES_PATTERN_ADDRESS = 0x208,
		HIRES_PATTERN_DATA = 0x209,
	};

	// I/O ports.
	enum
	{
		IO_CRTC_ADDRESS = 0x440,
		IO_CRTC_DATA_LOW = 0x442,
		IO_CRTC_DATA_HIGH = 0x443,
		IO_VIDEO_OUT_CTRL_ADDRESS = 0x448,
		IO_VIDEO_OUT_CTRL_DATA = 0x44A,
		IO_DPMD_SPRITEBUSY_SPRITEPAGE = 0x44C,
		IO_MX_HIRES = 0x470,
		IO_MX_VRAMSIZE = 0x471,
		IO_MX_IMGOUT_ADDR_LOW = 0x472,
		IO_MX_IMGOUT_ADDR_HIGH = 0x473,
		IO_MX_IMGOUT_D0 = 0x474,
		IO_MX_IMGOUT_D1 = 0x475,
		IO_MX_IMGOUT_D2 = 0x476,
		IO_MX_IMGOUT_D3 = 0x477,
		IO_WRITE_TO_CLEAR_VSYNCIRQ = 0x5CA,
		IO_ANALOGPALETTE_CODE = 0xFD90,
		IO_ANALOGPALETTE_BLUE = 0xFD92,
		IO_ANALOGPALETTE_RED = 0xFD94,
		IO_ANALOGPALETTE_GREEN = 0xFD96,
		IO_FMR_DIGITALPALETTE0 = 0xFD98,
		IO_FMR_DIGITALPALETTE7 = 0xFD9F,
		IO_HSYNC_VSYNC = 0xFDA0,
		IO_FMR_HSYNC_VSYNC = 0xFF86,
	};

	FMTownsCommon *townsPtr;
	TownsSprite *spritePtr;
	FMT3631 *fmt3631Ptr;

	// Fields the machine reads and writes.
	PaletteWriteLog paletteLog;
	bool VSYNCIRQ = false;  // Set at VSYNC entry, cleared at exit and by port 5CAh.
	bool inVSYNC = false;   // Kept by the machine's timed-device service.
	std::array<uint16_t, NUM_CRTC_REGS> crtcReg{};
	uint32_t crtcAddrLatch = 0;
	bool dpaletteChanged = false;
	std::array<uint32_t, 8> digitalPalette{};
	std::array<uint8_t, NUM_VIDEO_OUT_REGS> videoOutReg{};
	uint32_t videoOutAddrLatch = 0;
	CrtcPalette palette;
	bool highResAvailable = true;
	bool highResMode = false;
	std::array<uint32_t, NUM_HIRES_REGS> highResReg{};
	uint32_t highResRegIndex = 0;
	bool highResStatusBit0 = false;
	bool highResStatusBit1 = true;
	std::array<uint32_t, 2> reservedWords{};
	CrtcPalette highResPalette;
	HardwareCursor cursor;
	uint32_t FMRPlaneMask = 15;
	uint32_t FMRDisplayPageOffset = 0;
	std::array<bool, 2> layerOutputEnabled{true, true};
	std::array<bool, 2> layerShown{true, true};
	bool highResTrace = false;

	TownsCRTC(FMTownsCommon *townsPtr, TownsSprite *spritePtr, FMT3631 *fmt3631Ptr);

	const char *GetName(void) const override { return "CRTC"; }
	void ResetDevice(void) override;

	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	void WriteIOWord(unsigned int ioport, unsigned int data) override;
	void WriteIODword(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;

	uint32_t StateVersion(void) const override { return STATE_VERSION; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// VSYNC window entry and exit, called by the machine's timed-device service.
	void EnterVSYNC(void);
	void LeaveVSYNC(void);
	/* The VSYNC-window step of the machine's timed-device service: leaves the window once the
	   phase is back before it, enters it (moving the palette log to the previous frame) once
	   per frame.  The in-VSYNC flag, not the interrupt flag, marks the window, so an
	   acknowledge through port 5CAh inside the window does not raise IRQ 11 again. */
	void UpdateVSYNCWindow(int64_t townsTime);

	// Sync signals as functions of VM time.
	static bool VSYNCAtTime(int64_t townsTime);
	static bool HSYNCAtTime(int64_t townsTime);
	// The time up to which a sync-status read pulls the machine's timed-device service.
	static int64_t NextVSYNCServiceTime(int64_t townsTime);

	// Port FF82h (FMR_VRAMDISPLAYMODE) and its memory image.
	void SetFMRVRAMDisplayMode(unsigned char value);

	unsigned int GetHorizontalTotal(void) const { return crtcReg[REG_HST]; }
	unsigned int GetDotClockHz(void) const;
	bool InSinglePageModeRegister(void) const { return 0 == (videoOutReg[0] & 0x10); }
	bool Is15KHzMode(void) const;
	int GetLayerBitsPerPixel(unsigned int layer) const;
	int GetHighResLayerBitsPerPixel(unsigned int layer) const;

	bool IsSinglePageMode(void) const;
	unsigned int GetFrontLayer(void) const;
	std::pair<int32_t, int32_t> GetLayerDisplaySize(unsigned int layer) const;
	std::pair<int32_t, int32_t> GetLayerDisplayOrigin(unsigned int layer) const;
	uint32_t GetLayerStartAddress(unsigned int layer) const;
	void MakeLayerGeometry(LayerGeometry &out, unsigned int layer) const;
	void MakeStandardLayerGeometry(LayerGeometry &out, unsigned int layer) const;
	void MakeHighResLayerGeometry(LayerGeometry &out, unsigned int layer) const;
	std::pair<int32_t, int32_t> GetDisplaySize(void) const;
	const CrtcPalette *GetActivePalette(void) const;
	// The cursor the renderer copies in high-resolution mode or from the board.
	const HardwareCursor *GetActiveCursor(void) const;

	// Machine, sprite controller and board links (TownsCRTCMachine.cpp); each one is harmless
	// when its collaborator is absent.
	bool BoardDrivesDisplay(void) const;

private:
	void ResetRegisters(void);
	uint8_t SyncStatusByte(void);
	void WriteHighRes(unsigned int byteOffset, unsigned int width, uint32_t value);
	unsigned int ReadHighResByte(unsigned int byteOffset);
	void AfterRegisterWrite(unsigned int reg, bool highByteWritten, unsigned int value);
	void UpdateSpriteLayerFormat(void);
	void TraceHighResWrite(unsigned int port, unsigned int width, uint32_t value) const;

	int64_t MachineTime(void) const;
	void PullTimedServiceTo(int64_t townsTime);
	void SetVSYNCIRQLine(bool level);
	void NotifyHSTWrite(void);
	unsigned int MachineModel(void) const;
	void SetMachineCursorX(int32_t x);
	void SetMachineCursorY(int32_t y);
	void WriteDebugLog(const std::string &line) const;
	bool SpriteBusy(void) const;
	unsigned int SpriteDisplayPage(void) const;
	bool SpriteEnabled(void) const;
	bool SpriteReg6Bit7(void) const;
	void SetSpriteLayerFormat(bool flag);
	void BoardLayerGeometry(LayerGeometry &out) const;
	std::pair<int32_t, int32_t> BoardScreenSize(void) const;
	const CrtcPalette *BoardPalette(void) const;
	const HardwareCursor *BoardCursor(void) const;
};
