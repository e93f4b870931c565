/* FMTownsCommon: the emulated FM Towns as one object.  It owns every device, the
   port map, the memory map, the debugger and the input event recorder by value,
   keeps the machine-wide state, and is itself a device ("FMTOWNS") answering the
   ports that belong to no chip.  The CPU lives in FMTownsTemplate (FMTownsTemplate.h).
   FMTownsCommon.cpp: construction, the port table, model and RAM set-up.
   FMTownsPower.cpp: power-on, reset, boot keys, the timed-device service.
   FMTownsIO.cpp: the machine's own ports and the electronic volume.
   FMTownsStatus.cpp: the status report and the guest console.
   FMTownsState.cpp: the machine's state record and the machine state file.
   FMTownsHostIF.cpp: the VM-host command channel and file transfer.
   FMTownsBIOSHooks.cpp: the mouse-BIOS and DOS file-name interceptors.
   src/devices/FMTownsTBIOS.cpp: TBIOS identification, the host input entry points, the mouse integration.
   FrameLoop.h: one machine frame of instructions. */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cpu/i486DXCommon.h"
#include "debugger/LineParser.h"
#include "debugger/VMDebugger.h"
#include "devices/BootKeyCode.h"
#include "devices/InputEventRecorder.h"
#include "devices/RatocREX3586.h"
#include "devices/TownsGamePort.h"
#include "devices/TownsKeyboard.h"
#include "devices/TownsMIDI.h"
#include "devices/TownsSerialPort.h"
#include "filesharing/TownsYxDrv.h"
#include "filesharing/TownsZbDrv.h"
#include "foundation/chips/TownsDMAC.h"
#include "foundation/chips/TownsPIC.h"
#include "foundation/chips/TownsRTC.h"
#include "foundation/chips/TownsTimer.h"
#include "foundation/device/Device.h"
#include "foundation/device/InOut.h"
#include "foundation/memory/MemoryAccess.h"
#include "foundation/memory/TownsPhysicalMemory.h"
#include "foundation/util/FrameConsole.h"
#include "sound/TownsHighResPCM.h"
#include "sound/TownsSound.h"
#include "storage/TownsCDROM.h"
#include "storage/TownsFDC.h"
#include "storage/TownsSCSI.h"
#include "video/FMT3631.h"
#include "video/TownsCRTC.h"
#include "video/TownsSprite.h"

// Model indexes (townsModel).
enum : unsigned int
{
	TOWNSTYPE_UNKNOWN = 0,
	TOWNSTYPE_MODEL2 = 4,
	TOWNSTYPE_2F = 5,
	TOWNSTYPE_20F = 6,
	TOWNSTYPE_UX = 7,
	TOWNSTYPE_CX = 8,
	TOWNSTYPE_UG = 9,
	TOWNSTYPE_HG = 10,
	TOWNSTYPE_HR = 11,
	TOWNSTYPE_UR = 12,
	TOWNSTYPE_MA = 13,
	TOWNSTYPE_MX = 14,
	TOWNSTYPE_ME = 15,
	TOWNSTYPE_MF_FRESH = 16,
	TOWNSTYPE_HC = 17,
	TOWNSTYPE_MARTY = 18,
};

// Machine class of a model index: 2 is the 24-bit (386SX) layout; 0 outside 4-18.
unsigned int ModelMachineClass(unsigned int townsModel);

// TBIOS versions told apart by the mouse-BIOS start.
enum TBIOSVersion : uint32_t
{
	TBIOS_UNKNOWN = 0,
	TBIOS_V31L22A = 1,
	TBIOS_V31L23A = 2,
	TBIOS_V31L31_90 = 3,
	TBIOS_V31L31_91 = 4,
	TBIOS_V31L31_92 = 5,
	TBIOS_V31L31_93 = 6,
	TBIOS_V31L35 = 7,
};

struct ElectronicVolumeChannel
{
	uint8_t enabled = 1;
	uint8_t minus32dB = 0;
	uint8_t zeroDB = 0;
	int32_t level = 31;
};

struct ElectronicVolume
{
	enum
	{
		NUM_CHIPS = 2,
		NUM_CHANNELS = 4,
	};
	std::array<std::array<ElectronicVolumeChannel, NUM_CHANNELS>, NUM_CHIPS> ch;
	std::array<uint32_t, NUM_CHIPS> sel = {0, 0};
};

