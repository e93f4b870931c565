// Reading the headless host's command line.
#include "HeadlessArgs.h"

#include <cstdlib>
#include <cstring>

#include "devices/TownsKeyboardChars.h"

namespace headless
{
namespace
{
// The plug-in's FM Towns key number of the SHIFT key.
constexpr int32_t kShiftKey = 0x53;

// The frame number before the first ':' of text; rest is what follows it.
bool SplitFrame(const char *text, uint64_t &frame, std::string &rest)
{
	const char *colon = std::strchr(text, ':');
	if(nullptr == colon || colon == text)
	{
		return false;
	}
	const std::string number(text, colon);
	char *end = nullptr;
	const unsigned long long v = std::strtoull(number.c_str(), &end, 10);
	if(0 != *end || '-' == number[0])
	{
		return false;
	}
	frame = v;
	rest = colon + 1;
	return true;
}

// FRAME:TYPE:CODE:VALUE[:X:Y:AXIS], a HostInputEvent as the host sends it.
bool ParseInput(const char *text, Action &a)
{
	std::string rest;
	if(!SplitFrame(text, a.frame, rest))
	{
		return false;
	}
	std::vector<std::string> parts;
	size_t from = 0;
	for(;;)
	{
		const size_t colon = rest.find(':', from);
		parts.push_back(rest.substr(from, colon - from));
		if(std::string::npos == colon)
		{
			break;
		}
		from = colon + 1;
	}
	if(3 != parts.size() && 6 != parts.size())
	{
		return false;
	}
	long ints[3];
	for(int i = 0; i < 3; ++i)
	{
		char *end = nullptr;
		ints[i] = std::strtol(parts[i].c_str(), &end, 0);
		if(parts[i].empty() || 0 != *end)
		{
			return false;
		}
	}
	float floats[3] = {0, 0, 0};
	for(size_t i = 3; i < parts.size(); ++i)
	{
		char *end = nullptr;
		floats[i - 3] = std::strtof(parts[i].c_str(), &end);
		if(parts[i].empty() || 0 != *end)
		{
			return false;
		}
	}
	a.isInput = true;
	a.input = {static_cast<uint32_t>(ints[0]), static_cast<int32_t>(ints[1]), static_cast<int32_t>(ints[2]),
	           floats[0], floats[1], floats[2]};
	return true;
}

// Every printable ASCII character has a key on the machine's keyboard.
constexpr bool EveryPrintableHasAKey(void)
{
	for(int c = 0x20; c <= 0x7E; ++c)
	{
		if(0 == towns_keyboard::kCharTable[c].keyCode)
		{
			return false;
		}
	}
	return true;
}
static_assert(EveryPrintableHasAKey());

// The FM Towns key of a character on the machine's JIS layout and whether SHIFT goes with it;
// false for the characters --type does not take (outside 20h-7Eh, newline aside).
bool KeyOfChar(char c, int32_t &keyCode, bool &shift)
{
	const unsigned char u = static_cast<unsigned char>(c);
	if('\n' != c && (u < 0x20 || 0x7E < u))
	{
		return false;
	}
	const auto &key = towns_keyboard::kCharTable['\n' == c ? '\r' : u];
	keyCode = key.keyCode;
	shift = (0 != key.shift);
	return true;
}

// FRAME:TEXT: each character a press and a release of its key (with SHIFT around it where the
// layout asks for it), four frames apart, so that no key is down while the next goes down.
bool ParseType(const char *text, std::vector<Action> &out)
{
	uint64_t frame;
	std::string rest;
	if(!SplitFrame(text, frame, rest))
	{
		return false;
	}
	auto key = [&out](uint64_t at, int32_t keyCode, bool down) {
		Action a{};
		a.frame = at;
		a.townsKey = keyCode;
		a.keyDown = down;
		out.push_back(a);
	};
	for(const char c : rest)
	{
		int32_t keyCode;
		bool shift;
		if(!KeyOfChar(c, keyCode, shift))
		{
			std::fprintf(stderr, "--type cannot type the character 0x%02X\n", static_cast<unsigned char>(c));
			return false;
		}
		if(shift)
		{
			key(frame, kShiftKey, true);
		}
		key(frame, keyCode, true);
		key(frame + 2, keyCode, false);
		if(shift)
		{
			key(frame + 2, kShiftKey, false);
		}
		frame += 4;
	}
	return true;
}

// FRAME:BAY=PATH[:ro] as the mount command's BAY|PATH or BAY|ro|PATH.
bool ParseMount(const char *text, Action &a)
{
	std::string rest;
	if(!SplitFrame(text, a.frame, rest))
	{
		return false;
	}
	const size_t eq = rest.find('=');
	if(std::string::npos == eq || 0 == eq || eq + 1 == rest.size())
	{
		return false;
	}
	std::string path = rest.substr(eq + 1);
	const bool readOnly = path.size() > 3 && 0 == path.compare(path.size() - 3, 3, ":ro");
	if(readOnly)
	{
		path.resize(path.size() - 3);
	}
	a.command = "emu.media.mount";
	a.argument = rest.substr(0, eq) + (readOnly ? "|ro|" : "|") + path;
	return true;
}

bool ParseEject(const char *text, Action &a)
{
	std::string rest;
	if(!SplitFrame(text, a.frame, rest) || rest.empty())
	{
		return false;
	}
	a.command = "emu.media.eject";
	a.argument = rest;
	return true;
}

bool SplitPair(const char *text, std::pair<std::string, std::string> &out)
{
	const char *eq = std::strchr(text, '=');
	if(nullptr == eq || eq == text)
	{
		return false;
	}
	out = {std::string(text, eq), std::string(eq + 1)};
	return true;
}

} // namespace

void Usage(FILE *out)
{
	std::fprintf(out,
	    "usage: fmtowns-headless [--plugin LIB] [--system-dir DIR] [--content PATH] [--save-dir DIR]\n"
	    "                        [--option KEY=VALUE]... [--media BAY=PATH]... [--frames N] [--speed X]\n"
	    "                        [--png FILE] [--wav FILE] [--quiet] [--realtime]\n"
	    "                        [--input FRAME:TYPE:CODE:VALUE[:X:Y:AXIS]]... [--type FRAME:TEXT]...\n"
	    "                        [--mount FRAME:BAY=PATH[:ro]]... [--eject FRAME:BAY]...\n");
}

bool ParseArgs(int argc, char **argv, Args &a)
{
	for(int i = 1; i < argc; ++i)
	{
		const std::string opt = argv[i];
		if("--quiet" == opt)
		{
			a.quiet = true;
			continue;
		}
		if("--realtime" == opt)
		{
			a.realtime = true;
			continue;
		}
		if("--help" == opt)
		{
			a.help = true;
			return true;
		}
		if(i + 1 >= argc)
		{
			std::fprintf(stderr, "missing value for %s\n", opt.c_str());
			return false;
		}
		const char *value = argv[++i];
		char *end = nullptr;
		if("--plugin" == opt)
		{
			a.plugin = value;
		}
		else if("--system-dir" == opt)
		{
			a.systemDir = value;
		}
		else if("--content" == opt)
		{
			a.content = value;
		}
		else if("--save-dir" == opt)
		{
			a.saveDir = value;
		}
		else if("--png" == opt)
		{
			a.png = value;
		}
		else if("--wav" == opt)
		{
			a.wav = value;
		}
		else if("--option" == opt || "--media" == opt)
		{
			std::pair<std::string, std::string> kv;
			if(!SplitPair(value, kv))
			{
				std::fprintf(stderr, "%s wants KEY=VALUE, got \"%s\"\n", opt.c_str(), value);
				return false;
			}
			("--option" == opt ? a.options : a.media).push_back(kv);
		}
		else if("--input" == opt || "--type" == opt || "--mount" == opt || "--eject" == opt)
		{
			Action action{};
			bool ok;
			if("--type" == opt)
			{
				ok = ParseType(value, a.actions);
			}
			else
			{
				ok = ("--input" == opt ? ParseInput(value, action)
				                       : ("--mount" == opt ? ParseMount(value, action) : ParseEject(value, action)));
				if(ok)
				{
					a.actions.push_back(action);
				}
			}
			if(!ok)
			{
				std::fprintf(stderr, "bad %s \"%s\"\n", opt.c_str(), value);
				return false;
			}
		}
		else if("--frames" == opt)
		{
			a.frames = std::strtol(value, &end, 10);
			if(end == value || 0 != *end || a.frames < 0)
			{
				std::fprintf(stderr, "bad frame count \"%s\"\n", value);
				return false;
			}
		}
		else if("--speed" == opt)
		{
			a.speed = std::strtod(value, &end);
			if(end == value || 0 != *end || !(a.speed >= 0.1 && a.speed <= 8.0))
			{
				std::fprintf(stderr, "bad speed \"%s\" (0.1 to 8)\n", value);
				return false;
			}
			a.speedGiven = true;
		}
		else
		{
			std::fprintf(stderr, "unknown option %s\n", opt.c_str());
			return false;
		}
	}
	return true;
}

} // namespace headless
