// The machine's abstract view of the host (Outside_World), its windowless and soundless
// implementation (Headless_Mode), and the plug-in's host world (QXQuorlanOutsideWorld).
#pragma once

#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "video/TownsFrameRenderer.h"

// The per-frame copies in Outside_World take the machine by reference only, so its name is enough
// here and this header does not depend on the machine's own.
class FMTownsCommon;

// Outside_World::Sound, the host's sound connection; outside the class, so that the sound device
// can hold one without knowing the host.  A wave is interleaved 16-bit stereo samples at 44,100 Hz
// (4 bytes a frame).
class OutsideWorldSound
{
public:
	OutsideWorldSound() = default;
	OutsideWorldSound(const OutsideWorldSound &) = delete;
	OutsideWorldSound &operator=(const OutsideWorldSound &) = delete;
	// Connections are handed around as pointers to this base. The virtual destructor lets a delete
	// through such a pointer reach the derived class.
	virtual ~OutsideWorldSound() = default;
	virtual void Reserved2(void) = 0;
	virtual void Reserved3(void) = 0;
	virtual void Reserved4(void) = 0;
	virtual void Reserved5(void) = 0;
	virtual void Reserved6(void) = 0;
	virtual void Reserved7(void) = 0;
	virtual void Reserved8(void) = 0;
	virtual void Reserved9(void) = 0;
	virtual bool Reserved10(void) = 0;
	virtual bool Reserved11(void) = 0;
	// PlayWave with IsWavePlaying and PlayWave2 with IsWave2Playing form two separate streams, so
	// a query on one says nothing about the other. In the format above, a wave of 17,640 bytes is
	// 4,410 frames, or a tenth of a second.
	virtual void PlayWave(const std::vector<unsigned char> &wave) = 0;
	virtual void Reserved13(void) = 0;
	virtual bool IsWavePlaying(void) const = 0;
	virtual void PlayWave2(const std::vector<unsigned char> &wave) = 0;
	virtual void Reserved16(void) = 0;
	virtual bool IsWave2Playing(void) const = 0;
};

class Outside_World
{
public:
	// One window's meeting point between machine and host. It keeps its own copies of the video
	// memory, the palette and the palette log beside the renderer, so a frame can be drawn from
	// them while the machine goes on changing its originals. The mutexes make the object
	// impossible to copy, so it is passed by pointer.
	class WindowInterface
	{
	public:
		std::mutex windowStateMutex;
		std::mutex unusedMutex;
		std::mutex frameMutex;
		std::vector<uint32_t> reservedArray;
		uint8_t reserved1 = 1;
		int32_t setting[4] = {0, 0, 100, 100};
		uint32_t reserved2 = 0;
		uint8_t newFramePending = 0;
		uint8_t flipVertically = 0;
		TownsFrameRenderer renderer;
		// The frame handed over by the machine.
		std::vector<uint8_t> vramCopy;
		CrtcPalette paletteCopy;
		PaletteWriteLog paletteLogCopy;
		uint8_t windowStateCopied = 0;
		uint8_t windowState = 0;
		TownsFrameRenderer::Image hostImage;
		uint8_t imageUpdated = 0;
		std::vector<uint32_t> reservedArray2;
		// These defaults give a usable size of 640 by 480 before anything has set another.
		int32_t windowWidth = 640;
		int32_t windowHeight = 480;
		std::vector<uint8_t> scratch;
		uint16_t reserved3 = 0;
		uint8_t reserved4 = 1;
		int32_t reserved5 = 0;
		int32_t reserved6 = 640;
		int32_t reserved7 = 480;
		uint8_t reserved8 = 0;

		WindowInterface();
		WindowInterface(const WindowInterface &) = delete;
		WindowInterface &operator=(const WindowInterface &) = delete;
		virtual ~WindowInterface();
		virtual void Reserved2(void) = 0;
		virtual void Reserved3(void) = 0;
		virtual void Update(void) = 0;
		virtual void Reserved5(void) = 0;
		virtual void Reserved6(void) = 0;
		virtual void Reserved7(void) = 0;

		// Takes a pending frame into the host-side image.
		void RenderPendingFrame(void);
	};

	using Sound = OutsideWorldSound;

	// One host key tied to a button of a game pad. A default entry has pad index -1, which is no
	// valid index, so it names no pad until it is filled in.
	struct VirtualKeyMapping
	{
		int32_t hostKey = 0;
		int32_t gamePadIndex = -1;
		int32_t button = 0;
	};

	int32_t gamePort[2] = {0, 0};
	uint8_t setting08 = 0;
	int32_t setting0C = 4;
	// The second and the third ask for the mouse to be driven by a game pad.
	uint8_t mouseFlags[4] = {0, 0, 0, 0};
	// Pad indices start at 0, so -1 is the value for no pad chosen here; test for it before using
	// this as an index.
	int32_t mouseByPadIndex = -1;
	int32_t setting1C = -1;
	int32_t pointerX = 0;
	int32_t pointerY = 0;
	uint64_t setting28 = 0;
	uint8_t setting30[16] = {};
	uint32_t setting40 = 0;
	int32_t secondAssignmentPadIndex = -1;
	int32_t setting48 = 2;
	uint8_t setting4C[16] = {};
	std::vector<VirtualKeyMapping> virtualKeys;
	// First in, first out: messages are read in the order they were pushed.
	std::queue<std::string> messages;
	std::vector<int32_t> gamePadsInUse;
	uint8_t gamePadsCollected = 0;
	uint8_t settingUnnamed = 1;
	int32_t keyboardMode = 1;

