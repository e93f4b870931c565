// fmtowns-headless: loads the plug-in library with dlopen and drives it through its plug-in
// table only, the way a host application does; writes the last picture and all audio.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessArgs.h"
#include "HeadlessFiles.h"
#include "host/HostAbi.h"

namespace
{
using headless::Action;
using headless::Args;
using headless::ParseArgs;
using headless::Usage;
using headless::WaveFile;
using headless::WritePng;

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

// The plug-in's numeric commands for an FM Towns key going down and up.
constexpr int32_t kTownsKeyDown = 1008;
constexpr int32_t kTownsKeyUp = 1009;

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

// The plug-in's line for the guest's text that standard output did not take, and the reasons that
// lose nothing a script asked for: a stream the caller closed, a reader that has gone.
constexpr const char kOutputNotWritten[] = "Standard output not written: ";
constexpr const char *kOutputLeftByTheCaller[] = {"Bad file descriptor", "Broken pipe"};
bool gOutputLost = false;

// Whether message tells of the guest's text lost on a standard output still meant to be written
// (a full volume, an I/O error).
bool TellsOfOutputLost(const std::string &message)
{
	if(0 != message.rfind(kOutputNotWritten, 0))
	{
		return false;
	}
	const std::string reason = message.substr(sizeof(kOutputNotWritten) - 1);
	return std::none_of(std::begin(kOutputLeftByTheCaller), std::end(kOutputLeftByTheCaller),
	    [&reason](const char *left) { return 0 == reason.rfind(left, 0); });
}

void OnLog(void *, int32_t level, const char *tag, const char *message)
{
	const bool plugins = (nullptr != tag && 0 == std::strcmp(tag, "quorlan"));
	const std::string text = (nullptr != message ? message : "");
	if(3 == level && plugins)
	{
		gLastSevereLine = text;
		for(const char *beginning : kLostWrites)
		{
			gWritesLost = gWritesLost || 0 == gLastSevereLine.rfind(beginning, 0);
		}
	}
	gOutputLost = gOutputLost || (plugins && TellsOfOutputLost(text));
	// --quiet keeps the warnings and the errors.
	if(!gQuiet || 2 <= level)
	{
		std::fprintf(stderr, "[log %d] %s: %s\n", level, tag ? tag : "", message ? message : "");
	}
}

// The plug-in's options schema, sent as an event when the host asks for it.
constexpr int32_t kSendOptionsSchema = 1012;
std::string gOptionsSchema;

void OnEvent(void *, const char *name, const char *json)
{
	// The host asks for the schema itself, to read it, not to show it.
	if(nullptr != name && 0 == std::strcmp(name, "emu_options_schema"))
	{
		gOptionsSchema = (nullptr != json ? json : "");
		return;
	}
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

// The plug-in's table, from the library at path; false, with a line on standard error, when
// there is none that this host can use.
bool LoadPlugin(const std::string &path, void *&lib, Table &t)
{
	lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if(nullptr == lib)
	{
		std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
		return false;
	}
	auto entry = reinterpret_cast<const PluginTable *(*)(void)>(dlsym(lib, "qx_android_engine_plugin_v1"));
	const PluginTable *table = (nullptr != entry ? entry() : nullptr);
	if(nullptr == table || 2 != table->abiVersion)
	{
		std::fprintf(stderr, "%s has no usable plug-in table\n", path.c_str());
		return false;
	}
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
	return true;
}

std::string ConfigJson(const Args &args)
{
	std::string config = "{\"core_id\":\"quorlan_fmtowns\"";
	if(!args.systemDir.empty())
	{
		config += ",\"system_dir\":" + JsonString(args.systemDir);
	}
	config += ",\"options\":" + JsonObject(args.options);
	config += ",\"media\":" + JsonObject(args.media) + "}";
	return config;
}

PluginInstance *CreateSession(const Table &t, const Args &args)
{
	const std::string config = ConfigJson(args);
	HostCreateConfig cfg{};
	cfg.contentPath = (args.content.empty() ? nullptr : args.content.c_str());
	cfg.saveDir = (args.saveDir.empty() ? nullptr : args.saveDir.c_str());
	cfg.configJson = config.c_str();
	cfg.sampleRate = 44100;
	HostCallbacks callbacks{};
	callbacks.log = OnLog;
	callbacks.event = OnEvent;
	return t.create(&cfg, &callbacks);
}

// The signal (SIGINT, SIGTERM, SIGHUP) that asked the run to end; 0 while none has.  Atomic
// rather than volatile: a signal sent to the process may be handled on any of its threads.
std::atomic<int> gEndSignal{0};
// When the first came (CLOCK_MONOTONIC, nanoseconds), stored before the signal itself.
std::atomic<int64_t> gEndSignalAt{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "read and written in a signal handler");

// Signals within this long of the first are the same request: a terminal sends Ctrl-C to the
// whole job, and timeout passes each signal to its child and then to the child's group, so one
// request often arrives twice.
constexpr int64_t kSameRequestNs = 1000000000;

int64_t MonotonicNs(void)
{
	// clock_gettime is async-signal-safe.
	struct timespec now;
	::clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void OnEndSignal(int sig)
{
	const int64_t now = MonotonicNs();
	if(0 == gEndSignal.load())
	{
		gEndSignalAt.store(now);
		int none = 0;
		if(gEndSignal.compare_exchange_strong(none, sig))
		{
			return;
		}
	}
	if(now - gEndSignalAt.load() < kSameRequestNs)
	{
		return;
	}
	// A later one ends the host at once: the signal, blocked while this runs, is taken with its
	// default action as the handler returns.
	::signal(sig, SIG_DFL);
	::raise(sig);
}

// An interrupted run ends after the frame being run, so that the floppies are written back, the
// hard disk flushed and the picture and sound written, as at the run's end.  A signal ignored
// when the host starts stays ignored, as `nohup` or a shell's background job asked: the run is
// meant to outlive the terminal, or to be spared its Ctrl-C.
void CatchEndSignals(void)
{
	struct sigaction action = {};
	action.sa_handler = OnEndSignal;
	sigemptyset(&action.sa_mask);
	for(const int sig : {SIGINT, SIGTERM, SIGHUP})
	{
		sigaddset(&action.sa_mask, sig);
	}
	action.sa_flags = SA_RESTART;
	for(const int sig : {SIGINT, SIGTERM, SIGHUP})
	{
		struct sigaction was = {};
		if(0 == ::sigaction(sig, nullptr, &was) && SIG_IGN == was.sa_handler)
		{
			continue;
		}
		::sigaction(sig, &action, nullptr);
	}
}

// Ends the host as killed by the signal that ended the run, as a calling shell expects (130 for
// SIGINT, 143 for SIGTERM, 129 for SIGHUP), so that a loop around it stops.
void EndAsSignalled(void)
{
	const int sig = gEndSignal;
	if(0 == sig)
	{
		return;
	}
	::signal(sig, SIG_DFL);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	::sigprocmask(SIG_UNBLOCK, &set, nullptr);
	::raise(sig);
}

// The keys of the plug-in's option list, read from its schema; empty when it sends none.
std::vector<std::string> OptionKeys(const Table &t, PluginInstance *inst)
{
	gOptionsSchema.clear();
	t.numericCommand(inst, kSendOptionsSchema, 0);
	std::vector<std::string> keys;
	const std::string pattern = "{\"key\":\"";
	for(size_t at = gOptionsSchema.find(pattern); std::string::npos != at; at = gOptionsSchema.find(pattern, at))
	{
		at += pattern.size();
		const size_t end = gOptionsSchema.find('"', at);
		if(std::string::npos == end)
		{
			break;
		}
		keys.push_back(gOptionsSchema.substr(at, end - at));
	}
	return keys;
}

// Every --option key is one the plug-in has: it reads no other, so a mistyped key would change
// nothing without a word. The values are the plug-in's to read.
bool EveryOptionIsKnown(const Table &t, PluginInstance *inst, const Args &args)
{
	const std::vector<std::string> keys = OptionKeys(t, inst);
	if(keys.empty())
	{
		return true;
	}
	for(const auto &option : args.options)
	{
		if(keys.end() == std::find(keys.begin(), keys.end(), option.first))
		{
			std::fprintf(stderr, "bad --option \"%s=%s\": the plug-in has no option \"%s\"\n", option.first.c_str(),
			    option.second.c_str(), option.first.c_str());
			return false;
		}
	}
	return true;
}

// The most sound data --wav takes: the format's limit, or less where a test sets the hidden
// variable QUORLAN_HEADLESS_WAV_LIMIT (bytes), so that reaching it needs no 4 GiB file.
uint64_t WaveDataLimit(void)
{
	const char *text = std::getenv("QUORLAN_HEADLESS_WAV_LIMIT");
	char *end = nullptr;
	const unsigned long long limit = (nullptr != text ? std::strtoull(text, &end, 10) : 0);
	return (nullptr != text && end != text && 0 == *end ? limit : WaveFile::kFormatLimit);
}

// A machine frame in machine time, and the most wall time the session counts of one run call.
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kMostCatchUp = 0.1;
// A step's share of a frame short of one, for the session's rounding; a call in a million then
// runs no frame.
constexpr double kStepMargin = 1.0e-6;
// The machine time given with no frame run that tells a stopped machine: one is due within a
// frame's.
constexpr double kStallTime = 2.0 * kFrameSeconds;

// One started session driven frame by frame to the end of the run.
class HeadlessRun
{
public:
	HeadlessRun(const Table &table, PluginInstance *instance, Args &arguments)
	    : t(table), inst(instance), args(arguments), wave(WaveDataLimit())
	{
	}

	// Runs the frames; then writes the picture and the sound, stops the session and prints the
	// summary. The exit status.
	int Run(void)
	{
		Begin();
		RunFrames();
		wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
		instructions = JsonNumber(StatusJson(t, inst), "instructions");
		// A stop in the run's last frame leaves no call to stall; its log line is the sign, checked
		// once the picture and the sound are written, so that a machine still running ends as it was.
		const bool stopSuspected = !aborted && !gLastSevereLine.empty() && gLastSevereLine == t.lastError(inst);
		WriteOutputs();
		int status = (aborted || mediaCommandFailed || outputFailed ? 1 : 0);
		if(stopSuspected && MachineHasStopped())
		{
			std::fprintf(stderr, "machine stopped running after %" PRIu64 " frames: %s\n", framesRun, t.lastError(inst));
			status = 1;
		}
		// The stop writes the floppies and cmos.dat back; its lines count too.
		t.stop(inst);
		t.destroy(inst);
		if(gWritesLost || gOutputLost)
		{
			status = 1;
		}
		PrintSummary();
		return status;
	}

private:
	void Begin(void)
	{
		SetSpeed();
		rate = static_cast<uint32_t>(JsonNumber(StatusJson(t, inst), "sample_rate"));
		rate = (0 != rate ? rate : 44100);
		wallStart = std::chrono::steady_clock::now();
		lastTick = wallStart;
		framesRun = FrameCounter(t, inst);
		audioRead = framesRun * rate / 60;
		errorAtStart = t.lastError(inst);
		if(!args.wav.empty())
		{
			CannotWrite(args.wav, wave.Create(args.wav, rate));
		}
		// Actions of one frame run in the order given; each runs once its frame has been reached.
		std::stable_sort(args.actions.begin(), args.actions.end(),
		    [](const Action &x, const Action &y) { return x.frame < y.frame; });
	}

	void RunDueActions(void)
	{
		for(; nextAction < args.actions.size() && args.actions[nextAction].frame <= framesRun; ++nextAction)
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
				RunMediaCommand(a);
			}
		}
	}

	// A media command that fails is told whatever --quiet says, and fails the run: the disk the
	// script meant to be in is not.
	void RunMediaCommand(const Action &a)
	{
		const std::string errorBefore = t.lastError(inst);
		const int32_t r = t.stringCommand(inst, a.command.c_str(), a.argument.c_str());
		if(0 == r)
		{
			if(!gQuiet)
			{
				std::fprintf(stderr, "[command] frame %" PRIu64 " %s %s -> 0\n", framesRun, a.command.c_str(), a.argument.c_str());
			}
			return;
		}
		mediaCommandFailed = true;
		const std::string error = t.lastError(inst);
		const std::string reason = (!error.empty() && error != errorBefore ? error : HostReason(a, error));
		std::fprintf(stderr, "[command] frame %" PRIu64 " %s %s -> %d: %s\n", framesRun, a.command.c_str(),
		    a.argument.c_str(), r, reason.c_str());
	}

	// Why a media command failed where the plug-in's last error is none or may be an earlier call's.
	static std::string HostReason(const Action &a, const std::string &lastError)
	{
		struct stat st;
		if(!a.path.empty() && 0 != ::stat(a.path.c_str(), &st))
		{
			return "cannot read " + a.path + ": " + std::strerror(errno);
		}
		if(!lastError.empty())
		{
			return "refused (the plug-in's last error, perhaps of an earlier call: " + lastError + ")";
		}
		return "refused, and the plug-in gave no reason";
	}

	// Gives the session the speed factor asked for, and takes the run call's time step from the
	// factor as the session holds it: a float read from the text sent, which the host reads alike.
	void SetSpeed(void)
	{
		float held = 1.0f;
		if(args.speedGiven)
		{
			char text[32];
			std::snprintf(text, sizeof(text), "%.17g", args.speed);
			t.stringCommand(inst, "emu.speed", text);
			held = std::strtof(text, nullptr);
		}
		speed = static_cast<double>(held);
		step = std::min(kFrameSeconds / speed * (1.0 - kStepMargin), kMostCatchUp);
	}

	// The time the next run call is given: a step, or in real time what has passed, a step at most.
	// The session runs a frame for each 1/60 s of speed times the time it is given, up to four in a
	// call; a step is less than one frame's time, so that a call runs one frame or none and the run
	// never passes an action's frame or its last frame. Frames due run back to back, a call each.
	double NextTimeStep(void)
	{
		if(!args.realtime)
		{
			return step;
		}
		if(owed <= 0.0)
		{
			std::this_thread::sleep_until(lastTick + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
			                                             std::chrono::duration<double>(step)));
		}
		// After a hold-up the run catches up as the session itself would, at most kMostCatchUp of
		// wall time; the rest is dropped.
		const auto now = std::chrono::steady_clock::now();
		owed = std::min(owed + std::chrono::duration<double>(now - lastTick).count(), kMostCatchUp);
		lastTick = now;
		const double dt = std::min(owed, step);
		owed -= dt;
		return dt;
	}

