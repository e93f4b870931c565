/*
 * Puts a C-style table of functions between a host program and an emulator core picked by its id.
 * Creating an instance joins the chosen core, its session and the host's callbacks, and the other
 * slots check that instance and forward to the core. Running frames advances a counter that the
 * key handling uses as its clock, so that each press stays down long enough for the guest to see
 * it. Key events are decided under a mutex, queued in order and sent to the core with the mutex
 * released. Display changes go back to the host as JSON events.
 */
#include "host/PluginAdapter.h"

#include <cmath>
#include <cstring>
#include <string>

#include "host/BoundaryGuard.h"
#include "host/CoreRegistry.h"
#include "host/JsonText.h"

namespace qx_quorlan
{
namespace
{
// The host receives a pointer to this object, so it must have static storage and stay at one
// address.
PluginTable gTable;
std::once_flag gTableOnce;

// The context is the PluginInstance that PluginCreate stored in the link. Its host callbacks stay
// null if the host passed none, so the pointer is tested on each message.
void ForwardCoreLog(void *context, int32_t level, const char *tag, const char *message)
{
	auto *inst = static_cast<PluginInstance *>(context);
	if(nullptr != inst && nullptr != inst->host.log)
	{
		inst->host.log(inst->host.user, level, tag, message);
	}
}

void ForwardCoreEvent(void *context, const char *name, const char *json)
{
	auto *inst = static_cast<PluginInstance *>(context);
	if(nullptr != inst && nullptr != inst->host.event)
	{
		inst->host.event(inst->host.user, name, json);
	}
}

const char *NullIfEmpty(const char *text)
{
	return (nullptr != text && 0 != text[0] ? text : nullptr);
}

// The pointer leads into the string itself, so it is good only while that string lives unchanged.
const char *NullIfEmpty(const std::string &text)
{
	return (text.empty() ? nullptr : text.c_str());
}

// An id that is missing or not found falls back to the default core. The answer is -1 if there is
// no core or it cannot detect anything.
int32_t PluginAutodetect(const char *path, const char *configJson, char *buf, uint64_t size)
{
	const CoreDescriptor *core = nullptr;
	const std::string id = JsonStringField(configJson, "core_id");
	if(!id.empty())
	{
		core = FindCore(id.c_str());
	}
	if(nullptr == core)
	{
		core = DefaultCore();
	}
	if(nullptr == core || nullptr == core->autodetect)
	{
		return -1;
	}
	return core->autodetect(path, configJson, buf, size);
}

// Returns 2, the length of "{}", even without a buffer, so a caller can ask for the size first.
int32_t PluginQueryEmpty(void *, void *, void *, char *buf, uint64_t size)
{
	if(nullptr != buf && 0 != size)
	{
		CopyTextOut("{}", buf, size);
	}
	return 2;
}

// A core_id in the JSON wins over the config's own coreId field. If the id finds no core, a lookup
// with a null id is tried and then the default core. The result is null if there is no usable core
// or it makes no session; otherwise the caller owns the instance until PluginDestroy.
PluginInstance *PluginCreate(const HostCreateConfig *config, const HostCallbacks *callbacks)
{
	if(nullptr == config)
	{
		return nullptr;
	}
	std::string coreId, systemDir, optionsText, mediaText, aspectMode;
	if(nullptr != config->configJson && 0 != config->configJson[0])
	{
		coreId = JsonStringField(config->configJson, "core_id");
		systemDir = JsonStringField(config->configJson, "system_dir");
		optionsText = JsonObjectFieldText(config->configJson, "options");
		mediaText = JsonObjectFieldText(config->configJson, "media");
		aspectMode = JsonStringField(config->configJson, "aspect_mode");
	}
	if(coreId.empty() && nullptr != config->coreId)
	{
		coreId = config->coreId;
	}
	const CoreDescriptor *core = nullptr;
	if(!coreId.empty())
	{
		core = FindCore(coreId.c_str());
	}
	if(nullptr == core)
	{
		core = FindCore(nullptr);
	}
	if(nullptr == core)
	{
		core = DefaultCore();
	}
	if(nullptr == core || nullptr == core->create)
	{
		return nullptr;
	}

	// The instance has to exist before the session does: the link handed to the core carries its
	// address, and the core may log while it is still being created.
	auto *inst = new PluginInstance;
	inst->core = core;
	inst->lastAspect = (core->aspect > 0.0 ? core->aspect : 4.0 / 3.0);
	inst->muted = (0 != config->startMuted ? 1 : 0);
	if(nullptr != callbacks)
	{
		inst->host = *callbacks;
	}
	inst->link = {inst, ForwardCoreLog, ForwardCoreEvent};

	// The text pointers borrow from the config and from local strings that end with this function.
	// A core must copy whatever it wants to keep after create returns.
	CoreCreateInfo info{};
	info.size = sizeof(CoreCreateInfo);
	info.contentPath = NullIfEmpty(config->contentPath);
	info.saveDir = NullIfEmpty(config->saveDir);
	info.thirdPath = NullIfEmpty(config->thirdPath);
	info.systemDir = NullIfEmpty(systemDir);
	info.extraDir = NullIfEmpty(config->extraDir);
	info.opaque30 = config->opaque30;
	info.optionsJson = NullIfEmpty(optionsText);
	info.mediaJson = NullIfEmpty(mediaText);
	info.sampleRate = config->sampleRate;
	info.startMuted = config->startMuted;

	inst->session = core->create(&info, &inst->link);
	if(nullptr == inst->session)
	{
		delete inst;
		return nullptr;
	}
	// Options are set on a session, so this one has to wait until create has succeeded.
	if(!aspectMode.empty() && nullptr != core->setOption)
	{
		core->setOption(inst->session, "aspect_mode", aspectMode.c_str());
	}
	return inst;
}

int32_t PluginStart(PluginInstance *inst)
{
	if(nullptr == inst || !inst->Valid() || nullptr == inst->core->start)
	{
		return -1;
	}
	const int32_t result = inst->core->start(inst->session);
	if(0 != result)
	{
		// A failed start has stopped the running machine too.
		inst->started.exchange(0);
		return result;
	}
	inst->started.exchange(1);
	inst->paused.exchange(0);
	// Forced, so the host hears the display size on each start, even if it has not changed since
	// the last run.
	inst->RefreshDisplayInfo(true);
	return 0;
}

// The counter moves before the taps are checked, so the frames just run count toward a key's hold
// time. With a press stamped 10, a call that brings the counter to 12 also lets its release go.
int32_t PluginRunFrame(PluginInstance *inst, double seconds)
{
	if(nullptr == inst || !inst->Valid() || nullptr == inst->core->runFor)
	{
		return -1;
	}
	const int32_t frames = inst->core->runFor(inst->session, seconds);
	if(frames > 0)
	{
		inst->frameCounter.fetch_add(static_cast<uint64_t>(frames));
	}
	inst->ReleaseDueTaps();
	// Negative: the session cannot run (its last start failed); the last error says why.
	return (frames < 0 ? -1 : 0);
}

// Keeps three things apart: the instance's own mute, the background state and the pause. Event 1
// clears the background state and 2 sets it; 3 and 4 only pause and resume. Unlisted numbers do
// nothing.
void PluginLifecycleEvent(PluginInstance *inst, int32_t event)
{
	if(nullptr == inst || !inst->Valid())
	{
		return;
	}
	const CoreDescriptor *core = inst->core;
	auto setPaused = [inst, core](int32_t flag) {
		if(nullptr != core->setPaused)
		{
			core->setPaused(inst->session, flag);
		}
	};
	auto setMuted = [inst, core](int32_t flag) {
		if(nullptr != core->setMuted)
		{
			core->setMuted(inst->session, flag);
		}
	};
	switch(event)
	{
	case 1:
		inst->inBackground = 0;
		inst->paused.exchange(0);
		setPaused(0);
		// Coming back restores the instance's own mute setting rather than simply turning sound
		// on.
		setMuted(inst->muted);
		break;
	case 2:
		inst->inBackground = 1;
		inst->paused.exchange(1);
		setPaused(1);
		if(0 != inst->muteInBackground)
		{
			setMuted(1);
		}
		break;
	case 3:
		inst->paused.exchange(1);
		setPaused(1);
		break;
	case 4:
		inst->paused.exchange(0);
		setPaused(0);
		break;
	case 6:
		setMuted(1);
		break;
	case 7:
		// The instance's own mute comes first, then the background rule. With muted 0,
		// inBackground 1 and muteInBackground 0, the sound comes on even in the background.
		if(0 != inst->muted)
		{
			setMuted(1);
		}
		else if(0 != inst->inBackground)
		{
			setMuted(inst->muteInBackground);
		}
		else
		{
			setMuted(0);
		}
		break;
	default:
		break;
	}
}

int32_t PluginUnsupportedZero(void)
{
	return 0;
}

void PluginUnsupportedNoOp(void)
{
}

// The session survives a stop, so PluginStart can be called on the same instance again.
void PluginStop(PluginInstance *inst)
{
	if(nullptr == inst || !inst->Valid())
	{
		return;
	}
	inst->started.exchange(0);
	if(nullptr != inst->core->stop)
	{
		inst->core->stop(inst->session);
	}
}

void PluginDestroy(PluginInstance *inst)
{
	if(nullptr == inst)
	{
		return;
	}
	// The session goes first because its link points into the instance, and the core may still log
	// while it shuts down.
	if(nullptr != inst->core && nullptr != inst->session)
	{
		if(nullptr != inst->core->destroy)
		{
			inst->core->destroy(inst->session);
		}
		inst->session = nullptr;
	}
	delete inst;
}

int32_t PluginGetVideoFrame(PluginInstance *inst, PluginVideoFrame *out)
{
	if(nullptr == inst || !inst->Valid() || nullptr == out || nullptr == inst->core->getVideoFrame)
	{
		return -1;
	}
	CoreVideoFrame frame{};
	if(0 != inst->core->getVideoFrame(inst->session, &frame))
	{
		return -1;
	}
	// The first frame, a new size or an aspect change above 0.001 is announced before the frame is
	// returned. Going from 1.3333 to 1.3338 stays silent, while 1.3333 to 1.6 sends an event.
	if(0 == inst->displayInfoValid || frame.width != inst->lastWidth || frame.height != inst->lastHeight ||
	    std::fabs(frame.aspect - inst->lastAspect) > 0.001)
	{
		inst->lastWidth = frame.width;
		inst->lastHeight = frame.height;
		inst->lastAspect = frame.aspect;
		inst->displayInfoValid = 1;
		inst->EmitDisplayInfo(frame.width, frame.height, frame.aspect);
	}
	// Only the pixel pointer is passed on, not a copy, so the image still belongs to the core.
	out->pixels = frame.pixels;
	out->width = frame.width;
	out->height = frame.height;
	out->pitch = frame.pitch;
	out->format = (2 == frame.format ? 2 : 1);
	out->serial = frame.serial;
	out->reserved = frame.reserved;
	out->width2 = frame.width2;
	out->height2 = frame.height2;
	return 0;
}

void PluginReadAudio(PluginInstance *inst, int16_t *samples, void *, int32_t frames)
{
	if(nullptr == inst || nullptr == inst->core || frames <= 0 || nullptr == samples || nullptr == inst->session ||
	    nullptr == inst->core->readAudio)
	{
		return;
	}
	inst->core->readAudio(inst->session, samples, frames);
}

void PluginResetInput(PluginInstance *inst)
{
	if(nullptr == inst)
	{
		return;
	}
	{
		std::lock_guard<std::mutex> lock(inst->keyMutex);
		// Forgetting the held keys also drops their pending releases, so the core is told below to
		// release everything. The sendingKeys flag is left alone because the thread that set it
		// clears it itself.
		inst->pendingKeys.clear();
		inst->waitingKeys.clear();
		inst->outgoingKeys.clear();
		inst->releaseHeld = false;
	}
	if(inst->Valid() && nullptr != inst->core->releaseAllInputs)
	{
		inst->core->releaseAllInputs(inst->session);
	}
}

int32_t PluginCopyInfoText(PluginInstance *inst, const char **pointerOut, char *buf1, uint64_t size1, char *buf2, uint64_t size2)
{
	if(nullptr == inst || !inst->Valid() || nullptr == inst->core->copyInfoText)
	{
		return 0;
	}
	if(nullptr != buf1 && 0 != size1)
	{
		buf1[0] = 0;
	}
	return inst->core->copyInfoText(inst->session, pointerOut, buf2, size2);
}

// Reads only what the instance remembers and never asks the core, so it also answers without a
// session. The size is 640 by 400 until a frame has reported another.
void PluginGetStatus(PluginInstance *inst, PluginStatus *status)
{
	if(nullptr == inst || nullptr == status)
	{
		return;
	}
	std::memset(status, 0, sizeof(PluginStatus));
	const uint8_t started = inst->started.load();
	status->size = sizeof(PluginStatus);
	status->started = (0 != started ? 1 : 0);
	status->paused = (0 != inst->paused.load() ? 1 : 0);
	status->state = (0 != started ? 8 : 2);
	status->width = inst->lastWidth;
	status->height = inst->lastHeight;
	status->frames = inst->frameCounter.load();
}

int32_t PluginStatusJson(PluginInstance *inst, char *buf, uint64_t size)
{
	if(nullptr == inst || !inst->Valid() || nullptr == inst->core->statusJson)
	{
		return -1;
	}
	return inst->core->statusJson(inst->session, buf, size);
}

int32_t PluginCopyFramebuffer(PluginInstance *inst, uint8_t *dst, uint64_t capacity, int32_t *w, int32_t *h)
{
	if(nullptr == inst || !inst->Valid() || nullptr == inst->core->copyFramebuffer)
	{
		return -1;
	}
	return inst->core->copyFramebuffer(inst->session, dst, capacity, w, h);
}

const char *PluginLastError(PluginInstance *inst)
{
	if(nullptr == inst || !inst->Valid() || nullptr == inst->core->lastError)
	{
		return "";
	}
	// The host's own copy, kept per instance and thread: the adapter's state commands read the
	// core's text too, and that must not change what the host holds.
	const char *text = inst->core->lastError(inst->session);
	std::lock_guard<std::mutex> lock(inst->errorMutex);
	return inst->errorCopies.HandOut(nullptr != text ? text : "");
}

int32_t PluginSetMasterVolume(PluginInstance *inst, float volume)
{
	if(nullptr == inst || !inst->Valid())
	{
		return -1;
	}
	if(nullptr != inst->core->setMasterVolume)
	{
		inst->core->setMasterVolume(inst->session, volume);
	}
	return 0;
}

// The last error of an instance whose slot caught an exception.
void NoteInstanceFailure(PluginInstance *inst, const std::string &text)
{
	if(nullptr != inst)
	{
		NoteSessionFailure(inst->session, text);
	}
}

// Binds a slot function to a guard that passes a caught exception to NoteInstanceFailure. It suits
// only functions whose first argument is the instance.
template <auto Fn>
constexpr auto Noted = &BoundaryGuard<Fn, NoteInstanceFailure>::Call;

// The cast drops the signature, so a caller must convert the slot back to the function's real type
// before calling it.
template <typename Fn>
PluginSlot Slot(Fn fn)
{
	return reinterpret_cast<PluginSlot>(fn);
}

void InitPluginTable(void)
{
	const CoreDescriptor *core = DefaultCore();
	// Slots that are not assigned below stay null because of this, so a host must test a slot
	// before calling it.
	std::memset(&gTable, 0, sizeof(gTable));
	gTable.abiVersion = 2;
	gTable.coreId = (nullptr != core ? core->coreId : "emu");
	gTable.version = (nullptr != core ? core->version : "1.0");
	gTable.word18 = 1;
	gTable.word1C = 1;
	// With 8-byte pointers, slot n lies at 0x20 + 8 * n, so slot 17 is at 0xA8. The host finds
	// functions by position, so an entry must not move.
	PluginSlot *s = gTable.slots;
	// Every slot runs behind a guard: no exception reaches the host. The slots of a live
	// instance also leave the exception's text as its last error.
	s[0] = Slot(&BoundaryGuard<PluginAutodetect>::Call);       // 0x20
	s[1] = Slot(&BoundaryGuard<PluginQueryEmpty>::Call);       // 0x28
	s[2] = Slot(&BoundaryGuard<PluginCreate>::Call);           // 0x30
	s[3] = Slot(Noted<PluginStart>);            // 0x38
	s[4] = Slot(Noted<PluginRunFrame>);         // 0x40
	s[5] = Slot(Noted<PluginLifecycleEvent>);   // 0x48
	s[6] = Slot(&BoundaryGuard<PluginUnsupportedZero>::Call);  // 0x50
	s[7] = Slot(Noted<PluginStop>);             // 0x58
	// Uses the plain guard because the instance may already be gone when an exception is caught.
	s[8] = Slot(&BoundaryGuard<PluginDestroy>::Call);          // 0x60
	s[9] = Slot(Noted<PluginGetVideoFrame>);    // 0x68
	s[10] = Slot(&BoundaryGuard<PluginUnsupportedZero>::Call); // 0x70
	s[11] = Slot(&BoundaryGuard<PluginUnsupportedNoOp>::Call); // 0x78
	s[12] = Slot(&BoundaryGuard<PluginUnsupportedNoOp>::Call); // 0x80
	s[13] = Slot(Noted<PluginReadAudio>);       // 0x88
	s[14] = Slot(Noted<PluginInputEvent>);      // 0x90
	s[15] = Slot(&BoundaryGuard<PluginUnsupportedNoOp>::Call); // 0x98
	s[16] = Slot(Noted<PluginResetInput>);      // 0xA0
	s[17] = Slot(Noted<PluginNumericCommand>);  // 0xA8
	s[18] = Slot(&BoundaryGuard<PluginUnsupportedZero>::Call); // 0xB0
	s[19] = Slot(&BoundaryGuard<PluginUnsupportedZero>::Call); // 0xB8
	// 0xC0, 0xC8, 0xD0 stay null.
	s[23] = Slot(Noted<PluginCopyInfoText>);    // 0xD8
	s[24] = Slot(Noted<PluginGetStatus>);       // 0xE0
	s[25] = Slot(Noted<PluginStatusJson>);      // 0xE8
	s[26] = Slot(Noted<PluginCopyFramebuffer>); // 0xF0
	s[27] = Slot(&BoundaryGuard<PluginLastError>::Call);       // 0xF8
	s[28] = Slot(Noted<PluginStringCommand>);   // 0x100
	s[29] = Slot(Noted<PluginSetMasterVolume>); // 0x108
	// 0x110 stays null.
}
} // namespace

const PluginTable *GetPluginTable(void)
{
	// If the filling throws, call_once does not count it as done and the next caller tries again.
	std::call_once(gTableOnce, InitPluginTable);
	return &gTable;
}

bool ParseBoolText(const char *text)
{
	if(nullptr == text)
	{
		return false;
	}
	// The match is exact and depends on case: "On", "True" and "yes" all give false.
	return 0 == std::strcmp(text, "1") || 0 == std::strcmp(text, "true") || 0 == std::strcmp(text, "TRUE") ||
	       0 == std::strcmp(text, "on");
}
} // namespace qx_quorlan

