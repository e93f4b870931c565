// The adapter between the host program and the core: the plug-in table and one PluginInstance
// per emulator run. Slot functions live in PluginAdapter.cpp; commands in PluginCommands.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/HandedTexts.h"
#include "host/HostAbi.h"

// A key the core holds down.
struct PendingKey
{
	int32_t kind;
	int32_t code;
	// The frame counter when its last press had reached the core.
	uint64_t stamp;
	// Its release is held until the press is two frames old.
	uint8_t tap;
	// Presses decided but not yet at the core (another thread may be sending them): until they
	// are, the key is not two frames old.
	uint32_t unsent;
};

// A key event as the host sent it (a tap is a press whose release follows by itself).
struct KeyEvent
{
	int32_t kind;
	int32_t code;
	uint8_t pressed;
	uint8_t tap;
};

struct PluginInstance
{
	const CoreDescriptor *core = nullptr;
	QuorlanSession *session = nullptr;
	HostCallbacks host{};
	CoreHostLink link{};
	std::atomic<uint8_t> started{0};
	std::atomic<uint8_t> paused{0};
	std::atomic<uint64_t> frameCounter{0};
	int32_t lastWidth = 640;
	int32_t lastHeight = 400;
	double lastAspect = 4.0 / 3.0;
	uint8_t displayInfoValid = 0;
	uint8_t muteInBackground = 1;
	uint8_t inBackground = 0;
	uint8_t muted = 0;
	std::mutex keyMutex;
	// One entry per kind and code, found by PendingKeyId: a host holding many keys costs no more
	// per key than one holding a few.
	std::unordered_map<uint64_t, PendingKey> pendingKeys;
	// The release held back so that its key stays down two frames (the entry heldRelease names),
	// and every key event sent after it, in order: nothing overtakes a held release, or the guest
	// would read a later key with earlier ones still down.
	bool releaseHeld = false;
	uint64_t heldRelease = 0;
	std::deque<KeyEvent> waitingKeys;
	// Events decided, in order, on their way to the core. One thread at a time sends them, so
	// events decided on two threads (input and frames) still reach the core in that order.
	std::deque<KeyEvent> outgoingKeys;
	bool sendingKeys = false;
	// The last-error texts handed to the host (PluginLastError), under their own lock.
	std::mutex errorMutex;
	qx_quorlan::HandedTexts errorCopies;

	bool Valid(void) const { return nullptr != core && nullptr != session; }
	void RefreshDisplayInfo(bool force);
	void EmitDisplayInfo(int32_t width, int32_t height, double aspect) const;
	void QueueKey(int32_t kind, int32_t code, bool pressed, bool tap);
	// Sends the held release once its key is two frames old, then the events waiting behind it
	// up to the next release held (after a run or a single step).
	void ReleaseDueTaps(void);
	// Under keyMutex: what one event does to the keys held, and what of it goes out now.
	void ApplyKey(const KeyEvent &ev, uint64_t now);
	// Called with keyMutex held through `lock`: sends the outgoing events unless another thread
	// is sending them already.
	void SendOutgoingKeys(std::unique_lock<std::mutex> &lock);
	static uint64_t PendingKeyId(int32_t kind, int32_t code)
	{
		return (static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 32) | static_cast<uint32_t>(code);
	}
	void SendKey(int32_t kind, int32_t code, bool pressed) const;
	void SendEvent(const char *name, const std::string &json) const;
	// "emu_state_result" for op "save", "load" or "delete" (PluginCommands.cpp).
	void EmitStateResult(const char *op, const char *path, bool ok, const char *error) const;
};

namespace qx_quorlan
{
// The table, filled once under a thread-safe one-time initialisation.
const PluginTable *GetPluginTable(void);
// True exactly for "1", "true", "TRUE" and "on".
bool ParseBoolText(const char *text);

// The core's pad button index of a host game-pad button code, or -1 for a code it drops.
int32_t HostPadButtonToIndex(int32_t code);
// Command slots (PluginCommands.cpp).
void PluginInputEvent(PluginInstance *inst, const HostInputEvent *ev);
int32_t PluginNumericCommand(PluginInstance *inst, int32_t command, int32_t argument);
int32_t PluginStringCommand(PluginInstance *inst, const char *command, const char *argument);
} // namespace qx_quorlan