	// Whether the machine, not paused, runs no frame once given a stall's time; a machine still
	// running runs one, which the run's count leaves out.
	bool MachineHasStopped(void)
	{
		const uint64_t before = FrameCounter(t, inst);
		for(double given = 0.0; given < kStallTime; given += speed * step)
		{
			t.run(inst, step);
			if(FrameCounter(t, inst) != before)
			{
				return false;
			}
		}
		PluginStatus st{};
		t.getStatus(inst, &st);
		return 0 == st.paused;
	}

	// The session makes exactly `rate` stereo frames per second of machine time; reading what is
	// due by then, rather than a rounded count per frame, keeps the file free of filler zeros.
	void ReadDueAudio(void)
	{
		const uint64_t due = framesRun * rate / 60 - audioRead;
		audioRead += due;
		chunk.assign(static_cast<size_t>(due) * 2, 0);
		t.readAudio(inst, chunk.data(), nullptr, static_cast<int32_t>(due));
		std::string why;
		switch(wave.Append(chunk.data(), chunk.size(), why))
		{
		case WaveFile::Appended::Written: break;
		case WaveFile::Appended::Failed: CannotWrite(args.wav, why); break;
		case WaveFile::Appended::LimitReached:
			std::fprintf(stderr, "%s reached the wave format's size limit after %.3f s of sound: the file ends there\n",
			    args.wav.c_str(), static_cast<double>(wave.DataBytes()) / (4.0 * rate));
			break;
		}
	}

