// The adapter between the host program and the core: the plug-in table and one PluginInstance
// per emulator run. Slot functions live in PluginAdapter.cpp; commands in PluginCommands.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/HandedTexts.h"
#include "host/HostAbi.h"

struct PendingKey
{
	int32_t kind;
	int32_t code;
	uint64_t stamp;
	uint8_t tap;
	// The press order: taps due together are released in it.
	uint64_t order;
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
	uint64_t pendingKeyOrder = 0;
	// The last-error texts handed to the host (PluginLastError), under their own lock.
	std::mutex errorMutex;
	qx_quorlan::HandedTexts errorCopies;

	bool Valid(void) const { return nullptr != core && nullptr != session; }
	void RefreshDisplayInfo(bool force);
	void EmitDisplayInfo(int32_t width, int32_t height, double aspect) const;
	void QueueKey(int32_t kind, int32_t code, bool pressed, bool tap);
	// Sends the release of every tap two frames old by now (after a run or a single step).
	void ReleaseDueTaps(void);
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
