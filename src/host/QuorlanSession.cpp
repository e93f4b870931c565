/*
 * Builds a session from the host's create record and turns option texts into numbers, device kinds
 * and aspect ratios. Create lays the host's values over the core's defaults: link, paths, checked
 * options, media, then the sample rate, which depends on the options already stored; it starts no
 * machine. Options stay as text in one map and the GetOption methods interpret them at each read,
 * so a changed option is seen by the next reader. Log and SendEvent do nothing when the host gave
 * no callback, and ClearRing puts the sound path back to its start.
 */
#include "host/QuorlanSession.h"

#include <climits>

#include "foundation/util/DescriptorFloor.h"
#include "host/CoreRegistry.h"
#include "host/JsonText.h"

namespace
{
bool IsAcceptedRate(int32_t rate)
{
	return 22050 == rate || 44100 == rate || 48000 == rate;
}
} // namespace

std::string AsciiLower(std::string text)
{
	for(char &c : text)
	{
		if('A' <= c && c <= 'Z')
		{
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return text;
}

QuorlanSession::QuorlanSession()
{
	ring.assign(kRingValues, 0);
	framebuffer.assign(static_cast<size_t>(kInitialWidth) * kInitialHeight * 4, 0);
	for(size_t i = 3; i < framebuffer.size(); i += 4)
	{
		framebuffer[i] = 255;
	}
}

QuorlanSession::~QuorlanSession() = default;

QuorlanSession *QuorlanSession::Create(const CoreCreateInfo *info, const CoreHostLink *hostLink)
{
	if(nullptr == info)
	{
		return nullptr;
	}
	// Before anything of the session opens a file: see FillClosedStandardStreams.
	FillClosedStandardStreams();
	auto *s = new QuorlanSession;
	const auto &core = qx_quorlan::StaticCoreInfo();
	for(uint32_t i = 0; i < core.optionCount; ++i)
	{
		s->options[core.options[i].key] = core.options[i].defaultValue;
	}
	// The link has to be in place before the options are checked, because refused ones are
	// reported through Log; without a link those messages go nowhere.
	if(nullptr != hostLink)
	{
		s->link = *hostLink;
	}
	if(nullptr != info->contentPath)
	{
		s->contentPath = info->contentPath;
	}
	if(nullptr != info->saveDir)
	{
		s->saveDir = info->saveDir;
	}
	if(nullptr != info->thirdPath)
	{
		s->thirdPath = info->thirdPath;
	}
	if(nullptr != info->systemDir)
	{
		s->systemDir = info->systemDir;
	}
	if(nullptr != info->extraDir)
	{
		s->extraDir = info->extraDir;
	}
	// The host's "sample_rate" decides only when the host gave one that is kept; a default
	// stored above must not hide the rate the create record asks for.
	bool hostRate = false;
	std::string refusedRate;
	if(nullptr != info->optionsJson && 0 != info->optionsJson[0])
	{
		// The host's options pass the same check as a later change; a refused one keeps its default
		// and the host's log says which.
		TextMap given;
		ParseFlatJsonObject(info->optionsJson, given);
		for(auto &entry : given)
		{
			if(OptionValueAccepted(entry.first, entry.second))
			{
				hostRate = hostRate || "sample_rate" == entry.first;
				s->options[entry.first] = std::move(entry.second);
			}
			else if("sample_rate" == entry.first)
			{
				// Said once the rate is chosen: the requested rate may stand in for the default.
				refusedRate = InvalidOptionText(entry.first, entry.second);
			}
			else
			{
				s->Log(2, InvalidOptionText(entry.first, entry.second) + " Its default is used.");
			}
		}
	}
	if(nullptr != info->mediaJson && 0 != info->mediaJson[0])
	{
		ParseFlatJsonObject(info->mediaJson, s->media);
	}

	std::string &rateText = s->options["sample_rate"];
	// Three sources in order: the host's own accepted option, the rate of the create record, then
	// 44100. With no option and a record of 48000 the session plays 48000 and the option text
	// becomes "48000"; a record of 32000 falls through to 44100.
	const int32_t optionRate = (hostRate && !rateText.empty() ? LeadingDecimal(rateText) : 0);
	if(IsAcceptedRate(optionRate))
	{
		s->sampleRate = optionRate;
	}
	else if(info->sampleRate <= INT32_MAX && IsAcceptedRate(static_cast<int32_t>(info->sampleRate)))
	{
		s->sampleRate = static_cast<int32_t>(info->sampleRate);
	}
	else
	{
		s->sampleRate = 44100;
	}
	if(!refusedRate.empty())
	{
		s->Log(2, refusedRate + " The session plays " + std::to_string(s->sampleRate) + " Hz.");
	}
	// The host's own text stays as given; otherwise the option says the rate the session plays.
	if(!hostRate)
	{
		rateText = std::to_string(s->sampleRate);
	}
	s->muted = (0 != info->startMuted ? 1 : 0);
	return s;
}

// Stops at the first thing it cannot read and keeps the members stored so far, so a damaged text
// still gives its beginning. A repeated key takes the last value, and unquoted values are stored
// as written: {"a":1,"b":true} gives "1" and "true".
void ParseFlatJsonObject(const char *text, TextMap &map)
{
	if(nullptr == text)
	{
		return;
	}
	const char *p = text;
	while(0 != *p && '{' != *p)
	{
		++p;
	}
	if('{' != *p)
	{
		return;
	}
	++p;

	// Reads a quoted text at p (just after its opening quote); false when the text ends first.
	// A backslash right before the terminating NUL ends the parse instead of stepping over it.
	auto readQuoted = [&p](std::string &out) -> bool {
		for(;;)
		{
			const char c = *p;
			if(0 == c)
			{
				return false;
			}
			++p;
			if('"' == c)
			{
				return true;
			}
			if('\\' == c)
			{
				const char e = *p;
				if(0 == e)
				{
					return false;
				}
				p = qx_quorlan::DecodeJsonEscape(p, out);
			}
			else
			{
				out.push_back(c);
			}
		}
	};

	for(;;)
	{
		// Commas are skipped like blanks, so doubled, leading and trailing ones do not end the
		// parse.
		while(qx_quorlan::IsBlank(*p) || ',' == *p)
		{
			++p;
		}
		if(0 == *p || '}' == *p || '"' != *p)
		{
			return;
		}
		++p;
		std::string key;
		if(!readQuoted(key))
		{
			return;
		}
		while(qx_quorlan::IsBlank(*p))
		{
			++p;
		}
		if(':' != *p)
		{
			return;
		}
		++p;
		while(qx_quorlan::IsBlank(*p))
		{
			++p;
		}
		std::string value;
		if('"' == *p)
		{
			++p;
			if(!readQuoted(value))
			{
				return;
			}
		}
		else
		{
			while(0 != *p && ',' != *p && '}' != *p && !qx_quorlan::IsBlank(*p))
			{
				value.push_back(*p++);
			}
		}
		if(!key.empty())
		{
			map[key] = value;
		}
	}
}

int32_t LeadingDecimal(const std::string &text)
{
	size_t i = 0;
	while(i < text.size() && qx_quorlan::IsBlank(text[i]))
	{
		++i;
	}
	bool negative = false;
	if(i < text.size() && ('+' == text[i] || '-' == text[i]))
	{
		negative = ('-' == text[i]);
		++i;
	}
	int64_t value = 0;
	for(; i < text.size() && '0' <= text[i] && text[i] <= '9'; ++i)
	{
		// Capping at 2147483648 after each digit keeps the next step far inside 64 bits, however
		// long the text is. The cap is one above INT32_MAX so that a negated value can reach
		// INT32_MIN exactly; a positive one is cut to 2147483647 below.
		value = value * 10 + (text[i] - '0');
		if(value > static_cast<int64_t>(INT32_MAX) + 1)
		{
			value = static_cast<int64_t>(INT32_MAX) + 1;
		}
	}
	if(negative)
	{
		value = -value;
	}
	if(value > INT32_MAX)
	{
		value = INT32_MAX;
	}
	return static_cast<int32_t>(value);
}

std::string QuorlanSession::GetOptionText(const std::string &key, const std::string &def) const
{
	auto found = options.find(key);
	return (options.end() != found ? found->second : def);
}

int32_t QuorlanSession::GetOptionInt(const std::string &key, int32_t def) const
{
	auto found = options.find(key);
	// An empty text counts as not set here, while GetOptionText returns it as it is and
	// GetOptionBool reads it as false; those two use def only for a missing key.
	if(options.end() == found || found->second.empty())
	{
		return def;
	}
	return LeadingDecimal(found->second);
}

bool QuorlanSession::GetOptionBool(const std::string &key, bool def) const
{
	auto found = options.find(key);
	if(options.end() == found)
	{
		return def;
	}
	const std::string v = AsciiLower(found->second);
	return "1" == v || "true" == v || "on" == v || "yes" == v;
}

// The name is lowered before the comparison, so the table's entries must be lower case. A name
// that is not listed gives 14, the index of "mx", and the caller cannot tell the two apart.
uint32_t ModelIndexFromName(const std::string &name)
{
	static const struct
	{
		const char *name;
		uint32_t index;
	} table[] = {
	    {"model2", 4}, {"2f", 5}, {"20f", 6}, {"ux", 7}, {"cx", 8}, {"ug", 9}, {"hg", 10}, {"hr", 11},
	    {"ur", 12}, {"ma", 13}, {"mx", 14}, {"me", 15}, {"mf", 16}, {"fresh", 16}, {"hc", 17}, {"marty", 18},
	};
	const std::string lower = AsciiLower(name);
	for(const auto &row : table)
	{
		if(lower == row.name)
		{
			return row.index;
		}
	}
	return 14;
}

BootKeyCode BootDeviceFromName(const std::string &name)
{
	const std::string lower = AsciiLower(name);
	if("cd" == lower)
	{
		return BOOT_KEYCOMB_CD;
	}
	if("fdd0" == lower)
	{
		return BOOT_KEYCOMB_F0;
	}
	if("fdd1" == lower)
	{
		return BOOT_KEYCOMB_F1;
	}
	if("hdd0" == lower)
	{
		return BOOT_KEYCOMB_H0;
	}
	if("icm" == lower)
	{
		return BOOT_KEYCOMB_ICM;
	}
	return BOOT_KEYCOMB_NONE;
}

GamePortDeviceKind ParseGamePortDeviceKind(const std::string &name)
{
	const std::string lower = AsciiLower(name);
	if("none" == lower)
	{
		return GAMEPORT_NONE;
	}
	if("mouse" == lower)
	{
		return GAMEPORT_MOUSE;
	}
	if("gamepad_2btn" == lower)
	{
		return GAMEPORT_PAD_2BTN;
	}
	if("cyberstick" == lower)
	{
		return GAMEPORT_CYBERSTICK;
	}
	if("capcom_cpsf" == lower)
	{
		return GAMEPORT_CAPCOM_CPSF;
	}
	if("marty_pad" == lower)
	{
		return GAMEPORT_MARTY_PAD;
	}
	// Any other text, the empty one included, gives the six-button pad; only "none" gives
	// GAMEPORT_NONE.
	return GAMEPORT_PAD_6BTN;
}

double GetDisplayAspect(const QuorlanSession &s, int32_t width, int32_t height)
{
	const std::string mode = AsciiLower(s.GetOptionText("aspect_mode", "4:3"));
	if("stretch" == mode)
	{
		return 0.0;
	}
	// The picture's own ratio: 640 x 400 gives 1.6. A height below 1 gets 4:3 instead of a
	// division by zero.
	if("1:1" == mode)
	{
		return (height >= 1 ? static_cast<double>(width) / static_cast<double>(height) : 4.0 / 3.0);
	}
	return 4.0 / 3.0;
}

void QuorlanSession::Log(int32_t level, const std::string &message) const
{
	if(nullptr != link.log)
	{
		link.log(link.context, level, "quorlan", message.c_str());
	}
}

void QuorlanSession::SendEvent(const char *name, const std::string &json) const
{
	if(nullptr != link.event)
	{
		link.event(link.context, name, json.c_str());
	}
}

std::string QuorlanSession::MediaStateEventText(void) const
{
	return (nullptr != link.event ? MediaStateText() : std::string());
}

void QuorlanSession::SendMediaState(const std::string &json) const
{
	if(!json.empty())
	{
		SendEvent("emu_media_state", json);
	}
}

void QuorlanSession::ClearRing(void)
{
	// The old values stay in the ring's storage; only the positions and the fill go to 0. The
	// converter is reset with them because it keeps the last input frame and would blend the old
	// sound into the new.
	std::lock_guard<std::mutex> lock(ringMutex);
	ringRead = 0;
	ringWrite = 0;
	ringFill = 0;
	resampler.Reset(sampleRate);
	beepCarry.clear();
}