	// A failure of the host's own file, with the system's reason; the run goes on and fails.
	void CannotWrite(const std::string &path, const std::string &why)
	{
		if(!why.empty())
		{
			std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), why.c_str());
			outputFailed = true;
		}
	}

	// Not paused, yet no frame runs: the machine has stopped (aborted), a failed run.
	void EndStalledRun(void)
	{
		PluginStatus st{};
		t.getStatus(inst, &st);
		aborted = (0 == st.paused);
		const std::string err = t.lastError(inst);
		std::fprintf(stderr, "machine stopped running after %" PRIu64 " frames%s%s\n", framesRun,
		    err.empty() || err == errorAtStart ? "" : ": ", err == errorAtStart ? "" : err.c_str());
	}

	// Not paused, a machine that runs no frame once the calls since its last frame gave it
	// kStallTime has stopped (aborted); a call given less than a frame's time may run none.
	void RunFrames(void)
	{
		double given = 0.0;
		while(framesRun < static_cast<uint64_t>(args.frames) && 0 == gEndSignal)
		{
			RunDueActions();
			const double dt = NextTimeStep();
			t.run(inst, dt);
			const uint64_t now = FrameCounter(t, inst);
			if(now != framesRun)
			{
				framesRun = now;
				ReadDueAudio();
				given = 0.0;
			}
			else if((given += speed * dt) >= kStallTime)
			{
				EndStalledRun();
				return;
			}
		}
	}

	// The picture, and the sound file's end.
	void WriteOutputs(void)
	{
		if(!args.png.empty())
		{
			PluginVideoFrame frame{};
			if(0 != t.videoFrame(inst, &frame) || nullptr == frame.pixels)
			{
				std::fprintf(stderr, "note: no picture available, %s not written\n", args.png.c_str());
			}
			else
			{
				CannotWrite(args.png, WritePng(args.png, frame));
			}
		}
		CannotWrite(args.wav, wave.Finish());
	}

	void PrintSummary(void) const
	{
		const double vmSeconds = static_cast<double>(framesRun) * 0.016666666;
		const double wall = (wallSeconds > 0.0 ? wallSeconds : 1e-9);
		std::fprintf(stderr,
		    "frames %" PRIu64 ", instructions %" PRIu64 ", vm %.3f s, wall %.3f s, speed %.2fx, %.0f instructions/s\n",
		    framesRun, instructions, vmSeconds, wallSeconds, vmSeconds / wall, static_cast<double>(instructions) / wall);
	}

	const Table &t;
	PluginInstance *const inst;
	Args &args;
	// The speed factor as the session holds it, and the wall time each run call is given at most.
	double speed = 1.0, step = kFrameSeconds;
	// Wall time passed that no run call has been given yet (--realtime).
	double owed = 0.0;
	uint32_t rate = 44100;
	uint64_t audioRead = 0;
	std::vector<int16_t> chunk;
	WaveFile wave;
	std::chrono::steady_clock::time_point wallStart, lastTick;
	uint64_t framesRun = 0;
	std::string errorAtStart;
	size_t nextAction = 0;
	bool aborted = false;
	bool mediaCommandFailed = false;
	bool outputFailed = false;
	double wallSeconds = 0.0;
	uint64_t instructions = 0;
};

