// fmtowns-headless: loads the plug-in library with dlopen and drives it through its plug-in
// table only, the way a host application does; writes the last picture and all audio.
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/TownsKeyboardChars.h"
#include "foundation/util/DescriptorFloor.h"
#include "host/HostAbi.h"

namespace
{
// Something the host does at a given frame of the run: an input event, an FM Towns key going
// down or up (townsKey, a key number), or a string command.
struct Action
{
	uint64_t frame;
	bool isInput;
	HostInputEvent input;
	std::string command, argument;
	int32_t townsKey = 0;
	bool keyDown = false;
};

struct Args
{
	std::string plugin = QUORLAN_PLUGIN_PATH;
	std::string systemDir, content, saveDir, png, wav;
	std::vector<std::pair<std::string, std::string>> options, media;
	long frames = 600;
	double speed = 1.0;
	bool speedGiven = false;
	bool quiet = false;
	bool realtime = false;
	bool help = false;
	std::vector<Action> actions;
};

// Typed views of the table's slots.
struct Table
{
	PluginInstance *(*create)(const HostCreateConfig *, const HostCallbacks *);
	int32_t (*start)(PluginInstance *);
	int32_t (*run)(PluginInstance *, double);
	void (*stop)(PluginInstance *);
	void (*destroy)(PluginInstance *);
	int32_t (*videoFrame)(PluginInstance *, PluginVideoFrame *);
	void (*readAudio)(PluginInstance *, int16_t *, void *, int32_t);
	void (*getStatus)(PluginInstance *, PluginStatus *);
	int32_t (*statusJson)(PluginInstance *, char *, uint64_t);
	const char *(*lastError)(PluginInstance *);
	int32_t (*stringCommand)(PluginInstance *, const char *, const char *);
	int32_t (*numericCommand)(PluginInstance *, int32_t, int32_t);
	void (*inputEvent)(PluginInstance *, const HostInputEvent *);
};

template <typename T>
void TakeSlot(T &dst, const PluginTable *table, size_t offset)
{
	const auto index = (offset - offsetof(PluginTable, slots)) / sizeof(PluginSlot);
	dst = reinterpret_cast<T>(table->slots[index]);
}

bool gQuiet = false;

// The plug-in's numeric commands for an FM Towns key going down and up, and the SHIFT key.
constexpr int32_t kTownsKeyDown = 1008;
constexpr int32_t kTownsKeyUp = 1009;
constexpr int32_t kShiftKey = 0x53;

// The last level-3 line of the plug-in's own tag: a machine that stops by itself says why in one.
std::string gLastSevereLine;

// The beginnings of the plug-in's level-3 lines that tell of the guest's writes given up or
// refused, or of cmos.dat not saved: a run that logs one has lost the user's data, and fails.
constexpr const char *kLostWrites[] = {
    "Floppy image not written back at stop: ",       // at stop
    "Ejected at the second eject of ",               // a floppy's writes dropped at the second eject
    "Floppy image not written back at state load: ", // a disk in no bay, dropped by a state load
    "Memory card image not written back at stop: ",
    "SCSI hard disk write failed: ",
    "CMOS RAM not saved: ",
};
bool gWritesLost = false;

void OnLog(void *, int32_t level, const char *tag, const char *message)
{
	if(3 == level && nullptr != tag && 0 == std::strcmp(tag, "quorlan"))
	{
		gLastSevereLine = (nullptr != message ? message : "");
		for(const char *beginning : kLostWrites)
		{
			gWritesLost = gWritesLost || 0 == gLastSevereLine.rfind(beginning, 0);
		}
	}
	// --quiet keeps the warnings and the errors.
	if(!gQuiet || 2 <= level)
	{
		std::fprintf(stderr, "[log %d] %s: %s\n", level, tag ? tag : "", message ? message : "");
	}
}

void OnEvent(void *, const char *name, const char *json)
{
	if(!gQuiet)
	{
		std::fprintf(stderr, "[event] %s %s\n", name ? name : "", json ? json : "");
	}
}

std::string JsonString(const std::string &text)
{
	std::string out = "\"";
	for(unsigned char c : text)
	{
		switch(c)
		{
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			if(c < 32)
			{
				char buf[8];
				std::snprintf(buf, sizeof(buf), "\\u%04x", c);
				out += buf;
			}
			else
			{
				out.push_back(static_cast<char>(c));
			}
		}
	}
	return out + "\"";
}

std::string JsonObject(const std::vector<std::pair<std::string, std::string>> &members)
{
	std::string out = "{";
	for(size_t i = 0; i < members.size(); ++i)
	{
		if(0 != i)
		{
			out += ',';
		}
		out += JsonString(members[i].first);
		out += ':';
		out += JsonString(members[i].second);
	}
	return out + "}";
}

void Usage(FILE *out)
{
	std::fprintf(out,
	    "usage: fmtowns-headless [--plugin LIB] [--system-dir DIR] [--content PATH] [--save-dir DIR]\n"
	    "                        [--option KEY=VALUE]... [--media BAY=PATH]... [--frames N] [--speed X]\n"
	    "                        [--png FILE] [--wav FILE] [--quiet] [--realtime]\n"
	    "                        [--input FRAME:TYPE:CODE:VALUE[:X:Y:AXIS]]... [--type FRAME:TEXT]...\n"
	    "                        [--mount FRAME:BAY=PATH[:ro]]... [--eject FRAME:BAY]...\n");
}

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

uint64_t JsonNumber(const std::string &json, const char *key)
{
	const std::string pattern = std::string("\"") + key + "\":";
	const auto pos = json.find(pattern);
	if(std::string::npos == pos)
	{
		return 0;
	}
	return std::strtoull(json.c_str() + pos + pattern.size(), nullptr, 10);
}

std::string StatusJson(const Table &t, PluginInstance *inst)
{
	char buf[2048] = {};
	if(nullptr == t.statusJson || t.statusJson(inst, buf, sizeof(buf)) < 0)
	{
		return std::string();
	}
	return buf;
}

uint64_t FrameCounter(const Table &t, PluginInstance *inst)
{
	PluginStatus st{};
	t.getStatus(inst, &st);
	return st.frames;
}

// Whether a machine that is not paused runs no frame over `tries` run calls of a frame each.
bool MachineHasStopped(const Table &t, PluginInstance *inst, int tries)
{
	const uint64_t before = FrameCounter(t, inst);
	for(int i = 0; i < tries; ++i)
	{
		t.run(inst, 1.0 / 60.0);
		if(FrameCounter(t, inst) != before)
		{
			return false;
		}
	}
	PluginStatus st{};
	t.getStatus(inst, &st);
	return 0 == st.paused;
}

// fopen's "wb", on a descriptor that is none of the standard streams' numbers (one of them may
// be closed).
FILE *CreateFile(const std::string &path)
{
	const int fd = AboveStandardStreams(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
	FILE *fp = (fd < 0 ? nullptr : ::fdopen(fd, "wb"));
	if(nullptr == fp && 0 <= fd)
	{
		::close(fd);
	}
	return fp;
}

bool WritePng(const std::string &path, const PluginVideoFrame &f)
{
	FILE *fp = CreateFile(path);
	if(nullptr == fp)
	{
		return false;
	}
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = (nullptr != png ? png_create_info_struct(png) : nullptr);
	if(nullptr == info || setjmp(png_jmpbuf(png)))
	{
		png_destroy_write_struct(&png, &info);
		std::fclose(fp);
		return false;
	}
	png_init_io(png, fp);
	png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), 8,
	    PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for(int32_t y = 0; y < f.height; ++y)
	{
		png_write_row(png, const_cast<png_bytep>(f.pixels + static_cast<size_t>(y) * f.pitch));
	}
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return 0 == std::fclose(fp);
}

void PutLE(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
	for(int i = 0; i < bytes; ++i)
	{
		out.push_back(static_cast<uint8_t>(value >> (8 * i)));
	}
}

bool WriteWav(const std::string &path, const std::vector<int16_t> &samples, uint32_t rate)
{
	std::vector<uint8_t> bytes;
	const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
	bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
	PutLE(bytes, 36 + dataBytes, 4);
	bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
	PutLE(bytes, 16, 4);
	PutLE(bytes, 1, 2);
	PutLE(bytes, 2, 2);
	PutLE(bytes, rate, 4);
	PutLE(bytes, rate * 4, 4);
	PutLE(bytes, 4, 2);
	PutLE(bytes, 16, 2);
	bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
	PutLE(bytes, dataBytes, 4);
	for(int16_t s : samples)
	{
		PutLE(bytes, static_cast<uint16_t>(s), 2);
	}
	FILE *fp = CreateFile(path);
	if(nullptr == fp)
	{
		return false;
	}
	const bool ok = bytes.size() == std::fwrite(bytes.data(), 1, bytes.size(), fp);
	return 0 == std::fclose(fp) && ok;
}

} // namespace