using qx_quorlan::FormatShortReal;

void PluginInstance::SendEvent(const char *name, const std::string &json) const
{
	if(nullptr != host.event)
	{
		host.event(host.user, name, json.c_str());
	}
}

void PluginInstance::EmitDisplayInfo(int32_t width, int32_t height, double aspect) const
{
	if(nullptr == host.event)
	{
		return;
	}
	// JSON has no form for infinity or NaN, so such an aspect, or a negative one, is sent as 0.
	const double a = (std::isfinite(aspect) && aspect >= 0.0 ? aspect : 0.0);
	const double fps = (nullptr != core ? core->fps : 60.0);
	std::string json = "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
	                   ",\"aspect\":" + FormatShortReal(a) + ",\"fps\":" + FormatShortReal(fps) + "}";
	SendEvent("emu_display_info", json);
}

// Asks the core for its current frame and announces it if the size or aspect changed. With force,
// an event goes out in any case, using the remembered values if the core has no usable frame.
void PluginInstance::RefreshDisplayInfo(bool force)
{
	if(!Valid() || nullptr == core->getVideoFrame)
	{
		return;
	}
	CoreVideoFrame frame{};
	if(0 == core->getVideoFrame(session, &frame) && frame.width > 0 && frame.height > 0)
	{
		if(0 != displayInfoValid && frame.width == lastWidth && frame.height == lastHeight)
		{
			const bool aspectChanged = std::fabs(frame.aspect - lastAspect) > 0.001;
			lastAspect = frame.aspect;
			if(force || aspectChanged)
			{
				EmitDisplayInfo(lastWidth, lastHeight, lastAspect);
			}
		}
		else
		{
			lastWidth = frame.width;
			lastHeight = frame.height;
			lastAspect = frame.aspect;
			displayInfoValid = 1;
			EmitDisplayInfo(lastWidth, lastHeight, lastAspect);
		}
	}
	else if(force)
	{
		EmitDisplayInfo(lastWidth, lastHeight, lastAspect);
	}
}

