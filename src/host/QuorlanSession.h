// The emulator session of one plug-in instance: configuration, machine, run state, picture,
// audio ring, host input state, media bays and the last error.
// QuorlanSession.cpp: record, create and option helpers; QuorlanSessionStart.cpp: the ROM search
// and the content-path media choice; QuorlanSessionMachine.cpp: start, stop, destroy, run-time
// options, the machine frame with its picture, reset, state files and status;
// QuorlanSessionAudio.cpp: the frame's sound, rate conversion and the ring write; QuorlanSessionRun.cpp: host time to frames, pause, speed, step; QuorlanSessionIo.cpp: picture
// and audio hand-off, input, bays and options.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "devices/BootKeyCode.h"
#include "host/HandedTexts.h"
#include "host/HostAbi.h"
#include "host/OutsideWorld.h"
#include "host/PointerHolds.h"
#include "video/TownsFrameRenderer.h"

class FMTownsWithMediumFidelityCPU;
class TownsPhysicalMemory;

enum GamePortDeviceKind : uint32_t
{
	GAMEPORT_NONE = 0,
	GAMEPORT_MOUSE = 1,
	GAMEPORT_PAD_2BTN = 2,
	GAMEPORT_CYBERSTICK = 3,
	GAMEPORT_CAPCOM_CPSF = 4,
	GAMEPORT_PAD_6BTN = 5,
	GAMEPORT_MARTY_PAD = 7,
};

using TextMap = std::unordered_map<std::string, std::string>;

/* The session's last error. The operations set it under the session mutex; the host reads it on
   any thread, also from a log or event callback that runs under that mutex, so the text has a
   small lock of its own, taken for nothing but the copy in or out. */
class ErrorText
{
public:
	ErrorText &operator=(std::string text)
	{
		std::lock_guard<std::mutex> lock(mutex);
		value.swap(text);
		return *this;
	}
	void clear(void) { *this = std::string(); }
	bool empty(void) const
	{
		std::lock_guard<std::mutex> lock(mutex);
		return value.empty();
	}
	// Copies into out, reusing its storage.
	void CopyTo(std::string &out) const
	{
		std::lock_guard<std::mutex> lock(mutex);
		out.assign(value);
	}
	std::string Copy(void) const
	{
		std::string out;
		CopyTo(out);
		return out;
	}
	// The text for the host on the calling thread (HandedTexts).
	const char *HandOut(void)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return handed.HandOut(value);
	}
	friend bool operator==(const ErrorText &e, std::string_view text) { return e.Copy() == text; }
	friend std::ostream &operator<<(std::ostream &os, const ErrorText &e) { return os << e.Copy(); }

private:
	mutable std::mutex mutex;
	std::string value;
	qx_quorlan::HandedTexts handed;
};

// The gains of one mixed frame: each source's volume x 0.01 and the master gain (0 when muted).
struct MixGains
{
	float fm = 1.0f, pcm = 1.0f, cdda = 1.0f, master = 1.0f;
};

// Mixes interleaved stereo values: (beep + (cdda x gC + (pcm x gP + fm x gF))) x master in single
// precision, rounded to nearest with ties to even and saturated to 16 bits. Beep values beyond
// beepValues count as 0.
void MixAudioValues(const int16_t *fm, const int16_t *pcm, const int16_t *cdda, const int16_t *beep, size_t beepValues,
                    int16_t *out, size_t values, const MixGains &gains);

// Converts 44,100 Hz stereo runs to another rate by linear interpolation. Its position and the
// last input frame carry over from run to run, so every second of input gives exactly `rate`
// output frames whatever the run length; the output lags the input by one input frame.
class AudioResampler
{
public:
	int32_t rate = 44100;
	// The next output position, in input frames x rate, from the current run's first frame;
	// -rate is the previous run's last frame.
	int64_t phase = -44100;
	int16_t last[2] = {0, 0};

	void Reset(int32_t newRate);
	// Appends the output of n input frames (2 x n values) to out.
	void Convert(const int16_t *in, int n, std::vector<int16_t> &out);
};

class QuorlanSession
{
public:
	enum
	{
		kRingValues = 96000,
		kInitialWidth = 640,
		kInitialHeight = 480,
		kBayCount = 4,
	};

	struct PadState
	{
		uint8_t buttons[15] = {};
		float axes[4] = {};
	};