	// Status snapshot, refreshed once per machine frame.
	uint8_t cdromBusy = 0;
	uint8_t fdBusy[4] = {0, 0, 0, 0};
	uint8_t scsiBusy[6] = {0, 0, 0, 0, 0, 0};
	uint8_t app6Running = 0;
	uint8_t app19Running = 0;
	int32_t app19Value[3] = {0, 0, 0};
	uint8_t app19Byte = 0;

	// These are the same four defaults as WindowInterface::setting but a separate copy, so a
	// change to one does not reach the other.
	int32_t settingTail[4] = {0, 0, 100, 100};
	uint8_t settingTail2 = 0;
	uint32_t settingTail3 = 0;
	uint8_t settingTail4 = 0;

	Outside_World() = default;
	Outside_World(const Outside_World &) = delete;
	Outside_World &operator=(const Outside_World &) = delete;
	// Derived worlds own members such as a string, so a delete through an Outside_World pointer
	// needs this to free them.
	virtual ~Outside_World() = default;

	virtual std::string GetHostDirectory(void) const = 0;
	virtual void Reserved3(void) = 0;
	virtual void Reserved4(void) = 0;
	virtual void Reserved5(void) = 0;
	virtual bool Reserved6(void) = 0;
	virtual void Reserved7(int value) = 0;
	virtual std::vector<std::string> MakeDefaultKeyMappingText(void) const;
	virtual std::vector<std::string> MakeKeyMappingText(void) const;
	virtual void LoadKeyMappingFromText(const std::vector<std::string> &text);
	virtual void CollectUsedGamePadIndices(void);
	// Unlike the pure virtual functions above, this and the next one have empty bodies, so a host
	// that has no use for them need not override them.
	virtual void Reserved12(void) {}
	virtual void Reserved13(void) {}
	virtual void HostShortCut(void);
	virtual void PauseResumeCustomization(void);
	// The caller gets only the base pointer. It hands the connection back to the matching Delete
	// function, which belongs to the same world that created it.
	virtual WindowInterface *CreateWindowConnection(void) = 0;
	virtual void DeleteWindowConnection(WindowInterface *connection) = 0;
	virtual Sound *CreateSoundConnection(void) = 0;
	virtual void DeleteSoundConnection(Sound *connection) = 0;

	// Stores the mode as given, without a range check, so the caller must pass a value that the
	// readers of keyboardMode know.
	void SetKeyboardMode(int32_t mode) { keyboardMode = mode; }
	void AddUniqueGamePadIndex(int32_t index);
	// Per-frame copies from the machine.
	void UpdateAppSpecificMouse(FMTownsCommon &machine);
	void RefreshStatusFlags(FMTownsCommon &machine);
};

// Fills in each pure virtual function of Outside_World, so the machine can run with no window and
// no sound device. It can also serve as a base for a world that needs to change only a few
// answers.
class Headless_Mode : public Outside_World
{
public:
	class NoWindowConnection : public Outside_World::WindowInterface
	{
	public:
		void Reserved2(void) override {}
		void Reserved3(void) override {}
		void Update(void) override;
		void Reserved5(void) override {}
		void Reserved6(void) override {}
		void Reserved7(void) override {}
	};

	// Stands in for a sound device by keeping time instead of playing: a stream counts as busy
	// until its deadline. A machine that waits for a wave to end therefore still sees a believable
	// pace.
	class NoSoundConnection : public Outside_World::Sound
	{
	public:
		// Monotonic-clock deadlines in nanoseconds, one per stream.
		int64_t deadline1;
		// Kept apart from the first deadline, so one stream can finish while the other is still
		// running.
		int64_t deadline2;

		NoSoundConnection();
		void Reserved2(void) override {}
		void Reserved3(void) override {}
		void Reserved4(void) override {}
		void Reserved5(void) override {}
		void Reserved6(void) override {}
		void Reserved7(void) override {}
		void Reserved8(void) override {}
		void Reserved9(void) override {}
		bool Reserved10(void) override { return false; }
		bool Reserved11(void) override { return false; }
		void PlayWave(const std::vector<unsigned char> &wave) override;
		void Reserved13(void) override {}
		bool IsWavePlaying(void) const override;
		void PlayWave2(const std::vector<unsigned char> &wave) override;
		void Reserved16(void) override {}
		bool IsWave2Playing(void) const override;

		// Deadlines and the current time must both come from this clock, or comparing them would
		// mean nothing. A monotonic clock does not jump when the host's wall clock is changed.
		static int64_t NowNs(void);
		// How long a wave of this many bytes plays, in nanoseconds.
		static int64_t WaveDurationNs(size_t bytes);
	};

	Headless_Mode();
	// A relative path: it means whatever the process's current directory is at the time of use.
	std::string GetHostDirectory(void) const override { return "."; }
	void Reserved3(void) override {}
	void Reserved4(void) override {}
	void Reserved5(void) override {}
	bool Reserved6(void) override { return false; }
	void Reserved7(int) override {}
	WindowInterface *CreateWindowConnection(void) override;
	void DeleteWindowConnection(WindowInterface *connection) override;
	Sound *CreateSoundConnection(void) override;
	void DeleteSoundConnection(Sound *connection) override;
};

namespace qx_quorlan
{
// Inherits the silent window and sound connections unchanged and replaces only the answer to which
// directory the host uses.
class QXQuorlanOutsideWorld : public Headless_Mode
{
public:
	std::string folder;
	std::string GetHostDirectory(void) const override;
};
} // namespace qx_quorlan
