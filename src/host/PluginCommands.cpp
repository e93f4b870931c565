// Command slots of the plug-in table: host input events, numeric commands and string commands,
// each turned into calls of the core descriptor on the instance's session.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/CoreRegistry.h"
#include "host/HostFloat.h"
#include "host/JsonText.h"
#include "host/PluginAdapter.h"

namespace qx_quorlan
{
namespace
{
// Three entry points check the instance first, then hand the work to small helpers that call the
// core's slots with the instance's session. A slot may be null, so each is tested before its call;
// the forwarding helpers that return a code then answer -1, the others do nothing. Pointer,
// button, wheel and pad events reach the core at once through Forward, while keys go to the
// instance's QueueKey, which also serves taps. Replies longer than a number go back as JSON events
// through the host's event callback. The constants here fill the kind field of an event or the
// first argument of QueueKey.
enum : int32_t
{
	KIND_USAGE_KEY = 1,
	KIND_TOWNS_KEY = 2,
	KIND_MOTION = 3,
	KIND_POINTER = 4,
	KIND_MOUSE_BUTTON = 5,
	KIND_WHEEL = 6,
	KIND_PAD_BUTTON = 7,
	KIND_PAD_AXIS = 8,
};

// The speed factor a text gives: the number it begins with, read as the master volume is; false
// for a text that begins with none, and for "nan" and "inf".
bool ParseSpeedText(const char *text, float &factor)
{
	const char *p = text;
	while(IsBlank(*p))
	{
		++p;
	}
	// One sign only: past a plus, from_chars would still take a minus ("+-1").
	p += ('+' == *p && '-' != p[1] ? 1 : 0);
	double value = 0.0;
	// from_chars only judges the text; the factor itself comes from ParseFloatText below. "1.5x"
	// passes because anything may follow the number, "fast" is refused as invalid_argument, "nan"
	// parses but is not finite, and "1e999" passes because its error is result_out_of_range.
	const auto res = std::from_chars(p, p + std::strlen(p), value);
	if(res.ec == std::errc::invalid_argument || (res.ec == std::errc() && !std::isfinite(value)))
	{
		return false;
	}
	// Beyond the float range is still a number (infinity): the run control clamps it.
	factor = std::clamp(ParseFloatText(text), -1.0e9f, 1.0e9f);
	return true;
}

// A host coordinate in 0..1: NaN and the infinities count as 0.
float PointerCoordinate(float v)
{
	return (std::isfinite(v) ? FiniteClamped(v, 0.0f, 1.0f, 0.0f) : 0.0f);
}

void Forward(PluginInstance *inst, CoreInputEvent ev)
{
	if(nullptr != inst->core->handleInput)
	{
		inst->core->handleInput(inst->session, &ev);
	}
}

void ForwardPointer(PluginInstance *inst, float x, float y)
{
	CoreInputEvent ev{};
	ev.kind = KIND_POINTER;
	ev.x = PointerCoordinate(x);
	ev.y = PointerCoordinate(y);
	Forward(inst, ev);
}

void ForwardButton(PluginInstance *inst, uint32_t code, bool pressed)
{
	CoreInputEvent ev{};
	ev.kind = KIND_MOUSE_BUTTON;
	ev.code = code;
	ev.pressed = (pressed ? 1 : 0);
	Forward(inst, ev);
}

// The instance's own flag is set before the core is told, and also when the core has no setPaused.
// Pause commands and single steps both come through here, which keeps the two in step.
void SetPaused(PluginInstance *inst, bool flag)
{
	inst->paused.exchange(flag ? 1 : 0);
	if(nullptr != inst->core->setPaused)
	{
		inst->core->setPaused(inst->session, flag ? 1 : 0);
	}
}

int32_t CoreReset(PluginInstance *inst, int32_t kind)
{
	return (nullptr != inst->core->reset ? inst->core->reset(inst->session, kind) : -1);
}

int32_t CoreSetOption(PluginInstance *inst, const char *key, const char *value)
{
	return (nullptr != inst->core->setOption ? inst->core->setOption(inst->session, key, value) : -1);
}

void SendMediaStateEvent(PluginInstance *inst)
{
	if(nullptr == inst->host.event || nullptr == inst->core->copyMediaStateJson)
	{
		return;
	}
	// Sized from the text's own length: four long paths with escapes exceed any fixed buffer. A
	// mount on another thread may lengthen it between the two calls, so ask again until it fits.
	std::vector<char> buf(1, 0);
	// The one-byte buffer makes the first call a measurement. For a text of 300 characters it
	// returns 300, which is not below 1, so the buffer grows to 301; the second call returns 300
	// again, now below 301, and the text is sent. When four tries all come up short, no event goes
	// out.
	for(int attempt = 0; attempt < 4; ++attempt)
	{
		const int32_t n = inst->core->copyMediaStateJson(inst->session, buf.data(), buf.size());
		if(n < 0)
		{
			return;
		}
		if(static_cast<uint64_t>(n) < buf.size())
		{
			inst->SendEvent("emu_media_state", buf.data());
			return;
		}
		buf.assign(static_cast<size_t>(n) + 1, 0);
	}
}

void SendOptionsSchemaEvent(PluginInstance *inst)
{
	if(nullptr == inst->host.event || nullptr == inst->core->copySchema)
	{
		return;
	}
	const int32_t n = inst->core->copySchema(nullptr, 0);
	if(n > 0)
	{
		std::vector<char> buf(static_cast<size_t>(n) + 1, 0);
		inst->core->copySchema(buf.data(), buf.size());
		inst->SendEvent("emu_options_schema", buf.data());
	}
}

int32_t StepOneFrame(PluginInstance *inst)
{
	// The pause comes first and stays, even when the core cannot step or the step fails. A failed
	// step returns before the frame count, the taps and the display information are touched.
	SetPaused(inst, true);
	if(nullptr == inst->core->stepFrame)
	{
		return -1;
	}
	const int32_t r = inst->core->stepFrame(inst->session);
	if(0 != r)
	{
		return r;
	}
	inst->frameCounter.fetch_add(1);
	// A stepped frame counts toward a tap's release as a run frame does.
	inst->ReleaseDueTaps();
	inst->RefreshDisplayInfo(false);
	return 0;
}

// "emu.media.mount": a JSON object, or BAY|PATH, or BAY|ro|PATH (also BAY|1|PATH).
int32_t MountCommand(PluginInstance *inst, const char *argument)
{
	std::string bay, path;
	uint8_t readOnly = 0;
	if('{' == argument[0])
	{
		bay = JsonStringField(argument, "bay");
		path = JsonStringField(argument, "path");
		JsonReadOnlyField(argument, readOnly);
	}
	else
	{
		const char *bar = std::strchr(argument, '|');
		if(nullptr == bar)
		{
			return -1;
		}
		bay.assign(argument, bar);
		const std::string rest = bar + 1;
		const size_t second = rest.find('|');
		const std::string flag = (std::string::npos != second ? rest.substr(0, second) : std::string());
		// Only "ro" or "1" between the bars is taken as a flag; otherwise everything after the
		// first bar is the path. "fdd0|ro|a.img" gives the path "a.img" with readOnly 1, while
		// "fdd0|x|a.img" keeps "x|a.img", so a file name may hold a bar.
		if(std::string::npos != second && ("ro" == flag || "1" == flag))
		{
			readOnly = 1;
			path = rest.substr(second + 1);
		}
		else
		{
			path = rest;
		}
	}
	if(bay.empty())
	{
		return -1;
	}
	return (nullptr != inst->core->mount ? inst->core->mount(inst->session, bay.c_str(), path.c_str(), readOnly) : -1);
}

int32_t EjectCommand(PluginInstance *inst, const char *argument)
{
	const std::string bay = ('{' == argument[0] ? JsonStringField(argument, "bay") : std::string(argument));
	if(bay.empty())
	{
		return -1;
	}
	return (nullptr != inst->core->eject ? inst->core->eject(inst->session, bay.c_str()) : -1);
}

int32_t WriteProtectCommand(PluginInstance *inst, const char *argument)
{
	std::string bay;
	uint8_t flag = 0;
	if('{' == argument[0])
	{
		bay = JsonStringField(argument, "bay");
		JsonReadOnlyField(argument, flag);
	}
	else
	{
		const char *bar = std::strchr(argument, '|');
		if(nullptr == bar)
		{
			return -1;
		}
		bay.assign(argument, bar);
		flag = (ParseBoolText(bar + 1) ? 1 : 0);
	}
	if(bay.empty())
	{
		return -1;
	}
	return (nullptr != inst->core->setWriteProtect ? inst->core->setWriteProtect(inst->session, bay.c_str(), flag) : -1);
}

// "emu.key.scancode": CODE:STATE, the code in C notation (0x hexadecimal, 0 octal, else decimal).
int32_t ScanCodeCommand(PluginInstance *inst, const char *argument)
{
	const char *colon = std::strchr(argument, ':');
	if(nullptr == colon)
	{
		return -1;
	}
	const std::string codeText(argument, colon);
	const long parsed = std::strtol(codeText.c_str(), nullptr, 0);
	// long can be wider than 32 bits, so the code is saturated before it is narrowed: a plain cast
	// could turn 4294967297 into 1, another key.
	const int32_t code = static_cast<int32_t>(parsed < INT32_MIN ? INT32_MIN : (parsed > INT32_MAX ? INT32_MAX : parsed));
	const std::string state = colon + 1;
	// A tap is queued as a press with the last argument set, and its release follows after some
	// frames. Of the other words "1", "down" and "true" press and any other text releases:
	// "0x1D:down" presses code 29, "0x1D:up" releases it.
	if("tap" == state)
	{
		inst->QueueKey(KIND_TOWNS_KEY, code, true, true);
	}
	else
	{
		inst->QueueKey(KIND_TOWNS_KEY, code, "1" == state || "down" == state || "true" == state, false);
	}
	return 0;
}

// Both slots have the same signature, so the first letter of op picks one; op must be "save" or
// "load". The host is told through EmitStateResult on success and on failure alike, and the core's
// code is returned as well.
int32_t StateCommand(PluginInstance *inst, const char *op, const char *path)
{
	int32_t (*fn)(QuorlanSession *, const char *) = ('s' == op[0] ? inst->core->saveState : inst->core->loadState);
	const int32_t r = (nullptr != fn ? fn(inst->session, path) : -1);
	// The core's text, not the host's copy of it (PluginLastError), which this must leave alone.
	std::string error;
	if(0 != r && nullptr != inst->core->lastError)
	{
		error = inst->core->lastError(inst->session);
	}
	inst->EmitStateResult(op, path, 0 == r, error.c_str());
	return r;
}

int32_t DeleteStateCommand(PluginInstance *inst, const char *path)
{
	std::error_code ec;
	// With an error_code, remove reports failure through ec instead of throwing. A file that does
	// not exist sets no error, so deleting it again is answered as success.
	std::filesystem::remove(std::filesystem::path(path), ec);
	const bool ok = !ec;
	inst->EmitStateResult("delete", path, ok, ok ? "" : ec.message().c_str());
	return (ok ? 0 : -1);
}
} // namespace

// Folds four host code ranges into indices 0 to 21, with -1 for a code in none of them. 0 to 18
// stay as they are, 19 to 23 become 0 to 4, and 200 to 205 become 16 to 21; for 96 to 110 the
// table decides, so 99 gives from96[3] = 6. Several codes share an index, so the mapping cannot be
// turned back.
int32_t HostPadButtonToIndex(int32_t code)
{
	if(0 <= code && code <= 18)
	{
		return code;
	}
	if(19 <= code && code <= 23)
	{
		return code - 19;
	}
	if(200 <= code && code <= 205)
	{
		return code - 200 + 16;
	}
	static const int8_t from96[15] = {4, 5, 19, 6, 7, 20, 10, 11, 12, 13, 14, 15, 8, 9, 21};
	if(96 <= code && code <= 110)
	{
		return from96[code - 96];
	}
	return -1;
}

void PluginInputEvent(PluginInstance *inst, const HostInputEvent *ev)
{
	if(nullptr == inst || !inst->Valid() || nullptr == ev)
	{
		return;
	}
	CoreInputEvent out{};
	switch(ev->type)
	{
	case 0:
	case 1:
		// The position goes first so that a button change that follows applies at the new place.
		// Values 0 and 3 release, 1 presses, and any other value only moves the pointer. Codes 1
		// and 2 keep their number; every other code counts as button 0.
		ForwardPointer(inst, ev->x, ev->y);
		if(0 == ev->value || 1 == ev->value || 3 == ev->value)
		{
			ForwardButton(inst, (1 == ev->code ? 1 : (2 == ev->code ? 2 : 0)), 1 == ev->value);
		}
		break;
	case 2:
		ForwardButton(inst, static_cast<uint32_t>(ev->code), 0 != ev->value);
		break;
	case 3:
		out.kind = KIND_WHEEL;
		out.value = ev->axis;
		Forward(inst, out);
		break;
	case 4:
		inst->QueueKey(KIND_USAGE_KEY, ev->code, 0 != ev->value, false);
		break;
	case 5:
	{
		const int32_t index = HostPadButtonToIndex(ev->code);
		// A code without an index is dropped here, because the unsigned cast below would turn -1
		// into 4294967295.
		if(index >= 0)
		{
			out.kind = KIND_PAD_BUTTON;
			out.code = static_cast<uint32_t>(index);
			out.pressed = (0 != ev->value ? 1 : 0);
			Forward(inst, out);
		}
		break;
	}
	case 6:
		out.kind = KIND_PAD_AXIS;
		out.code = static_cast<uint32_t>(ev->code);
		out.value = ev->axis;
		Forward(inst, out);
		break;
	case 8:
		ForwardPointer(inst, ev->x, ev->y);
		break;
	case 9:
		out.kind = KIND_MOTION;
		// Motion skips the 0..1 clamp that ForwardPointer applies, which would lose every negative
		// move.
		out.x = ev->x;
		out.y = ev->y;
		Forward(inst, out);
		break;
	case 10:
		if(0 != ev->value)
		{
			ForwardPointer(inst, ev->x, ev->y);
		}
		break;
	default:
		break;
	}
}

int32_t PluginNumericCommand(PluginInstance *inst, int32_t command, int32_t argument)
{
	if(nullptr == inst || !inst->Valid())
	{
		return -1;
	}
	switch(command)
	{
	case 1001:
	case 1002:
	case 1003:
	case 1004:
		// The four commands give reset kinds 0 to 3 in order, the same numbers "emu.reset" uses
		// for its words: 1002 is kind 1, like "hard".
		return CoreReset(inst, command - 1001);
	case 1005:
		SetPaused(inst, true);
		return 0;
	case 1006:
		SetPaused(inst, false);
		return 0;
	case 1007:
		if(nullptr != inst->core->setSpeed)
		{
			// The argument is a percentage: 150 becomes 1.5. Zero and negative arguments are all
			// sent as 0.0.
			inst->core->setSpeed(inst->session, argument > 0 ? static_cast<float>(argument) / 100.0f : 0.0f);
		}
		return 0;
	case 1008:
		inst->QueueKey(KIND_TOWNS_KEY, argument, true, false);
		return 0;
	case 1009:
		inst->QueueKey(KIND_TOWNS_KEY, argument, false, false);
		return 0;
	case 1010:
		inst->QueueKey(KIND_TOWNS_KEY, argument, true, true);
		return 0;
	case 1011:
		SendMediaStateEvent(inst);
		return 0;
	case 1012:
		SendOptionsSchemaEvent(inst);
		return 0;
	case 1013:
		return StepOneFrame(inst);
	default:
		return 0;
	}
}

int32_t PluginStringCommand(PluginInstance *inst, const char *command, const char *argument)
{
	if(nullptr == inst || !inst->Valid() || nullptr == command)
	{
		return -1;
	}
	// The helpers read argument[0] and search the text without a null test of their own, so a null
	// argument has to become an empty text here.
	if(nullptr == argument)
	{
		argument = "";
	}
	const CoreDescriptor *core = inst->core;
	QuorlanSession *s = inst->session;
	auto is = [command](const char *name) { return 0 == std::strcmp(command, name); };
	static const char kOptionPrefix[] = "emu.option.";

	if(is("master_volume"))
	{
		if(nullptr != core->setMasterVolume)
		{
			core->setMasterVolume(s, ParseFloatText(argument));
		}
		return 0;
	}
	if(is("mute_audio"))
	{
		inst->muted = (ParseBoolText(argument) ? 1 : 0);
		if(nullptr != core->setMuted)
		{
			core->setMuted(s, inst->muted);
		}
		return 0;
	}
	if(is("mute_in_background"))
	{
		inst->muteInBackground = (ParseBoolText(argument) ? 1 : 0);
		return 0;
	}
	if(0 == std::strncmp(command, kOptionPrefix, sizeof(kOptionPrefix) - 1))
	{
		// sizeof counts the terminating NUL, so the prefix is 11 characters long and
		// "emu.option.overscan" leaves the key "overscan".
		const char *key = command + sizeof(kOptionPrefix) - 1;
		const int32_t r = CoreSetOption(inst, key, argument);
		if(0 == r && (0 == std::strcmp(key, "aspect_mode") || 0 == std::strcmp(key, "orientation") ||
		              0 == std::strcmp(key, "overscan")))
		{
			inst->RefreshDisplayInfo(true);
		}
		return r;
	}
	if(is("emu.media.mount"))
	{
		return MountCommand(inst, argument);
	}
	if(is("emu.media.eject"))
	{
		return EjectCommand(inst, argument);
	}
	if(is("emu.media.write_protect"))
	{
		return WriteProtectCommand(inst, argument);
	}
	if(is("emu.state.save"))
	{
		return StateCommand(inst, "save", argument);
	}
	if(is("emu.state.load"))
	{
		return StateCommand(inst, "load", argument);
	}
	if(is("emu.state.delete"))
	{
		return DeleteStateCommand(inst, argument);
	}
	if(is("emu.speed"))
	{
		// Text that is no number changes nothing; a number of 0 or less still asks for 4x.
		float factor = 0.0f;
		if(!ParseSpeedText(argument, factor))
		{
			NoteSessionFailure(s, InvalidValueText("emu.speed", argument));
			return -1;
		}
		if(nullptr != core->setSpeed)
		{
			core->setSpeed(s, factor);
		}
		return 0;
	}
	if(is("emu.reset"))
	{
		const std::string word = argument;
		return CoreReset(inst, "hard" == word ? 1 : ("nmi" == word ? 2 : ("ctrl_alt_del" == word ? 3 : 0)));
	}
	if(is("emu.display.aspect"))
	{
		if(nullptr == core->setOption)
		{
			return 0;
		}
		const int32_t r = core->setOption(s, "aspect_mode", argument);
		if(0 == r)
		{
			inst->RefreshDisplayInfo(true);
		}
		return r;
	}
	if(is("emu.paused"))
	{
		SetPaused(inst, ParseBoolText(argument));
		return 0;
	}
	if(is("emu.step_frame"))
	{
		return StepOneFrame(inst);
	}
	if(is("emu.system_dir"))
	{
		return CoreSetOption(inst, "system_dir", argument);
	}
	if(is("emu.soundfont_path"))
	{
		return CoreSetOption(inst, "soundfont_path", argument);
	}
	if(is("emu.key.scancode"))
	{
		return ScanCodeCommand(inst, argument);
	}
	if(is("emu.query.media_state"))
	{
		SendMediaStateEvent(inst);
		return 0;
	}
	if(is("emu.query.options_schema"))
	{
		SendOptionsSchemaEvent(inst);
		return 0;
	}
	// An unknown command is answered with 0, so a 0 does not prove that the command exists.
	return 0;
}
} // namespace qx_quorlan

// Reports a state command as one JSON object, such as
// {"op":"save","path":"a.st","ok":true,"error":""}. The path and the error are escaped because a
// quote or backslash in them would break the object; op goes in raw, so callers must pass plain
// fixed words, as they do with "save", "load" and "delete".
void PluginInstance::EmitStateResult(const char *op, const char *path, bool ok, const char *error) const
{
	if(nullptr == host.event)
	{
		return;
	}
	const std::string json = std::string("{\"op\":\"") + op + "\",\"path\":\"" + qx_quorlan::WriteJsonEscaped(path) +
	                         "\",\"ok\":" + (ok ? "true" : "false") + ",\"error\":\"" +
	                         qx_quorlan::WriteJsonEscaped(error) + "\"}";
	SendEvent("emu_state_result", json);
}