	std::mutex sessionMutex;
	CoreHostLink link{};
	std::string contentPath;
	std::string saveDir;
	std::string thirdPath;
	std::string systemDir;
	std::string extraDir;
	std::string cmosPath;
	TextMap options;
	TextMap media;
	FMTownsWithMediumFidelityCPU *machine = nullptr;
	qx_quorlan::QXQuorlanOutsideWorld *hostWorld = nullptr;
	Outside_World::Sound *soundConnection = nullptr;
	Outside_World::WindowInterface *windowConnection = nullptr;
	TownsFrameRenderer renderer;
	uint8_t started = 0;
	uint8_t paused = 0;
	float speed = 1.0f;
	double timeAccumulator = 0.0;
	uint64_t framesRun = 0;
	uint64_t frameSerial = 0;     // the serial of the picture in the framebuffer
	uint64_t preparedSerial = 0;  // the serial of the last picture prepared, drawn or not
	uint8_t pictureUndrawn = 0;   // the prepared picture's pixels are not in the framebuffer yet
	uint8_t undrawnOverscan = 0;  // the "overscan" option when that picture was prepared
	uint64_t instructions = 0;
	// The picture handed to the host: width, height, aspect and serial always describe the
	// framebuffer's pixels, and change only together with them (DrawPicture).
	std::vector<uint8_t> framebuffer;
	int32_t width = kInitialWidth;
	int32_t height = kInitialHeight;
	uint8_t handedOverscan = 0; // that picture has the overscan border (16 and 12 pixels)
	double displayAspect = 4.0 / 3.0;
	std::mutex ringMutex;
	int32_t sampleRate = 44100;
	float masterVolume = 1.0f;
	uint8_t muted = 0;
	int32_t volFm = 100, volPcm = 100, volCdda = 100;
	double sampleAccumulator = 0.0;
	std::vector<int16_t> ring;
	uint64_t ringRead = 0, ringWrite = 0, ringFill = 0;
	AudioResampler resampler;
	// Beeper values made but not yet mixed: the timer's wave runs on from where it stopped, so a
	// frame that uses fewer values than the timer made keeps the rest for the next frame.
	std::vector<int16_t> beepCarry;
	uint8_t shiftHeld = 0, ctrlHeld = 0, leftButton = 0, rightButton = 0;
	float lastPointerX = 0.5f, lastPointerY = 0.5f;
	uint8_t pointerValid = 0;
	// The pads as the guest is given them; changes the host sent later may wait in pointerHolds.
	PadState pads[2];
	PointerHolds pointerHolds;
	std::string bayPath[kBayCount];
	uint8_t bayReadOnly[kBayCount] = {1, 0, 0, 0};
	std::string infoText;
	const char *infoPointer = nullptr;
	ErrorText lastError;
	// The reason the last start failed, "" after a successful one: until a start succeeds, run,
	// step and the state files answer failure with it (ReportFailedStart).
	std::string startError;
	// The machine's current abort has been logged: a host learns of it once, in the frame where it
	// happened, however often run and step report it afterwards.
	bool abortLogged = false;
	// A failed write of the machine's text to standard output has been logged (level 2, "Standard
	// output not written: " and the reason): the host hears of it once per session.
	bool standardOutputFailureTold = false;

	// Descriptor callbacks (a null session gives -1 or does nothing).
	static QuorlanSession *Create(const CoreCreateInfo *info, const CoreHostLink *link);
	static int32_t Start(QuorlanSession *s);
	static void Stop(QuorlanSession *s);
	static void Destroy(QuorlanSession *s);
	static int32_t Reset(QuorlanSession *s, int32_t kind);
	static void SetPaused(QuorlanSession *s, int32_t flag);
	static void SetSpeed(QuorlanSession *s, float factor);
	static int32_t StepFrame(QuorlanSession *s);
	static int32_t RunFor(QuorlanSession *s, double seconds);
	static int32_t GetVideoFrame(QuorlanSession *s, CoreVideoFrame *frame);
	static int32_t GetAudioFormat(QuorlanSession *s, CoreAudioFormat *format);
	static int32_t ReadAudio(QuorlanSession *s, int16_t *samples, int32_t frames);
	static void HandleInput(QuorlanSession *s, const CoreInputEvent *ev);
	static void ReleaseAllInputs(QuorlanSession *s);
	static int32_t Mount(QuorlanSession *s, const char *bay, const char *path, uint8_t readOnly);
	static int32_t Eject(QuorlanSession *s, const char *bay);
	static int32_t SetWriteProtect(QuorlanSession *s, const char *bay, int32_t flag);
	static int32_t GetBayStatus(QuorlanSession *s, BayStatus *out, int32_t capacity);
	static int32_t CopyMediaStateJson(QuorlanSession *s, char *buf, uint64_t size);
	static int32_t SetOption(QuorlanSession *s, const char *key, const char *value);
	static int32_t GetOption(QuorlanSession *s, const char *key, char *buf, uint64_t size);
	static void SetMasterVolume(QuorlanSession *s, float volume);
	static void SetMuted(QuorlanSession *s, int32_t flag);
	static int32_t SaveState(QuorlanSession *s, const char *path);
	static int32_t LoadState(QuorlanSession *s, const char *path);
	static int32_t CopyFramebuffer(QuorlanSession *s, uint8_t *dst, uint64_t capacity, int32_t *w, int32_t *h);
	static int32_t StatusJson(QuorlanSession *s, char *buf, uint64_t size);
	static int32_t CopyInfoText(QuorlanSession *s, const char **pointerOut, char *buf, uint64_t size);
	static const char *LastError(QuorlanSession *s);