// The usage on standard output, for --help; 1 when it cannot be written (a full volume), else 0.
int PrintHelp(void)
{
	Usage(stdout);
	if(0 != std::fflush(stdout) || 0 != std::ferror(stdout))
	{
		std::fprintf(stderr, "cannot write the usage: %s\n", std::strerror(errno));
		return 1;
	}
	return 0;
}

// An empty --media path leaves its bay empty, as the plug-in skips it; a script may mean that (an
// optional disk), or have passed a variable that was never set, so it is told even under --quiet.
void TellEmptyBays(const Args &args)
{
	for(const auto &[bay, path] : args.media)
	{
		if(path.empty())
		{
			std::fprintf(stderr, "note: --media %s= names no file: the bay stays empty\n", bay.c_str());
		}
	}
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
		return PrintHelp();
	}
	TellEmptyBays(args);
	gQuiet = args.quiet;
	CatchEndSignals();

	void *lib = nullptr;
	Table t{};
	if(!LoadPlugin(args.plugin, lib, t))
	{
		return 1;
	}
	PluginInstance *inst = CreateSession(t, args);
	if(nullptr == inst)
	{
		std::fprintf(stderr, "create failed\n");
		return 1;
	}
	if(!EveryOptionIsKnown(t, inst, args))
	{
		t.destroy(inst);
		return 2;
	}
	if(0 != t.start(inst))
	{
		std::fprintf(stderr, "start failed: %s\n", t.lastError(inst));
		t.destroy(inst);
		return 1;
	}
	const int status = HeadlessRun(t, inst, args).Run();
	dlclose(lib);
	EndAsSignalled();
	return status;
}