int main(int argc, char **argv)
{
	// A standard output or error that is closed, or a pipe whose reader has gone, stops no run: a
	// print that fails is dropped, and the run goes on to its last frame.
	::signal(SIGPIPE, SIG_IGN);
	Args args;
	if(!ParseArgs(argc, argv, args))
	{
		Usage(stderr);
		return 2;
	}
	if(args.help)
	{
		Usage(stdout);
		return 0;
	}
	gQuiet = args.quiet;

	void *lib = dlopen(args.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
	if(nullptr == lib)
	{
		std::fprintf(stderr, "cannot load %s: %s\n", args.plugin.c_str(), dlerror());
		return 1;
	}
	auto entry = reinterpret_cast<const PluginTable *(*)(void)>(dlsym(lib, "qx_android_engine_plugin_v1"));
	const PluginTable *table = (nullptr != entry ? entry() : nullptr);
	if(nullptr == table || 2 != table->abiVersion)
	{
		std::fprintf(stderr, "%s has no usable plug-in table\n", args.plugin.c_str());
		return 1;
	}
	Table t{};
	TakeSlot(t.create, table, 0x30);
	TakeSlot(t.start, table, 0x38);
	TakeSlot(t.run, table, 0x40);
	TakeSlot(t.stop, table, 0x58);
	TakeSlot(t.destroy, table, 0x60);
	TakeSlot(t.videoFrame, table, 0x68);
	TakeSlot(t.readAudio, table, 0x88);
	TakeSlot(t.getStatus, table, 0xE0);
	TakeSlot(t.statusJson, table, 0xE8);
	TakeSlot(t.lastError, table, 0xF8);
	TakeSlot(t.stringCommand, table, 0x100);
	TakeSlot(t.numericCommand, table, 0xA8);
	TakeSlot(t.inputEvent, table, 0x90);

	std::string config = "{\"core_id\":\"quorlan_fmtowns\"";
	if(!args.systemDir.empty())
	{
		config += ",\"system_dir\":" + JsonString(args.systemDir);
	}
	config += ",\"options\":" + JsonObject(args.options);
	config += ",\"media\":" + JsonObject(args.media) + "}";

	HostCreateConfig cfg{};
	cfg.contentPath = (args.content.empty() ? nullptr : args.content.c_str());
	cfg.saveDir = (args.saveDir.empty() ? nullptr : args.saveDir.c_str());
	cfg.configJson = config.c_str();
	cfg.sampleRate = 44100;
	HostCallbacks callbacks{};
	callbacks.log = OnLog;
	callbacks.event = OnEvent;

	PluginInstance *inst = t.create(&cfg, &callbacks);
	if(nullptr == inst)
	{
		std::fprintf(stderr, "create failed\n");
		return 1;
	}
	if(0 != t.start(inst))
	{
		std::fprintf(stderr, "start failed: %s\n", t.lastError(inst));
		t.destroy(inst);
		return 1;
	}
	if(args.speedGiven)
	{
		t.stringCommand(inst, "emu.speed", std::to_string(args.speed).c_str());
	}

	const uint32_t rate = static_cast<uint32_t>(JsonNumber(StatusJson(t, inst), "sample_rate"));
	// The session makes exactly `rate` stereo frames per second of machine time; reading what is
	// due by then, rather than a rounded count per frame, keeps the file free of filler zeros.
	const uint64_t audioRate = (0 != rate ? rate : 44100);
	uint64_t audioRead = 0;
	std::vector<int16_t> audio;
	std::vector<int16_t> chunk;

	const auto wallStart = std::chrono::steady_clock::now();
	auto last = wallStart;
	uint64_t framesRun = FrameCounter(t, inst);
	audioRead = framesRun * audioRate / 60;
	const std::string errorAtStart = t.lastError(inst);
	// A stalled machine (aborted, or a speed too low to finish a frame) ends the run.
	const int stallLimit = static_cast<int>(std::ceil(1.0 / args.speed)) + 4;
	int stalled = 0;
	bool aborted = false;
	// Actions of one frame run in the order given; each runs once its frame has been reached.
	std::stable_sort(args.actions.begin(), args.actions.end(),
	    [](const Action &x, const Action &y) { return x.frame < y.frame; });
	size_t nextAction = 0;
	auto runDueActions = [&](uint64_t frame) {
		for(; nextAction < args.actions.size() && args.actions[nextAction].frame <= frame; ++nextAction)
		{
			const Action &a = args.actions[nextAction];
			if(a.isInput)
			{
				t.inputEvent(inst, &a.input);
			}
			else if(0 != a.townsKey)
			{
				t.numericCommand(inst, a.keyDown ? kTownsKeyDown : kTownsKeyUp, a.townsKey);
			}
			else
			{
				const int32_t r = t.stringCommand(inst, a.command.c_str(), a.argument.c_str());
				if(!gQuiet)
				{
					std::fprintf(stderr, "[command] frame %" PRIu64 " %s %s -> %d%s%s\n", frame, a.command.c_str(),
					    a.argument.c_str(), r, 0 != r ? ": " : "", 0 != r ? t.lastError(inst) : "");
				}
			}
		}
	};
	while(framesRun < static_cast<uint64_t>(args.frames))
	{
		runDueActions(framesRun);
		double dt = 1.0 / 60.0;
		if(args.realtime)
		{
			std::this_thread::sleep_until(last + std::chrono::microseconds(16667));
			const auto now = std::chrono::steady_clock::now();
			dt = std::chrono::duration<double>(now - last).count();
			last = now;
		}
		t.run(inst, dt);
		const uint64_t now = FrameCounter(t, inst);
		const uint64_t ran = now - framesRun;
		framesRun = now;
		if(0 != ran)
		{
			const uint64_t due = framesRun * audioRate / 60 - audioRead;
			audioRead += due;
			chunk.assign(static_cast<size_t>(due) * 2, 0);
			t.readAudio(inst, chunk.data(), nullptr, static_cast<int32_t>(due));
			if(!args.wav.empty())
			{
				audio.insert(audio.end(), chunk.begin(), chunk.end());
			}
			stalled = 0;
		}
		else if(++stalled > stallLimit)
		{
			// Not paused, yet no frame runs: the machine has stopped (aborted), a failed run.
			PluginStatus st{};
			t.getStatus(inst, &st);
			aborted = (0 == st.paused);
			const std::string err = t.lastError(inst);
			std::fprintf(stderr, "machine stopped running after %" PRIu64 " frames%s%s\n", framesRun,
			    err.empty() || err == errorAtStart ? "" : ": ", err == errorAtStart ? "" : err.c_str());
			break;
		}
	}
	const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
	const uint64_t instructions = JsonNumber(StatusJson(t, inst), "instructions");
	// A stop in the run's last frame leaves no call to stall; its log line is the sign, checked
	// once the picture and the sound are written, so that a machine still running ends as it was.
	const bool stopSuspected = !aborted && !gLastSevereLine.empty() && gLastSevereLine == t.lastError(inst);

	int status = (aborted ? 1 : 0);
	if(!args.png.empty())
	{
		PluginVideoFrame frame{};
		if(0 != t.videoFrame(inst, &frame) || nullptr == frame.pixels)
		{
			std::fprintf(stderr, "note: no picture available, %s not written\n", args.png.c_str());
		}
		else if(!WritePng(args.png, frame))
		{
			std::fprintf(stderr, "cannot write %s\n", args.png.c_str());
			status = 1;
		}
	}
	if(!args.wav.empty() && !WriteWav(args.wav, audio, 0 != rate ? rate : 44100))
	{
		std::fprintf(stderr, "cannot write %s\n", args.wav.c_str());
		status = 1;
	}

	if(stopSuspected && MachineHasStopped(t, inst, stallLimit))
	{
		std::fprintf(stderr, "machine stopped running after %" PRIu64 " frames: %s\n", framesRun, t.lastError(inst));
		status = 1;
	}

	// The stop writes the floppies and cmos.dat back; its lines count too.
	t.stop(inst);
	t.destroy(inst);
	if(gWritesLost)
	{
		status = 1;
	}

	const double vmSeconds = static_cast<double>(framesRun) * 0.016666666;
	const double wall = (wallSeconds > 0.0 ? wallSeconds : 1e-9);
	std::fprintf(stderr,
	    "frames %" PRIu64 ", instructions %" PRIu64 ", vm %.3f s, wall %.3f s, speed %.2fx, %.0f instructions/s\n",
	    framesRun, instructions, vmSeconds, wallSeconds, vmSeconds / wall, static_cast<double>(instructions) / wall);
	dlclose(lib);
	return status;
}