	// Helpers used with the session mutex held.
	// True, with the start's reason as the last error, when the last start failed.
	bool ReportFailedStart(void);
	// The aborted machine's reason (or "Quorlan VM aborted.") as the last error, logged the first time.
	void ReportAbort(void);
	std::string GetOptionText(const std::string &key, const std::string &def) const;
	int32_t GetOptionInt(const std::string &key, int32_t def) const;
	bool GetOptionBool(const std::string &key, bool def) const;
	void ApplyRuntimeOptions(void);
	int32_t RunOneFrame(void);
	void RenderVideoFrame(void);
	// A machine frame's picture in two halves: the display state at the frame's end, the pixels
	// only when the host takes the picture (at speed 8 the host sees one frame in eight, and the
	// machine does not change between the end of a frame and the host's look at it).  The size,
	// aspect and serial the host sees change with the pixels, when they are drawn.  A frame
	// without a picture keeps the last one that had a size, so it draws a picture still waiting.
	void PreparePicture(void);
	void DrawPicture(void);
	// Pushes an FM Towns key code with the SHIFT and CTRL bits held now; 52h and 53h set them.
	void SendTownsKey(uint32_t code, bool pressed);
	// Hands port 0 or 1's pad slots and axes to the game port as its device kind reads them.
	void UpdatePadState(unsigned int port);
	// At each frame's start: one steering step toward the host pointer, and the held mouse and
	// pad changes whose wait is over.
	void StepHeldInput(void);
	// Steering ends and every held change goes at once (buttons and pads as the host holds them
	// now), and no later change waits for the guest to read one made before; held motion and the
	// unsent fractions of motion are dropped.  For a reset, a state load and a stop.
	void EndInputHolds(void);
	int32_t MountMedia(const char *bay, const char *path, uint8_t readOnly);
	// 0 to 3 for "cd0", "fdd0", "fdd1", "hdd0"; -1 for any other id.
	static int BayIndex(const char *id);
	// The file each drive holds now, in bay order; "" for an empty drive (or no machine).
	using DriveFiles = std::array<std::string, kBayCount>;
	DriveFiles DriveFileNames(void) const;
	// Sets every bay to what its drive holds now, after something other than the bay commands
	// changed the drives (a state load).  An empty drive empties its bay; a drive that still holds
	// the file it held in `before` keeps the bay's path (the host's own name for it, such as the
	// .bin of a .cue); the read-only flags are the drives' own.  The media map follows, so that a
	// later start mounts the same.
	void BaysFollowDrives(const DriveFiles &before);
	int32_t WriteMediaStateJson(char *buf, uint64_t size) const;
	// Empties the ring and restarts the rate converter and the beeper carry (session mutex held).
	void ClearRing(void);
	void Log(int32_t level, const std::string &message) const;
	void SendEvent(const char *name, const std::string &json) const;
	// The media-state JSON whole, however long its paths.
	std::string MediaStateText(void) const;
	// The "emu_media_state" text of the bays as they are now, or "" when the host does not listen:
	// built under the session mutex, sent by SendMediaState after the mutex is released, so that
	// the host may call back into the session from its event callback.
	std::string MediaStateEventText(void) const;
	void SendMediaState(const std::string &json) const;
	// Deletes the machine (and clears the pointer); a null machine is ignored.
	static void DestroyVm(FMTownsWithMediumFidelityCPU *&machine);
	// Gives the host world back the sound and window connections it made for this session.
	void DropHostConnections(void);

private:
	QuorlanSession();
	~QuorlanSession();
	void StopLocked(void);
	void MountContentPath(void);
	// When the floppy images and the memory card are written back, which says what a failure
	// means for the data.
	enum class WriteBackTime
	{
		Periodic,  // the data stays for the next try; the first of a run of failures is told
		StateLoad, // a disk a bay can eject refuses the load; one no bay can eject is dropped
		Stop,      // the last try (stop, destroy, restart): a failure drops the guest's writes
	};
	/* Writes modified floppy images and the memory card back; "" when all went (or nothing
	   blocks a load), else the first failure's text, which says what happens to the data.  Each
	   failure reaches the host's log (level 3) and the last error, but the failures of disks a
	   state load drops (in no bay), which go to `droppedByLoad` for the load to tell once it has
	   dropped them.  The periodic one also lets go of the earlier files the drive forgets. */
	std::string WriteBackMedia(WriteBackTime when, std::vector<std::string> *droppedByLoad = nullptr);
	void ReportWriteBackFailure(const std::string &text);
	// Logs the machine's failed write to standard output, the first of the session only.
	void TellStandardOutputFailure(void);
	// Logs (level 2) what the floppy write-backs since the last call left behind.
	void LogWriteBackWarnings(void);
	// Logs (level 3) the CD-ROM's and the SCSI targets' queued error lines, and empties the queues.
	void LogDeviceErrors(void);
	void MixFrameAudio(void);
	void WriteRing(const int16_t *values, size_t count);
	bool LoadRoms(void);
	int32_t LoadStateLocked(const char *path);
};