// One queued file copy between the host and the guest through the VM-host channel.
struct FileTransferJob
{
	uint8_t started = 0;
	uint32_t position = 0; // bytes already sent
	std::string hostPath;
	std::string guestName;
	std::vector<unsigned char> data;
};

class FMTownsCommon : public VMBase,
                      public Device,
                      public i486DXCommon::FMTownsMouseBiosInterceptor,
                      public i486DXCommon::INT21HInterceptor
{
public:
	enum
	{
		DEFAULT_MODEL = TOWNSTYPE_MX,
		POWER_ON_FREQ_MHZ = 25,
		SLOW_FREQ_MHZ = 5,
		// The host's clock option is clamped to 16-66 MHz; the wait modes drop to SLOW_FREQ_MHZ.
		MAX_FREQ_MHZ = 66,
		TIMED_SERVICE_PERIOD_NS = 10000,
		MIDI_TIMER_STEP_NS = 2000,
		FRAME_NS = 16666666,
		MAX_INSTRUCTIONS_PER_FRAME = 4000000,
		HOST_PARAM_BUF_SIZE = 256,
		// Bytes that VM-host command 11 keeps at most; nothing reads them, so the rest is dropped.
		GUEST_TO_HOST_BYTES_LIMIT = 1024 * 1024,
		CMOS_IMAGE_SIZE = 8192,
		/* The largest machine state file read: 64 MB of main RAM (the most the host gives),
		   a memory card of up to 64 MB, and 32 MB for every other record (VRAM, sprite RAM,
		   the ROMs that travel with the state, the graphics board's frame buffer).  A larger
		   file is refused before anything is allocated for it. */
		MAX_STATE_FILE_SIZE = (64 + 64 + 32) * 1024 * 1024,

		// The machine's own ports.
		IO_RESET_REASON = 0x20,
		IO_POWER_CONTROL = 0x22,
		IO_MACHINE_STATUS = 0x24,
		IO_FREERUN_TIMER_LOW = 0x26,
		IO_FREERUN_TIMER_HIGH = 0x27,
		IO_MACHINE_ID_LOW = 0x30,
		IO_MACHINE_ID_HIGH = 0x31,
		IO_SERIAL_ROM_CTRL = 0x32,
		IO_TIMER_1US_WAIT = 0x6C,
		IO_DEBUG_CHAR = 0xE9,
		IO_DEBUG_BREAK = 0xEA,
		IO_DEBUG_STATUS = 0xEB,
		IO_DEBUG_CONSOLE_REQUEST = 0xEC,
		IO_DEBUG_CONSOLE_AL = 0xED,
		IO_FMR_RESOLUTION = 0x400,
		IO_ELEVOL_1_DATA = 0x4E0,
		IO_ELEVOL_1_COM = 0x4E1,
		IO_ELEVOL_2_DATA = 0x4E2,
		IO_ELEVOL_2_COM = 0x4E3,
		IO_MAINRAM_WAIT_1STGEN = 0x5E0,
		IO_MAINRAM_WAIT = 0x5E2,
		IO_VRAMWAIT = 0x5E6,
		IO_FASTMODE = 0x5EC,
		IO_VM_HOST_IF_CMD_STATUS = 0x2386,
		IO_VM_HOST_IF_DATA = 0x2387,
	};

	// Timing, clock and register fields.
	int64_t townsTime = 0;
	int64_t reservedCounterA = 0;
	int64_t reservedCounterB = 0;
	uint8_t bootPhase = 1;
	uint8_t bootPhaseAfterRelease = 0;
	bool pretend386DX = false;
	int64_t reservedCounterC = 0;
	int64_t nextTimedServiceTime = 0;
	int64_t nextSecondTime = 0;
	int64_t clockRemainder = 0;
	uint64_t currentFreqMHz = 0;
	uint64_t fastFreqMHz = 0;
	uint32_t slowFreqMHz = SLOW_FREQ_MHZ;
	uint32_t mainRAMWait = 0;
	uint32_t vramWait = 0;
	uint32_t resetReason = 0;
	uint32_t serialROMBitIndex = 0;
	uint32_t serialROMControl = 0;
	ElectronicVolume eleVol;
	// What the guest makes the machine print in the running frame (RunMachineFrame).
	FrameConsole console;

	// Mouse-BIOS and application fields.
	uint32_t tbiosVersion = 0;
	uint8_t mouseBiosActive = 0;
	int32_t mouseBiosSetting = 0;
	uint32_t tbiosPhysicalBase = 0;
	uint32_t tbiosMouseRoutineAddress = 0;
	uint32_t mouseBiosWorkLinear = 0;
	uint32_t mouseBiosWorkPhysical = 0;
	uint32_t mouseSpeedDH = 8;
	uint32_t mouseSpeedDL = 8;
	int32_t mouseMotionScale = 256;
	uint32_t applicationId = 0;
	// Slots of appGuestAddresses.
	enum
	{
		APPADDR_POINTER_X = 0,
		APPADDR_POINTER_Y = 1,
		APPADDR_STICK_X = 2,
		APPADDR_STICK_Y = 3,
		APPADDR_FOURTH = 4,
		APPADDR_FIFTH = 5,
		APPADDR_EVENT_QUEUE = 6,
		APPADDR_SET_SPEED = 7,
		APPADDR_MAX_SPEED = 8,
	};
	std::array<uint32_t, 9> appGuestAddresses = {};
	uint8_t appAddressesValid = 0;
	std::array<uint32_t, 4> appValues = {};
	// Application adaptations (FMTownsApplications.cpp); guest physical addresses, 0 = not found.
	// Not part of the machine state: the guest's next mouse-BIOS call finds them again.
	uint32_t yesNoDialogXAddr = 0, yesNoDialogYAddr = 0;
	uint32_t calculatorDialogXAddr = 0, calculatorDialogYAddr = 0;
	std::array<uint32_t, 5> windowCacheAddr = {};
	uint32_t menuSelectedRow = 0;
	uint16_t dosSegment = 0;
	uint16_t dosVersion = 0;
	uint16_t dosListOfListsOffset = 0;
	uint16_t dosListOfListsSegment = 0;

	VMDebugger debugger;
	InputEventRecorder eventLog;

	TownsPIC pic;
	TownsRTC rtc;
	TownsDMAC dmac;
	TownsCDROM cdrom;
	TownsPhysicalMemory physMem;
	TownsCRTC crtc;
	FMT3631 fmt3631;
	TownsSprite sprite;
	TownsFDC fdc;
	TownsSCSI scsi;
	TownsKeyboard keyboard;
	TownsSound sound;
	TownsMIDI midi;
	TownsGamePort gameport;
	TownsTimer timer;
	TownsSerialPort serialport;
	TownsYxDrv yxdrv;
	TownsZbDrv zbdrv;
	TownsHighResPCM highResPcm;
	RatocREX3586 rex3586;

	unsigned int townsModel = DEFAULT_MODEL;

	// Host-side state; none of it is saved.
	uint8_t freeRunShift = 0;
	std::vector<std::string> textsToType;
	uint8_t consoleLeadByte = 0;
	bool powerOffRequested = false;
	int32_t exitCode = 0;
	bool guestPointerReported = false;
	int32_t guestPointerX = 0;
	int32_t guestPointerY = 0;
	uint32_t hostValueForGuest = 0;
	// Mouse integration: the host pointer's rectangle and the clock kept while an adaptation slows the CPU.
	int32_t hostPointerLeft = 0;
	int32_t hostPointerRight = 1279;
	int32_t hostPointerTop = 0;
	int32_t hostPointerBottom = 1023;
	uint64_t savedFreqMHz = 0;
	// Pointer sources the mouse integration may be told to use instead of the TBIOS work area
	// (nothing sets the flags yet), the breaks on the left button, and the "mouse_integration" option.
	bool pointerByExpression = false;
	uint32_t pointerMode = 1;
	std::string pointerXExpression, pointerYExpression;
	bool oneShotPointer = false;
	int32_t oneShotPointerX = 0;
	int32_t oneShotPointerY = 0;
	bool breakOnLeftButtonDown = false;
	bool breakOnLeftButtonUp = false;
	uint8_t mouseIntegration = 0;
	// Copied into the renderer by the session before each picture.
	uint8_t damperWireLine = 0;
	uint8_t scanLineEffectIn15KHz = 0;
	// High-resolution cursor position as the CRTC's registers 200h/201h last set it.
	int32_t highResCursorX = 0;
	int32_t highResCursorY = 0;
	uint32_t hostParamCount = 0;
	std::array<unsigned char, HOST_PARAM_BUF_SIZE> hostParams = {};
	std::vector<FileTransferJob> hostToGuestFiles;
	std::vector<FileTransferJob> guestToHostFiles;
	int32_t hostPointerX = 0;
	int32_t hostPointerY = 0;
	uint8_t leftButton = 0;
	uint8_t rightButton = 0;
	std::vector<unsigned char> guestToHostBytes;
	std::map<std::string, std::string> romFolderVariables;
	uint32_t lastCS = 0;
	uint32_t lastEIP = 0;

	InOut io;
	MemoryMap memMap;
	bool cpuReady = false;
	// Port 22h reset the machine inside an OUT; the CPU restarts at its reset vector after it.
	bool resetInsideInstruction = false;

	FMTownsCommon();
	FMTownsCommon(const FMTownsCommon &) = delete;
	FMTownsCommon &operator=(const FMTownsCommon &) = delete;

	// Records the reporting device and reason and sets the abort flag.
	void Abort(std::string devName, std::string abortReason) override;
	// The debugger's power-off on an I/O write: the same request as a guest power-off.
	void RequestPowerOff(void) override;
	const char *GetName(void) const override { return "FMTOWNS"; }

	// The CPU; asked for before the machine is complete, it stops the machine through its abort
	// path (the host reads the reason) and is still returned.
	virtual i486DXCommon &GetCpu(void) = 0;
	virtual const i486DXCommon &GetCpuConst(void) const = 0;

	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	// Drops every reset still pending (port 22h's restart, port 20h's delayed reset) and a fault
	// the CPU has not raised yet; each reset kind does this first.
	void ClearPendingResets(void);

	// The CPU's interceptors: a mouse-BIOS call, and the file name of a DOS run or open.
	void OnMouseBiosCall(void) override;
	void OnDosFileName(unsigned int AX, const std::string &fileName) override;

	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	void WriteIOWord(unsigned int ioport, unsigned int data) override;
	void WriteIODword(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	unsigned int ReadIOWord(unsigned int ioport) override;
	unsigned int ReadIODword(unsigned int ioport) override;

	// The delayed reset requested through port 20h.
	void OnScheduledTime(int64_t townsTime) override;

	// The machine's own state record and the machine state file (FMTownsState.cpp).
	uint32_t StateVersion(void) const override { return 3; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;
	std::vector<Device *> ListDevicesForSave(void);
	std::vector<Device *> ListDevicesForLoad(void);
	bool SaveMachineState(const std::string &fName);
	// As above; on failure `error` says why.  The old file stays whole whatever happens.
	// `warning`, when given, receives what a good save could not keep of the old file (its owner).
	bool SaveMachineState(const std::string &fName, std::string &error, std::string *warning = nullptr);
	bool LoadMachineState(const std::string &fName);
	// As above; on failure `error` says why (the record it names, a cut or padded file...).
	bool LoadMachineState(const std::string &fName, std::string &error);
	void AfterStateLoad(void);

	// Model, ROM and RAM.
	unsigned int MachineClass(void) const { return ModelMachineClass(townsModel); }
	uint16_t MachineIdWord(void) const;
	bool LoadRomFolder(std::string &folder, bool verbose);
	void ApplyMainRamSize(uint64_t bytes);

	// Power-on, reset and boot keys.
	void ResetWithBootKeys(BootKeyCode code);
	void ReleaseBootKeys(void);
	// Called each time a CD-DA play takes over its wave; application adaptations hook in here.
	void OnCDROMCommandHook(void);

	// Timed devices and clocks.
	void ServiceTimedDevices(void);
	void ServiceTimedDevicesBy(int64_t townsTime);
	// VM time inside an instruction burst (FrameLoop.h): the clocks run so far are turned into
	// townsTime and clockRemainder, and the burst looks at its end conditions again.  Called
	// whenever a device reads or moves the time while an instruction runs.
	void CatchUpTime(void);
	// townsTime and clockRemainder after burstClocks more clocks at currentFreqMHz; burstClocks := 0.
	void FoldBurstClocks(void);
	// The clocks after which townsTime reaches stopTime (the first VM time that ends the burst).
	uint64_t ClocksUntil(int64_t stopTime) const;
	bool IsNoWaitMode(void) const;
	void SelectClockForWaitMode(void);
	const unsigned char *GetDisplayVram(void) const;

	// Electronic volume as the mixers read it.
	bool CdVolumeLeftEnabled(void) const { return 0 != eleVol.ch[1][0].enabled; }
	bool CdVolumeRightEnabled(void) const { return 0 != eleVol.ch[1][1].enabled; }
	bool CdVolumeLeftAttenuated(void) const { return 0 != eleVol.ch[1][0].minus32dB; }
	bool CdVolumeRightAttenuated(void) const { return 0 != eleVol.ch[1][1].minus32dB; }
	bool CdVolumeLeftUnity(void) const { return 0 != eleVol.ch[1][0].zeroDB; }
	bool CdVolumeRightUnity(void) const { return 0 != eleVol.ch[1][1].zeroDB; }
	int CdVolumeLeftLevel(void) const { return eleVol.ch[1][0].level; }
	int CdVolumeRightLevel(void) const { return eleVol.ch[1][1].level; }
	bool PcmVolumeLeftEnabled(void) const { return 0 != eleVol.ch[0][2].enabled; }
	bool PcmVolumeRightEnabled(void) const { return 0 != eleVol.ch[0][3].enabled; }
	bool PcmVolumeLeftAttenuated(void) const { return 0 != eleVol.ch[0][2].minus32dB; }
	bool PcmVolumeRightAttenuated(void) const { return 0 != eleVol.ch[0][3].minus32dB; }
	bool PcmVolumeLeftUnity(void) const { return 0 != eleVol.ch[0][2].zeroDB; }
	bool PcmVolumeRightUnity(void) const { return 0 != eleVol.ch[0][3].zeroDB; }
	int PcmVolumeLeftLevel(void) const { return eleVol.ch[0][2].level; }
	int PcmVolumeRightLevel(void) const { return eleVol.ch[0][3].level; }
	// Gain of one channel: 0 disabled, 0.025 at -32 dB, 1 at 0 dB, else 0.5 dB steps below level 63.
	static double ElectronicVolumeGain(const ElectronicVolumeChannel &ch);

	// The mouse-BIOS hook (FMTownsBIOSHooks.cpp): the physical address of a guest linear address
	// through the page tables, or 0.
	uint32_t LinearToPhysicalForBios(uint32_t linearAddr);
	// TBIOS identification and application adaptations used by the mouse-BIOS hook.
	std::array<std::string, 4> ReadTBIOSSignature(uint32_t physAddr) const;
	uint32_t DetectTBIOSVersion(uint32_t physAddr) const;
	uint32_t FindTBIOSMouseRoutine(uint32_t version, uint32_t physAddr) const;
	static std::string TBIOSVersionText(uint32_t version);
	static uint32_t TBIOSMousePosOffset(uint32_t version);
	void ApplyDaikoukaijidaiPatches(void);
	void CacheDaikoukaijidaiDialogAddresses(void);
	void DaikoukaijidaiKeyMacro(unsigned int keyFlags, unsigned int keyCode);
	void ApplyAfterburnerIIPatch(void);

	// Host input entry points and the mouse integration (FMTownsTBIOS.cpp).  Ports are 0 and 1.
	void SetGamePadState(unsigned int port, bool A, bool B, bool left, bool right, bool up, bool down,
	                     bool bothHorizontal, bool bothVertical, bool extra);
	void SetCyberStickState(unsigned int port, int axis0, int axis1, int axis2, int axis3, uint32_t buttonMask);
	void SetCPSFPadState(unsigned int port, int left, int right, int up, int down, const bool buttons[8]);
	void SetMouseMotion(int dx, int dy);
	void ClearMouseMotion(void);
	void SetHostPointerPosition(int x, int y);
	void SetMouseButtons(bool left, bool right);
	// Moves the guest's mouse toward (x, y); false when the guest pointer cannot be found.
	bool SteerMouseToward(int x, int y, uint32_t tbiosVersion);
	bool GetGuestMousePosition(int &x, int &y, uint32_t tbiosVersion);
	// Replaces the pending motion of every mouse port by one step of the steering curve toward
	// (dx, dy); the steps, in screen directions, go to stepX and stepY when given.
	bool SetMouseMotionToward(int dx, int dy, int threshold, int *stepX = nullptr, int *stepY = nullptr);
	// Application adaptations reached from the input devices (they act only for an application id).
	// True when the key is consumed (not queued); the hook may also change the key number.
	bool ApplicationKeyHook(unsigned int &keyFlags, unsigned int &keyCode);
	unsigned int ApplicationPadRead(unsigned int portValue);
	void ResolvePointerExpressions(void);
	bool ApplicationGuestMousePosition(int &x, int &y);
	void ApplicationButtonClock(bool left);

	// Debugger link, break flag and call tracking off; called once when a session starts.
	void DetachCpuDebugHooks(void);
	// Called by the CRTC on every write of its HST register.
	void OnCRTCHSTRegisterWrite(void);

	// The default CMOS image copied into CMOS RAM at construction.
	static const std::array<unsigned char, CMOS_IMAGE_SIZE> &DefaultCMOSImage(void);

	// CPU-ready check: when the CPU is not ready, stops the machine through its abort path with the
	// reason; the process goes on.
	void CheckCpuReady(void) const;
	// After an instruction: the CPU-ready check and the restart after a reset inside the instruction.
	void AfterInstructionSlowPath(void);
	// One byte of guest console text; a Shift-JIS lead byte waits for its second byte.
	void PutGuestConsoleChar(unsigned char c);
	// The UTF-8 text one console byte gives (empty while a lead byte waits).
	std::string GuestConsoleText(unsigned char c);
	// The held lead byte after one console byte; returns the one held before it (0 for none).
	unsigned char StepGuestConsoleLead(unsigned char c);
	// Port EBh: the request's line and the status print, `digits` hex digits of the written value.
	void StatusRequest(unsigned int data, unsigned int digits);
	// The console status print the guest asks for through port EBh.
	void PrintStatus(void);
	// The instruction at CS:EIP as one listing line: address, bytes and disassembly.
	std::string MakeCurrentInstructionLine(void);
	// The first n bytes of the guest stack, 16 to a line.
	std::vector<std::string> MakeStackDumpLines(unsigned int n);
	void PrintStackDump(unsigned int n);
	// One VM-host command on the first `hostParamCount` bytes of `hostParams` (FMTownsHostIF.cpp).
	void RunHostInterfaceCommand(unsigned int cmd);
	// One step of a file transfer through the exchange area (sprite RAM).
	void ProcessFileTransfer(void);

protected:
	~FMTownsCommon() = default;

public:
	// Expressions over guest physical memory: "BYTE:", "WORD:" and "DWORD:" read 1, 2 or 4
	// bytes at the address that follows, each byte through its own page (FMTownsStatus.cpp).
	class MemoryEvaluation : public LineParser
	{
	public:
		FMTownsCommon *townsPtr;
		bool flag = false;

		explicit MemoryEvaluation(FMTownsCommon *townsPtr) : townsPtr(townsPtr) {}
		std::string CustomOperatorPrefix(const char *remainingText) const override;
		bool IsCustomUnaryOperator(const std::string &tokenText) const override;
		int64_t ParseNumber(const std::string &token) const override;
		int64_t EvaluateCustomUnary(const Token *op, int64_t value) override;
	};
	MemoryEvaluation memoryEvaluation0{this}, memoryEvaluation1{this};

private:
	// What a state load may change, kept to put back when the file is refused (FMTownsState.cpp).
	struct LoadRollback;
	bool CheckStateRecords(const std::vector<unsigned char> &file, const std::vector<size_t> &offsets,
	                       const std::vector<uint32_t> &lengths, std::string &error);
	LoadRollback TakeLoadRollback(const std::string &fName);
	void ApplyLoadRollback(const LoadRollback &rb, const std::string &fName);

	void MapIOPorts(void);
	void WriteSerialROMControl(unsigned int data);
	unsigned int ReadSerialROM(void) const;
	void WriteElectronicVolumeCommand(unsigned int chip, unsigned int data);
	unsigned int ReadElectronicVolumeCommand(unsigned int chip) const;
	void GuestConsoleRequest(void);
};