// Calls into the core, so SendOutgoingKeys releases keyMutex before coming here.
void PluginInstance::SendKey(int32_t kind, int32_t code, bool pressed) const
{
	if(!Valid() || nullptr == core->handleInput)
	{
		return;
	}
	CoreInputEvent ev{};
	ev.kind = static_cast<uint32_t>(kind);
	ev.port = 0;
	ev.code = static_cast<uint32_t>(code);
	ev.pressed = (pressed ? 1 : 0);
	core->handleInput(session, &ev);
}

void PluginInstance::QueueKey(int32_t kind, int32_t code, bool pressed, bool tap)
{
	if(!Valid())
	{
		return;
	}
	std::unique_lock<std::mutex> lock(keyMutex);
	const KeyEvent ev{kind, code, static_cast<uint8_t>(pressed ? 1 : 0), static_cast<uint8_t>(tap ? 1 : 0)};
	// While a release is held, even events for other keys must queue behind it to keep the host's
	// order.
	if(releaseHeld)
	{
		waitingKeys.push_back(ev);
	}
	else
	{
		ApplyKey(ev, frameCounter.load());
	}
	SendOutgoingKeys(lock);
}

// Only decides and queues; SendOutgoingKeys does the sending. If a press reached the core at frame
// 10, a release at frame 11 is held because 11 < 10 + 2, while one at frame 12 goes out at once.
void PluginInstance::ApplyKey(const KeyEvent &ev, uint64_t now)
{
	const uint64_t id = PendingKeyId(ev.kind, ev.code);
	auto it = pendingKeys.find(id);
	if(0 != ev.pressed)
	{
		// A key already down has no release held (nothing is applied while one is): a repeat.
		if(pendingKeys.end() != it)
		{
			// A repeat restarts the hold, so the two frames count from the latest press.
			it->second.stamp = now;
			it->second.tap = ev.tap;
			++it->second.unsent;
		}
		else
		{
			pendingKeys.emplace(id, PendingKey{ev.kind, ev.code, now, ev.tap, 1});
		}
		// A tap brings no release of its own, so the release is marked as held right away and
		// blocks later events.
		if(0 != ev.tap)
		{
			releaseHeld = true;
			heldRelease = id;
		}
		outgoingKeys.push_back(KeyEvent{ev.kind, ev.code, 1, 0});
	}
	else if(pendingKeys.end() == it)
	{
		// There is no press on record to protect, so the release passes straight through.
		outgoingKeys.push_back(ev);
	}
	else if(0 != it->second.unsent || now < it->second.stamp + 2)
	{
		it->second.tap = 1;
		releaseHeld = true;
		heldRelease = id;
	}
	else
	{
		pendingKeys.erase(it);
		outgoingKeys.push_back(ev);
	}
}

