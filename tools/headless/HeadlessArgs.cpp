// Reading the headless host's command line.
#include "HeadlessArgs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "devices/TownsKeyboardChars.h"

namespace headless
{
namespace
{
// The plug-in's FM Towns key number of the SHIFT key.
constexpr int32_t kShiftKey = 0x53;

// The bays the plug-in has.
constexpr const char *kBays[] = {"cd0", "fdd0", "fdd1", "hdd0"};

// Whether bay is one of the plug-in's; why says otherwise.
bool KnownBay(const std::string &bay, std::string &why)
{
	for(const char *known : kBays)
	{
		if(bay == known)
		{
			return true;
		}
	}
	why = "no bay \"" + bay + "\" (the bays are cd0, fdd0, fdd1, hdd0)";
	return false;
}

// A whole decimal number without a sign, within max.
bool ReadCount(const std::string &text, unsigned long long max, unsigned long long &out, std::string &why)
{
	char *end = nullptr;
	errno = 0;
	const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
	if(text.empty() || 0 != *end || !std::isdigit(static_cast<unsigned char>(text[0])))
	{
		why = "\"" + text + "\" is not a number";
		return false;
	}
	if(ERANGE == errno || v > max)
	{
		why = text + " does not fit (at most " + std::to_string(max) + ")";
		return false;
	}
	out = v;
	return true;
}

// The frame number before the first ':' of text; rest is what follows it.
bool SplitFrame(const char *text, uint64_t &frame, std::string &rest, std::string &why)
{
	const char *colon = std::strchr(text, ':');
	if(nullptr == colon)
	{
		why = "no FRAME: before it";
		return false;
	}
	unsigned long long v = 0;
	if(!ReadCount(std::string(text, colon), std::numeric_limits<uint64_t>::max(), v, why))
	{
		return false;
	}
	frame = v;
	rest = colon + 1;
	return true;
}

// FRAME:TYPE:CODE:VALUE[:X:Y:AXIS], a HostInputEvent as the host sends it.
bool ParseInput(const char *text, Action &a, std::string &why)
{
	std::string rest;
	if(!SplitFrame(text, a.frame, rest, why))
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
		why = "wants TYPE:CODE:VALUE or TYPE:CODE:VALUE:X:Y:AXIS after the frame";
		return false;
	}
	// TYPE is unsigned, CODE and VALUE signed, each 32 bits wide.
	const long long lowest[3] = {0, INT32_MIN, INT32_MIN};
	const long long highest[3] = {UINT32_MAX, INT32_MAX, INT32_MAX};
	long long ints[3];
	for(int i = 0; i < 3; ++i)
	{
		char *end = nullptr;
		errno = 0;
		ints[i] = std::strtoll(parts[i].c_str(), &end, 0);
		if(parts[i].empty() || 0 != *end)
		{
			why = "\"" + parts[i] + "\" is not a number";
			return false;
		}
		if(ERANGE == errno || ints[i] < lowest[i] || highest[i] < ints[i])
		{
			why = parts[i] + " does not fit (" + std::to_string(lowest[i]) + " to " + std::to_string(highest[i]) + ")";
			return false;
		}
	}
	float floats[3] = {0, 0, 0};
	for(size_t i = 3; i < parts.size(); ++i)
	{
		char *end = nullptr;
		errno = 0;
		floats[i - 3] = std::strtof(parts[i].c_str(), &end);
		if(parts[i].empty() || 0 != *end)
		{
			why = "\"" + parts[i] + "\" is not a number";
			return false;
		}
		if(ERANGE == errno && !std::isnormal(floats[i - 3]) && 0.0f != floats[i - 3])
		{
			why = parts[i] + " does not fit a float";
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
bool ParseType(const char *text, std::vector<Action> &out, std::string &why)
{
	uint64_t frame;
	std::string rest;
	if(!SplitFrame(text, frame, rest, why))
	{
		return false;
	}
	if((std::numeric_limits<uint64_t>::max() - frame) / 4 <= rest.size())
	{
		why = "its last key's frame does not fit";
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
			char buf[64];
			std::snprintf(buf, sizeof(buf), "cannot type the character 0x%02X", static_cast<unsigned char>(c));
			why = buf;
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
bool ParseMount(const char *text, Action &a, std::string &why)
{
	std::string rest;
	if(!SplitFrame(text, a.frame, rest, why))
	{
		return false;
	}
	const size_t eq = rest.find('=');
	if(std::string::npos == eq || 0 == eq || eq + 1 == rest.size())
	{
		why = "wants BAY=PATH after the frame";
		return false;
	}
	const std::string bay = rest.substr(0, eq);
	std::string path = rest.substr(eq + 1);
	const bool readOnly = path.size() > 3 && 0 == path.compare(path.size() - 3, 3, ":ro");
	if(readOnly)
	{
		path.resize(path.size() - 3);
	}
	if(!KnownBay(bay, why))
	{
		return false;
	}
	a.command = "emu.media.mount";
	a.argument = bay + (readOnly ? "|ro|" : "|") + path;
	a.path = path;
	return true;
}

bool ParseEject(const char *text, Action &a, std::string &why)
{
	std::string rest;
	if(!SplitFrame(text, a.frame, rest, why) || !KnownBay(rest, why))
	{
		return false;
	}
	a.command = "emu.media.eject";
	a.argument = rest;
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

namespace
{
// The options that take a value.
constexpr const char *kValued[] = {"--plugin", "--system-dir", "--content", "--save-dir", "--png", "--wav", "--option",
                                   "--media", "--frames", "--speed", "--input", "--type", "--mount", "--eject"};

bool OneOf(const std::string &opt, std::initializer_list<const char *> names)
{
	return std::any_of(names.begin(), names.end(), [&opt](const char *name) { return opt == name; });
}

// --input, --type, --mount or --eject: its actions join a.actions, and the run must reach the last.
bool ParseScheduled(const std::string &opt, const char *value, Args &a, std::string &why)
{
	const size_t first = a.actions.size();
	bool ok;
	if("--type" == opt)
	{
		ok = ParseType(value, a.actions, why);
	}
	else
	{
		Action action{};
		ok = ("--input" == opt ? ParseInput(value, action, why)
		                       : ("--mount" == opt ? ParseMount(value, action, why) : ParseEject(value, action, why)));
		if(ok)
		{
			a.actions.push_back(action);
		}
	}
	if(ok && first != a.actions.size())
	{
		uint64_t last = 0;
		for(size_t i = first; i < a.actions.size(); ++i)
		{
			last = std::max(last, a.actions[i].frame);
		}
		a.scheduled.push_back({opt, value, last});
	}
	return ok;
}

bool ParseValued(const std::string &opt, const char *value, Args &a, std::string &why)
{
	if("--plugin" == opt || "--system-dir" == opt || "--content" == opt || "--save-dir" == opt || "--png" == opt ||
	   "--wav" == opt)
	{
		std::string &field = ("--plugin" == opt       ? a.plugin
		                      : "--system-dir" == opt ? a.systemDir
		                      : "--content" == opt    ? a.content
		                      : "--save-dir" == opt   ? a.saveDir
		                      : "--png" == opt        ? a.png
		                                              : a.wav);
		field = value;
		return true;
	}
	if("--option" == opt || "--media" == opt)
	{
		const char *eq = std::strchr(value, '=');
		if(nullptr == eq || eq == value)
		{
			why = "wants KEY=VALUE";
			return false;
		}
		const std::pair<std::string, std::string> kv(std::string(value, eq), std::string(eq + 1));
		if("--media" == opt && !KnownBay(kv.first, why))
		{
			return false;
		}
		("--option" == opt ? a.options : a.media).push_back(kv);
		return true;
	}
	if("--frames" == opt)
	{
		unsigned long long frames = 0;
		if(!ReadCount(value, static_cast<unsigned long long>(std::numeric_limits<long>::max()), frames, why))
		{
			return false;
		}
		a.frames = static_cast<long>(frames);
		return true;
	}
	if("--speed" == opt)
	{
		char *end = nullptr;
		a.speed = std::strtod(value, &end);
		if(end == value || 0 != *end || !(a.speed >= 0.1 && a.speed <= 8.0))
		{
			why = "0.1 to 8";
			return false;
		}
		a.speedGiven = true;
		return true;
	}
	return ParseScheduled(opt, value, a, why);
}

// Every action falls within the frames the run runs: one past them would be skipped without a word.
bool EveryActionIsReached(const Args &a)
{
	for(const auto &s : a.scheduled)
	{
		if(static_cast<uint64_t>(a.frames) <= s.lastFrame)
		{
			std::fprintf(stderr, "%s \"%s\": %sframe %" PRIu64 ", past the end of the run (--frames %ld)\n", s.option.c_str(),
			    s.value.c_str(), "--type" == s.option ? "its last key goes up at " : "", s.lastFrame, a.frames);
			return false;
		}
	}
	return true;
}

// A folder: by device and inode where it exists, else by its path made absolute (the plug-in makes
// --save-dir at start, before an output is opened).
struct Folder
{
	bool exists = false;
	dev_t dev = 0;
	ino_t ino = 0;
	std::string path;

	bool operator==(const Folder &o) const
	{
		return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : path == o.path);
	}
};

Folder FolderAt(const std::filesystem::path &dir)
{
	Folder folder;
	struct stat st;
	if(0 == ::stat(dir.c_str(), &st))
	{
		folder.exists = true;
		folder.dev = st.st_dev;
		folder.ino = st.st_ino;
		return folder;
	}
	std::error_code ec;
	folder.path = std::filesystem::absolute(dir, ec).lexically_normal().string();
	while(1 < folder.path.size() && '/' == folder.path.back())
	{
		folder.path.pop_back();
	}
	return folder;
}

// Where a name leads: the file itself where the name is taken, and always the folder and the last
// component (all a name not yet taken has).
struct Place
{
	bool taken = false, regular = false;
	dev_t dev = 0;
	ino_t ino = 0;
	Folder folder;
	std::string name;
};

Place PlaceOf(const std::string &path)
{
	const std::filesystem::path p(path);
	Place place;
	place.folder = FolderAt(p.has_parent_path() ? p.parent_path() : std::filesystem::path("."));
	place.name = p.filename().string();
	struct stat st;
	if(0 == ::stat(path.c_str(), &st))
	{
		place.taken = true;
		place.regular = S_ISREG(st.st_mode);
		place.dev = st.st_dev;
		place.ino = st.st_ino;
	}
	return place;
}

// A file the run reads or writes besides an output, and how a refusal names it.
struct Claim
{
	std::string what;
	Place place;
	bool anyCase = false; // its name in any letter case is the same file to the plug-in
};

bool SameName(const std::string &x, const std::string &y, bool anyCase)
{
	return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [anyCase](char a, char b) {
		       return anyCase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)) : a == b;
	       });
}

// The same file by any name where both are taken, or the same name in the same folder.
bool Lands(const Place &output, const Claim &claim)
{
	const Place &c = claim.place;
	return (output.taken && c.taken && output.dev == c.dev && output.ino == c.ino) ||
	       (output.folder == c.folder && SameName(output.name, c.name, claim.anyCase));
}

// What the plug-in reads from the system folder at start, each name in any letter case.
constexpr const char *kSystemFiles[] = {"FMT_ALL.ROM", "FMT_SYS.ROM", "FMT_DOS.ROM", "FMT_FNT.ROM", "FMT_F20.ROM",
                                        "FMT_DIC.ROM", "MYTOWNS.ROM", "MAR_EX0.ROM", "MAR_EX1.ROM", "MAR_EX2.ROM",
                                        "MAR_EX3.ROM", "CMOS.DAT"};

// The system folder's files by the names they have there (another name may link to one), then each
// name the plug-in reads, taken or not.
void ClaimSystemFiles(const std::string &dir, std::vector<Claim> &claims)
{
	const std::string where = " in --system-dir (" + dir + "), which the machine reads at start";
	std::error_code ec;
	for(std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
	{
		const std::string name = it->path().filename().string();
		for(const char *read : kSystemFiles)
		{
			if(SameName(name, read, true))
			{
				claims.push_back({read + where, PlaceOf(it->path().string()), true});
			}
		}
	}
	for(const char *read : kSystemFiles)
	{
		claims.push_back({read + where, PlaceOf((std::filesystem::path(dir) / read).string()), true});
	}
}

// The files an output must not land on: the bays' files, the machine's own files (what start reads
// from the system folder, the save folder's cmos.dat that stop writes, after the outputs).
std::vector<Claim> ClaimedFiles(const Args &a)
{
	std::vector<std::pair<std::string, std::string>> held = a.media;
	for(const Action &action : a.actions)
	{
		if(!action.path.empty())
		{
			held.emplace_back(action.argument.substr(0, action.argument.find('|')), action.path);
		}
	}
	if(!a.content.empty())
	{
		held.emplace_back("--content", a.content);
	}
	std::vector<Claim> claims;
	for(const auto &[bay, path] : held)
	{
		if(!path.empty())
		{
			claims.push_back({"the file in " + bay + " (" + path + "), which it would write over", PlaceOf(path)});
		}
	}
	if(!a.systemDir.empty())
	{
		ClaimSystemFiles(a.systemDir, claims);
	}
	if(!a.saveDir.empty())
	{
		const std::string cmos = (std::filesystem::path(a.saveDir) / "cmos.dat").string();
		claims.push_back({"cmos.dat in --save-dir (" + a.saveDir + "), which the machine writes at stop", PlaceOf(cmos)});
	}
	return claims;
}

// --png and --wav land neither on each other nor on a file the run reads or writes (the same file by
// any name, or the same name not yet taken). Devices and the like are no such file: both outputs
// may be /dev/null.
bool NoOutputLandsOnAnotherFile(const Args &a)
{
	std::vector<Claim> claims = ClaimedFiles(a);
	for(const auto &[option, path] : {std::make_pair("--png", &a.png), std::make_pair("--wav", &a.wav)})
	{
		if(path->empty())
		{
			continue;
		}
		const Place output = PlaceOf(*path);
		if(output.taken && !output.regular)
		{
			continue;
		}
		for(const Claim &claim : claims)
		{
			if(Lands(output, claim))
			{
				std::fprintf(stderr, "bad %s \"%s\": it is %s\n", option, path->c_str(), claim.what.c_str());
				return false;
			}
		}
		claims.push_back({std::string("the file ") + option + " names (" + *path +
		                      "): the picture and the sound would write over each other",
		    output});
	}
	return true;
}
} // namespace

bool ParseArgs(int argc, char **argv, Args &a)
{
	for(int i = 1; i < argc; ++i)
	{
		const std::string opt = argv[i];
		if(OneOf(opt, {"--quiet", "--realtime"}))
		{
			("--quiet" == opt ? a.quiet : a.realtime) = true;
			continue;
		}
		if("--help" == opt)
		{
			a.help = true;
			return true;
		}
		if(std::none_of(std::begin(kValued), std::end(kValued), [&opt](const char *name) { return opt == name; }))
		{
			std::fprintf(stderr, "unknown option %s\n", opt.c_str());
			return false;
		}
		if(i + 1 >= argc)
		{
			std::fprintf(stderr, "missing value for %s\n", opt.c_str());
			return false;
		}
		const char *value = argv[++i];
		std::string why;
		if(!ParseValued(opt, value, a, why))
		{
			std::fprintf(stderr, "bad %s \"%s\": %s\n", opt.c_str(), value, why.c_str());
			return false;
		}
	}
	return EveryActionIsReached(a) && NoOutputLandsOnAnotherFile(a);
}

} // namespace headless
