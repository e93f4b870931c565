/*
 * Holds the constant tables of the one core and turns them into two products: a descriptor filled
 * with guarded function pointers and a JSON schema text. DefaultCore, CoreCopySchema and FindCore
 * (for an identifier it accepts) go through BuiltDescriptor, whose once-flag lets the two globals
 * be filled before either is handed out. StaticCoreInfo, FindOptionDef and BuildOptionsSchemaJson
 * read the constant tables directly and need no such step. OptionsSchemaText returns the cached
 * global without starting the build, so one of the building calls has to come first.
 */
#include "host/CoreRegistry.h"

#include <cstring>
#include <mutex>

#include "host/BoundaryGuard.h"
#include "host/MediaDetect.h"
#include "host/QuorlanSession.h"

namespace qx_quorlan
{
// Locks sessionMutex itself, and a std::mutex cannot be locked twice by one thread, so the caller
// must not hold it. BoundaryGuard meets this for scoped locks: its catch block runs after the
// failed function's frame has unwound. Should the string copy throw here, the guard swallows that
// too and still returns the failure value.
void NoteSessionFailure(QuorlanSession *s, const std::string &text)
{
	if(nullptr != s)
	{
		std::lock_guard<std::mutex> lock(s->sessionMutex);
		s->lastError = text;
	}
}

namespace
{
// Extensions are written without a dot and parted by '|'. "img" also stands in the list of hdd0,
// so an extension alone does not settle the bay.
const char *const kFloppyExt = "d77|d88|rdd|bin|img|hdm|fdi|xdf";

// Columns follow BayDef: id, label, kind, removable, writable, zero, extensions. So cd0 is kind 3,
// removable and not writable, while hdd0 is kind 4, fixed and writable. Change kBayCount with the
// rows: a row too many does not compile, but a row too few leaves a zeroed entry with null texts.
const BayDef kBays[kBayCount] = {
    {"cd0", "CD-ROM Drive (Internal)", 3, 1, 0, 0, "cue|iso|mds|ccd"},
    {"fdd0", "Floppy Drive 0 (FDD0)", 1, 1, 1, 0, kFloppyExt},
    {"fdd1", "Floppy Drive 1 (FDD1)", 1, 1, 1, 0, kFloppyExt},
    {"hdd0", "SCSI Hard Disk 0 (HDD0)", 4, 0, 1, 0, "h0|h1|h2|h3|h4|hd|hdd|img|raw"},
};

// The number after the group is the required flag: the first four rows carry 1, the other seven 0,
// which makes the 11 of kRomCount.
const RomDef kRoms[kRomCount] = {
    {"FMT_SYS.ROM", "FM Towns System BIOS (FMT_SYS.ROM)", "256 KB Fujitsu FM Towns System ROM (required)", "bios", 1, 0},
    {"FMT_DOS.ROM", "FM Towns OS / DOS ROM (FMT_DOS.ROM)", "512 KB Fujitsu FM Towns MS-DOS / Towns OS ROM (required)", "bios", 1, 0},
    {"FMT_FNT.ROM", "FM Towns 16x16 Font ROM (FMT_FNT.ROM)", "256 KB Fujitsu FM Towns 16x16 Kanji & ANK Font ROM (required)", "font", 1, 0},
    {"FMT_DIC.ROM", "FM Towns Dictionary ROM (FMT_DIC.ROM)", "512 KB Fujitsu FM Towns Dictionary ROM (required)", "rom", 1, 0},
    {"FMT_F20.ROM", "FM Towns 20x20 Font ROM (FMT_F20.ROM)", "512 KB optional high-resolution 20x20 Kanji Font ROM", "font", 0, 0},
    {"MYTOWNS.ROM", "Machine Serial ROM (MYTOWNS.ROM)", "32-byte optional machine serial ROM (built-in 2MX default used if omitted)", "bios", 0, 0},
    {"CMOS.DAT", "CMOS Battery RAM (CMOS.DAT)", "8 KB optional initial CMOS configuration image (built-in default used if omitted)", "bios", 0, 0},
    {"MAR_EX0.ROM", "Marty Extension ROM 0 (MAR_EX0.ROM)", "512 KB optional FM Towns Marty ROM bank 0 (only needed for Marty model)", "rom", 0, 0},
    {"MAR_EX1.ROM", "Marty Extension ROM 1 (MAR_EX1.ROM)", "512 KB optional FM Towns Marty ROM bank 1 (only needed for Marty model)", "rom", 0, 0},
    {"MAR_EX2.ROM", "Marty Extension ROM 2 (MAR_EX2.ROM)", "512 KB optional FM Towns Marty ROM bank 2 (only needed for Marty model)", "rom", 0, 0},
    {"MAR_EX3.ROM", "Marty Extension ROM 3 (MAR_EX3.ROM)", "512 KB optional FM Towns Marty ROM bank 3 (only needed for Marty model)", "rom", 0, 0},
};

// In each choice table the first string is the option's value and the second its label. A default
// in kOptions has to repeat one of these values letter for letter; the compiler does not compare
// them.
const OptionChoice kModelChoices[] = {
    {"mx", "FM Towns II MX (486DX2, High-Res)"},
    {"ma", "FM Towns II MA (486DX2)"},
    {"me", "FM Towns II ME (486SX)"},
    {"mf", "FM Towns II MF / Fresh"},
    {"hr", "FM Towns II HR (486SX)"},
    {"hg", "FM Towns II HG (386DX)"},
    {"hc", "FM Towns II HC (486DX)"},
    {"ur", "FM Towns II UR (486SX)"},
    {"ug", "FM Towns II UG (386SX)"},
    {"ux", "FM Towns II UX (386SX)"},
    {"cx", "FM Towns II CX (386DX)"},
    {"20f", "FM Towns 10F / 20F (386DX)"},
    {"2f", "FM Towns 1F / 2F (386DX)"},
    {"model2", "FM Towns Model 1 / 2 (1st Gen)"},
    {"marty", "FM Towns Marty (386SX Console)"},
};
const OptionChoice kRamChoices[] = {
    {"2", "2 MB"}, {"4", "4 MB"}, {"8", "8 MB"}, {"16", "16 MB"}, {"32", "32 MB"}, {"64", "64 MB"},
};
// The floppy and hard disk values equal bay ids, but the CD value is "cd" where the bay is "cd0",
// so a boot value cannot serve as a bay id unchanged.
const OptionChoice kBootChoices[] = {
    {"auto", "Auto (CMOS / Default)"},
    {"cd", "CD-ROM Drive"},
    {"fdd0", "Floppy Drive 0 (FDD0)"},
    {"fdd1", "Floppy Drive 1 (FDD1)"},
    {"hdd0", "SCSI Hard Disk 0 (HDD0)"},
    {"icm", "IC Memory Card"},
};
// The default in kOptions is "4:3", not the first row, so position in a choice table says nothing
// about the default.
const OptionChoice kAspectChoices[] = {
    {"auto", "Auto (System DAR)"},
    {"4:3", "4:3 CRT"},
    {"1:1", "1:1 Square Pixels"},
    {"stretch", "Stretch to Fill"},
};
const OptionChoice kRateChoices[] = {
    {"22050", "22050 Hz"}, {"44100", "44100 Hz (Native)"}, {"48000", "48000 Hz"},
};
const OptionChoice kPort1Choices[] = {
    {"gamepad_6btn", "FM Towns 6-Button Pad"},
    {"gamepad_2btn", "FM Towns 2-Button Pad"},
    {"marty_pad", "FM Towns Marty Pad"},
    {"mouse", "FM Towns Mouse"},
    {"cyberstick", "XE-1AP CyberStick"},
    {"capcom_cpsf", "Capcom CPSF 6-Button"},
    {"none", "None"},
};
// Not a copy of the port 1 list: "cyberstick" and "capcom_cpsf" are offered on port 1 alone.
const OptionChoice kPort2Choices[] = {
    {"mouse", "FM Towns Mouse"},
    {"gamepad_6btn", "FM Towns 6-Button Pad"},
    {"gamepad_2btn", "FM Towns 2-Button Pad"},
    {"marty_pad", "FM Towns Marty Pad"},
    {"none", "None"},
};
const OptionChoice kKeyboardChoices[] = {
    {"direct", "Direct Hardware Scancodes"},
    {"translation1", "Translation 1 (ESC -> BREAK+ESC)"},
    {"translation2", "Translation 2 (ESC -> ESC)"},
    {"translation3", "Translation 3 (ESC -> BREAK)"},
};
const OptionChoice kCdSpeedChoices[] = {
    {"0", "Auto / Fast"}, {"1", "1x (Original)"}, {"2", "2x"}, {"4", "4x"}, {"8", "8x"},
};
const OptionChoice kLaunchChoices[] = {
    {"game", "Game Session (Per-Title)"},
    {"desktop", "Desktop OS Session (Reserved)"},
};
const OptionChoice kBackendChoices[] = {
    {"native", "Native Interpreter"},
};

// Takes the array by reference so that its length is deduced; a plain pointer would not compile.
// The choice count in a row therefore follows its table when choices are added or removed.
template <size_t N>
constexpr uint32_t Count(const OptionChoice (&)[N])
{
	return static_cast<uint32_t>(N);
}

// These numbers are stored in OptionDef::type and so reach readers of the descriptor; renumbering
// them changes the contract, not just this file.
enum : uint32_t
{
	T_BOOL = 1,
	T_ENUM = 2,
	T_INT = 3,
};

// The three macros list the fields in OptionDef's order, filling the unused ones with zero or
// null. Defaults are text for every type, so a boolean's is "true" or "false".
#define QX_BOOL(key, label, desc, cat, def, reset) {key, label, desc, cat, T_BOOL, 0, def, 0, 0, 0, reset, nullptr, 0, 0}
// The choices argument must be the array itself, since Count is applied to it.
#define QX_ENUM(key, label, desc, cat, def, reset, ch) {key, label, desc, cat, T_ENUM, 0, def, 0, 0, 0, reset, ch, Count(ch), 0}
// Here the reset flag comes last, after the range. The tail "40", 16, 66, 1, 0 means default 40,
// minimum 16, maximum 66, step 1, no reset required.
#define QX_INT(key, label, desc, cat, def, lo, hi, st, reset) {key, label, desc, cat, T_INT, 0, def, lo, hi, st, reset, nullptr, 0, 0}

// Row order is the order of the options in the schema. kOptionCount must equal the number of rows:
// a larger count would add a zeroed row whose null key FindOptionDef would then compare with.
const OptionDef kOptions[kOptionCount] = {
    QX_ENUM("model", "Machine Model", "Fujitsu FM Towns hardware model preset.", "Machine", "mx", 1, kModelChoices),
    QX_INT("cpu_freq_mhz", "CPU Frequency (MHz)", "Emulated i386/i486 CPU clock speed in MHz (16-66 MHz).", "Machine", "40", 16, 66, 1, 0),
    QX_ENUM("ram_mb", "Main RAM", "Installed main memory size in megabytes.", "Machine", "8", 1, kRamChoices),
    QX_BOOL("use_fpu", "Enable 80487 FPU", "Enable hardware x87 floating-point unit emulation.", "Machine", "false", 1),
    QX_BOOL("pretend_386dx", "Report 80386DX CPU ID", "Report 80386DX via I/O 0030H for compatibility with older Towns OS V2.1L10 titles.", "Machine", "false", 1),
    QX_ENUM("boot_device", "Boot Device Override", "Hold the FM Towns boot key combination at startup to boot a specific drive.", "Machine", "auto", 1, kBootChoices),
    QX_BOOL("always_fast_mode", "Boot in FAST Mode", "Force CMOS FAST mode flag so the system starts at full CPU clock.", "Machine", "true", 1),
    QX_ENUM("aspect_mode", "Aspect Ratio", "Display aspect ratio presentation mode.", "Video", "4:3", 0, kAspectChoices),
    QX_BOOL("scanlines_15khz", "15 kHz Scanline Effect", "Simulate CRT scanlines in 15 kHz low-resolution video modes.", "Video", "false", 0),
    QX_BOOL("damper_wire", "Trinitron Damper Wire", "Render subtle horizontal CRT aperture-grille damper wire line.", "Video", "false", 0),
    QX_BOOL("overscan", "Show Overscan Border", "Include CRT overscan padding around the active display region.", "Video", "false", 0),
    QX_BOOL("high_res_crtc", "High-Resolution CRTC", "Enable Towns II MX/HR high-resolution CRTC modes (1024x768).", "Video", "true", 1),
    QX_ENUM("sample_rate", "Audio Sample Rate", "Host audio output sampling rate.", "Audio", "44100", 1, kRateChoices),
    QX_INT("vol_fm", "YM2612 FM Volume (%)", "Output mixer level for the 6-channel YM2612 FM synthesizer.", "Audio", "100", 0, 200, 5, 0),
    QX_INT("vol_pcm", "RF5C68 PCM Volume (%)", "Output mixer level for the 8-channel Ricoh RF5C68 PCM chip.", "Audio", "100", 0, 200, 5, 0),
    QX_INT("vol_cdda", "CD-DA Audio Volume (%)", "Output mixer level for Compact Disc Digital Audio tracks.", "Audio", "100", 0, 200, 5, 0),
    QX_BOOL("high_res_pcm", "High-Resolution PCM", "Enable FM Towns II MX 16-bit 44.1 kHz High-Res PCM audio hardware.", "Audio", "true", 1),
    QX_ENUM("port1_device", "Game Port 1 Device", "Controller device attached to FM Towns Game Port 1.", "Input", "gamepad_6btn", 0, kPort1Choices),
    QX_ENUM("port2_device", "Game Port 2 Device", "Controller or mouse attached to FM Towns Game Port 2.", "Input", "mouse", 0, kPort2Choices),
    QX_ENUM("keyboard_mode", "Keyboard Mode", "Key translation mode for FM Towns JIS keyboard input.", "Input", "direct", 0, kKeyboardChoices),
    QX_BOOL("mouse_integration", "TBIOS Mouse Integration", "Synchronize absolute touch/pointer coordinates with Towns OS TBIOS cursor.", "Input", "true", 0),
    QX_ENUM("cd_speed", "CD-ROM Drive Speed", "Optical drive read speed multiplier (Auto uses low-latency fast read).", "Storage", "0", 0, kCdSpeedChoices),
    QX_BOOL("fast_scsi", "Fast SCSI Transfer", "Reduce emulated SCSI bus delays for faster hard disk access.", "Storage", "true", 0),
    QX_BOOL("fast_fdd", "Fast Floppy Drive", "Reduce emulated floppy seek and sector read latency.", "Storage", "true", 0),
    QX_BOOL("auto_save_cmos", "Persist CMOS RAM", "Automatically save CMOS battery-backed RAM changes into the save directory.", "Storage", "true", 1),
    QX_ENUM("launch_mode", "Launch Mode", "Session launch profile (per-game by default; desktop mode reserved for future OS workspaces).", "System", "game", 1, kLaunchChoices),
    QX_ENUM("execution_backend", "Execution Backend", "CPU execution backend selection (native C++ interpreter; reserved for future JIT backend).", "System", "native", 1, kBackendChoices),
};

#undef QX_BOOL
#undef QX_ENUM
#undef QX_INT

// The frame rate and aspect are written again in BuildCoreDescriptor; change both places together.
const CoreInfo kCoreInfo = {
    kCoreId, kDisplayName, "Fujitsu", "cd0", 60.0, 4.0 / 3.0, kCapabilities,
    kBays, kBayCount, kRoms, kRomCount, kOptions, kOptionCount,
};

// Its address is what callers receive, so it has static storage and is not written again once the
// build has succeeded.
CoreDescriptor gDescriptor{};
std::string gSchemaText;
std::once_flag gBuildOnce;

// Gives AutodetectMedia the four-parameter shape of the descriptor's autodetect field; the second
// parameter, configJson there, is ignored.
int32_t CoreAutodetect(const char *path, const char *, char *buf, uint64_t size)
{
	return AutodetectMedia(path, buf, size);
}

// A null text becomes an empty JSON string. The five cases get a backslash escape, so a"b is
// written as "a\"b"; other bytes pass unchanged, which keeps UTF-8 whole but means the tables must
// hold no further control characters.
void AppendSchemaString(std::string &out, const char *text)
{
	out.push_back('"');
	for(const char *p = text; nullptr != p && 0 != *p; ++p)
	{
		switch(*p)
		{
		case '\t': out += "\\t"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		default: out.push_back(*p); break;
		}
	}
	out.push_back('"');
}

const char *TypeName(uint32_t type)
{
	switch(type)
	{
	case T_BOOL: return "bool";
	case T_ENUM: return "enum";
	case T_INT: return "int";
	default: return "string";
	}
}

// Each function gets its own Call with the same signature, so assigning it to a descriptor field
// makes the compiler check the types. The first parameter must be a QuorlanSession pointer,
// because the guard passes it to NoteSessionFailure.
template <auto Fn>
constexpr auto Guarded = &BoundaryGuard<Fn, NoteSessionFailure>::Call;
// Without a note, an exception gives only the failure value. This suits calls that have no session
// yet, and destroy, whose session may already be partly gone when the handler runs.
template <auto Fn>
constexpr auto GuardedQuiet = &BoundaryGuard<Fn>::Call;

void BuildCoreDescriptor(void)
{
	// Done first because building the string can throw; the descriptor is then still untouched,
	// and the steps after it are plain assignments.
	gSchemaText = BuildOptionsSchemaJson();

	CoreDescriptor &d = gDescriptor;
	// The reserved zero fields are not assigned below and rely on this.
	std::memset(&d, 0, sizeof(d));
	d.abiVersion = 1;
	d.coreId = kCoreId;
	d.displayName = kDisplayName;
	d.version = kRuntimeVersion;
	d.fps = 60.0;
	d.aspect = 4.0 / 3.0;
	d.bays = kBays;
	d.bayCount = kBayCount;
	d.roms = kRoms;
	d.romCount = kRomCount;
	d.options = kOptions;
	d.optionCount = kOptionCount;

	d.copySchema = GuardedQuiet<CoreCopySchema>;
	d.autodetect = GuardedQuiet<CoreAutodetect>;
	d.create = GuardedQuiet<QuorlanSession::Create>;
	d.start = Guarded<QuorlanSession::Start>;
	d.stop = Guarded<QuorlanSession::Stop>;
	d.destroy = GuardedQuiet<QuorlanSession::Destroy>;
	d.reset = Guarded<QuorlanSession::Reset>;
	d.setPaused = Guarded<QuorlanSession::SetPaused>;
	d.setSpeed = Guarded<QuorlanSession::SetSpeed>;
	d.stepFrame = Guarded<QuorlanSession::StepFrame>;
	d.runFor = Guarded<QuorlanSession::RunFor>;
	d.getVideoFrame = Guarded<QuorlanSession::GetVideoFrame>;
	d.getAudioFormat = Guarded<QuorlanSession::GetAudioFormat>;
	d.readAudio = Guarded<QuorlanSession::ReadAudio>;
	d.handleInput = Guarded<QuorlanSession::HandleInput>;
	d.releaseAllInputs = Guarded<QuorlanSession::ReleaseAllInputs>;
	d.mount = Guarded<QuorlanSession::Mount>;
	d.eject = Guarded<QuorlanSession::Eject>;
	d.setWriteProtect = Guarded<QuorlanSession::SetWriteProtect>;
	d.getBayStatus = Guarded<QuorlanSession::GetBayStatus>;
	d.copyMediaStateJson = Guarded<QuorlanSession::CopyMediaStateJson>;
	d.setOption = Guarded<QuorlanSession::SetOption>;
	d.getOption = Guarded<QuorlanSession::GetOption>;
	d.setMasterVolume = Guarded<QuorlanSession::SetMasterVolume>;
	d.setMuted = Guarded<QuorlanSession::SetMuted>;
	d.saveState = Guarded<QuorlanSession::SaveState>;
	d.loadState = Guarded<QuorlanSession::LoadState>;
	d.copyFramebuffer = Guarded<QuorlanSession::CopyFramebuffer>;
	d.statusJson = Guarded<QuorlanSession::StatusJson>;
	d.copyInfoText = Guarded<QuorlanSession::CopyInfoText>;
	// For a const char pointer the guard's failure value is "", so an exception here does not hand
	// the host a null text.
	d.lastError = GuardedQuiet<QuorlanSession::LastError>;
}

const CoreDescriptor *BuiltDescriptor(void)
{
	// Callers arriving during the build wait for it to finish. If the build throws, the flag stays
	// unset and the next call runs it again from the start, which works because each step
	// overwrites what was there.
	std::call_once(gBuildOnce, BuildCoreDescriptor);
	return &gDescriptor;
}
} // namespace

const CoreInfo &StaticCoreInfo(void)
{
	return kCoreInfo;
}

std::string BuildOptionsSchemaJson(void)
{
	// Repeats kCoreId, kDisplayName and kCapabilities (511) as literal text, so a change to those
	// constants must be made here as well.
	std::string out = "{\"core_id\":\"quorlan_fmtowns\",\"display_name\":\"Fujitsu FM Towns\",\"group\":\"Fujitsu\",\"capabilities\":511,\"options\":[";
	for(uint32_t i = 0; i < kOptionCount; ++i)
	{
		const OptionDef &o = kOptions[i];
		if(0 != i)
		{
			out.push_back(',');
		}
		out += "{\"key\":";
		AppendSchemaString(out, o.key);
		out += ",\"label\":";
		AppendSchemaString(out, o.label);
		out += ",\"description\":";
		AppendSchemaString(out, o.description);
		out += ",\"category\":";
		AppendSchemaString(out, o.category);
		out += ",\"type\":\"";
		out += TypeName(o.type);
		out += "\",\"default\":";
		// Quoted whatever the type: cpu_freq_mhz gives "default":"40", while its bounds below are
		// bare numbers, "min":16.
		AppendSchemaString(out, o.defaultValue);
		out += ",\"requires_reset\":";
		out += (0 != o.requiresReset ? "true" : "false");
		if(T_INT == o.type)
		{
			out += ",\"min\":" + std::to_string(o.min);
			out += ",\"max\":" + std::to_string(o.max);
			out += ",\"step\":" + std::to_string(o.step);
		}
		// Only enum rows carry a table, so the "choices" member is left out for the other types.
		if(nullptr != o.choices && 0 != o.choiceCount)
		{
			out += ",\"choices\":[";
			for(uint32_t c = 0; c < o.choiceCount; ++c)
			{
				if(0 != c)
				{
					out.push_back(',');
				}
				out += "{\"value\":";
				AppendSchemaString(out, o.choices[c].value);
				out += ",\"label\":";
				AppendSchemaString(out, o.choices[c].label);
				out.push_back('}');
			}
			out.push_back(']');
		}
		out.push_back('}');
	}
	out += "]}";
	return out;
}

const CoreDescriptor *DefaultCore(void)
{
	return BuiltDescriptor();
}

const CoreDescriptor *FindCore(const char *id)
{
	// The null test must stand before the dereference. The match is exact, case included, and an
	// unknown identifier returns null without starting the build.
	if(nullptr == id || 0 == *id || 0 == std::strcmp(id, kCoreId))
	{
		return BuiltDescriptor();
	}
	return nullptr;
}

// Takes no lock, so read it only after a building call has returned; before that the text may
// still be being written.
const std::string &OptionsSchemaText(void)
{
	return gSchemaText;
}

// A null buffer or zero size only asks for the length. A result of size or more means the copy was
// cut.
int32_t CopyTextOut(const std::string &text, char *buf, uint64_t size)
{
	if(nullptr != buf && 0 != size)
	{
		// size is not zero here, so size - 1 cannot wrap. With 10 bytes of text and size 4, n is
		// 3, the NUL goes to buf[3] and 10 is returned. The cut counts bytes and can split a
		// multi-byte character.
		const uint64_t n = (text.size() < size - 1 ? text.size() : size - 1);
		std::memcpy(buf, text.data(), n);
		buf[n] = 0;
	}
	return static_cast<int32_t>(text.size());
}

int32_t CoreCopySchema(char *buf, uint64_t size)
{
	// Called for its effect of filling gSchemaText; without it, a host asking for the schema first
	// would get an empty text.
	BuiltDescriptor();
	return CopyTextOut(gSchemaText, buf, size);
}

// Exact, case-sensitive scan. The result points into the constant table, so it stays valid and is
// not to be freed.
const OptionDef *FindOptionDef(const std::string &key)
{
	for(const OptionDef &o : kOptions)
	{
		if(key == o.key)
		{
			return &o;
		}
	}
	return nullptr;
}
} // namespace qx_quorlan