void PluginInstance::ReleaseDueTaps(void)
{
	std::unique_lock<std::mutex> lock(keyMutex);
	const uint64_t now = frameCounter.load();
	if(releaseHeld)
	{
		auto it = pendingKeys.find(heldRelease);
		// The key's entry can be gone by now. Nothing is left to release, so the waiting events
		// may move again.
		if(pendingKeys.end() == it)
		{
			releaseHeld = false;
		}
		else if(0 == it->second.unsent && it->second.stamp + 2 <= now)
		{
			outgoingKeys.push_back(KeyEvent{it->second.kind, it->second.code, 0, 0});
			pendingKeys.erase(it);
			releaseHeld = false;
		}
	}
	// Each event applied may hold a release again, which ends the loop. With A down, A up and B
	// down waiting, A down is queued, A up is held because its press is still unsent, and B stays
	// waiting.
	while(!releaseHeld && !waitingKeys.empty())
	{
		const KeyEvent ev = waitingKeys.front();
		waitingKeys.pop_front();
		ApplyKey(ev, now);
	}
	SendOutgoingKeys(lock);
}

void PluginInstance::SendOutgoingKeys(std::unique_lock<std::mutex> &lock)
{
	// The thread already sending looks at the queue again under the lock before it stops, so it
	// also takes the events just added here.
	if(sendingKeys)
	{
		return;
	}
	// Whatever the core does, the next caller can send again.
	struct Sending
	{
		PluginInstance &self;
		std::unique_lock<std::mutex> &lock;
		~Sending()
		{
			// If SendKey throws, the mutex is still released at that point; it has to be taken
			// again before the flag changes.
			if(!lock.owns_lock())
			{
				lock.lock();
			}
			self.sendingKeys = false;
		}
	} sending{*this, lock};
	sendingKeys = true;
	while(!outgoingKeys.empty())
	{
		const KeyEvent ev = outgoingKeys.front();
		outgoingKeys.pop_front();
		// Released during the call so that other threads can queue keys, and so that a core
		// calling back into this code does not block on its own lock.
		lock.unlock();
		SendKey(ev.kind, ev.code, 0 != ev.pressed);
		lock.lock();
		// A press counts its two frames from here: frames run meanwhile did not hold it down.
		if(0 != ev.pressed)
		{
			// Looked up afresh, since the entry may have been erased or moved while the mutex was
			// free.
			auto it = pendingKeys.find(PendingKeyId(ev.kind, ev.code));
			if(pendingKeys.end() != it)
			{
				it->second.stamp = frameCounter.load();
				// The count is unsigned, so going below 0 would wrap to 4,294,967,295 and keep the
				// key's release held.
				it->second.unsent -= (0 != it->second.unsent ? 1 : 0);
			}
		}
	}
}