// Adds the members of the first flat JSON object in text to map (a forgiving reader).
void ParseFlatJsonObject(const char *text, TextMap &map);
// The decimal integer a text begins with: blanks, sign, digits; 0 without digits. Saturates.
int32_t LeadingDecimal(const std::string &text);
bool ReadFileIgnoringCase(const std::string &folder, const std::string &name, std::vector<uint8_t> &out);
// Loads a saved CMOS file (cmos.dat) into the CMOS RAM when it is a regular file of at least 8 KB.
bool LoadCmosFile(TownsPhysicalMemory &mem, const std::string &path);
uint32_t ModelIndexFromName(const std::string &name);
// False for an option text no option takes: over-long keys and values, a value of an option read
// as an integer that does not begin with a number (blanks, a sign, digits) or whose number is
// too large for 32 bits (empty is the default, text after the number is not read), and names
// outside an option's list (any case).
bool OptionValueAccepted(const std::string &key, const std::string &value);
// "Invalid value for option <key>: "<value>".", the reason a refused option value gives.
std::string InvalidOptionText(const std::string &key, const std::string &value);
BootKeyCode BootDeviceFromName(const std::string &name);
GamePortDeviceKind ParseGamePortDeviceKind(const std::string &name);
double GetDisplayAspect(const QuorlanSession &s, int32_t width, int32_t height);
std::string AsciiLower(std::string text);

// The ROM images found by the separate-file search, before they go into the physical memory.
struct RomImages
{
	std::vector<uint8_t> sys, dos, font, font20, dic, serial, marty;
};
// Reads FMT_SYS/DOS/FNT/F20/DIC.ROM, MYTOWNS.ROM and MAR_EX0..3.ROM from the first folder that
// holds each, then lets the entries of the first FMT_ALL.ROM found replace them (names in any
// case, both forms); the Marty image is the four banks joined only when all four are 512 KB.
void ReadRomSet(const std::vector<std::string> &folders, RomImages &out);
// The start-failure text for required ROMs of the wrong size, or "" when all four fit.
std::string RomSizeErrorText(const std::string &systemDir, const RomImages &roms);

struct MediaChoice
{
	std::string bay;
	std::string path;
	uint8_t readOnly;
};
// The bays a content path (an image file or a folder of images) fills, in mount order.
std::vector<MediaChoice> ChooseContentMedia(const std::string &contentPath);

// Adds speed x min(seconds, 0.1) to acc and runs whole 1/60 s frames from it through runOne
// (at most four; a non-zero result stops and keeps that frame's time); a remainder above two
// frames is dropped. Returns the frames run.
int32_t RunAccumulatedImpl(double &acc, float speed, double seconds, int32_t (*runOne)(void *), void *ctx);
template <typename Fn>
int32_t RunAccumulated(double &acc, float speed, double seconds, Fn &&runOne)
{
	using F = std::remove_reference_t<Fn>;
	return RunAccumulatedImpl(acc, speed, seconds, [](void *ctx) -> int32_t { return (*static_cast<F *>(ctx))(); }, &runOne);
}
