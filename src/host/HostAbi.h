// Records that cross the plug-in boundary. Their byte layouts are fixed contracts with the host
// program (x86-64, little-endian, 8-byte pointers); the static_asserts below pin every offset.
#pragma once

#include <cstddef>
#include <cstdint>

// Only pointers to these two are needed, so their definitions stay out of the contract. They are
// declared at global scope: a class of the same name defined inside qx_quorlan would be a
// different type from the one the descriptor's signatures use.
class QuorlanSession;
struct PluginInstance;

extern "C" {

typedef void (*HostLogFn)(void *user, int32_t level, const char *tag, const char *message);
typedef void (*HostEventFn)(void *user, const char *name, const char *json);

// Three pointers and three reserved words, 24 + 24 = 48 bytes. Dropping the reserved words would
// shrink the record the host lays out.
struct HostCallbacks
{
	void *user;
	HostLogFn log;
	HostEventFn event;
	uint64_t reserved[3];
};

// Close to CoreCreateInfo but not interchangeable with it: offset 0x38 is coreId here and
// optionsJson there, and startMuted lies at 0x5C instead of 0x4C. Values must be carried over
// field by field.
struct HostCreateConfig
{
	uint64_t unused0;
	const char *contentPath;
	const char *saveDir;
	const char *thirdPath;
	uint64_t unused20;
	const char *extraDir;
	uint64_t opaque30;
	const char *coreId;
	const char *configJson;
	uint32_t sampleRate;
	// Sixteen bytes that hold startMuted in place: 0x4C + 0x10 = 0x5C. The record then ends at
	// 0x60, a multiple of 8, with no padding after it.
	uint8_t unused4C[16];
	uint32_t startMuted;
};

// The six 4-byte fields fill 0x18 bytes exactly, so the 64-bit fields follow without hidden
// padding.
struct PluginStatus
{
	uint32_t size;
	uint32_t started;
	uint32_t paused;
	uint32_t state;
	int32_t width;
	int32_t height;
	uint64_t zero18;
	uint64_t frames;
	uint8_t zero28[32];
};

// Has no aspect field, which puts serial at 0x18; in CoreVideoFrame the extra double moves it to
// 0x20. Copying one record over the other as raw bytes would misplace everything from there on.
struct PluginVideoFrame
{
	const uint8_t *pixels;
	int32_t width;
	int32_t height;
	int32_t pitch;
	int32_t format;
	uint64_t serial;
	uint64_t reserved;
	int32_t width2;
	int32_t height2;
};

typedef void (*CoreLogFn)(void *context, int32_t level, const char *tag, const char *message);
typedef void (*CoreEventFn)(void *context, const char *name, const char *json);

// Has the same leading three pointers as HostCallbacks but no reserved words, so it is 24 bytes
// rather than 48.
struct CoreHostLink
{
	void *context;
	CoreLogFn log;
	CoreEventFn event;
};

// systemDir occupies 0x20, the place of an unused word in HostCreateConfig, so it has no named
// source field there.
struct CoreCreateInfo
{
	uint32_t size;
	uint32_t zero4;
	const char *contentPath;
	const char *saveDir;
	const char *thirdPath;
	const char *systemDir;
	const char *extraDir;
	uint64_t opaque30;
	const char *optionsJson;
	const char *mediaJson;
	uint32_t sampleRate;
	uint32_t startMuted;
};

// Seven 4-byte fields, 28 bytes with 4-byte alignment and no padding. HostInputEvent has no port
// or pressed field and its x starts at 12 instead of 16, so the two need translating, not casting.
struct CoreInputEvent
{
	uint32_t kind;
	uint32_t port;
	uint32_t code;
	uint32_t pressed;
	float x;
	float y;
	float value;
};

// The pointer and four 32-bit fields take 24 bytes, which leaves the double on its natural 8-byte
// boundary.
struct CoreVideoFrame
{
	const uint8_t *pixels;
	int32_t width;
	int32_t height;
	int32_t pitch;
	int32_t format;
	double aspect;
	uint64_t serial;
	uint64_t reserved;
	int32_t width2;
	int32_t height2;
};

struct CoreAudioFormat
{
	uint32_t sampleRate;
	uint32_t channels;
	uint32_t one;
	uint32_t samplesPerFrame;
};

// Both texts lie inside the record, so a filled entry holds no pointer to keep alive. With a
// terminator the id has room for 31 bytes and the path for 1023. getBayStatus takes a pointer and
// a capacity, so array entries sit 1072 bytes apart.
struct BayStatus
{
	char bayId[32];
	char path[1024];
	uint32_t mounted;
	uint32_t readOnly;
	uint32_t activity;
	uint32_t kind;
};

struct HostInputEvent
{
	uint32_t type;
	int32_t code;
	int32_t value;
	float x;
	float y;
	float axis;
};

// In the core's own table kind is 1 for the floppy drives, 3 for the CD-ROM drive and 4 for the
// hard disk.
struct BayDef
{
	const char *id;
	const char *label;
	uint32_t kind;
	uint32_t removable;
	uint32_t writable;
	uint32_t zero;
	const char *extensions;
};

// The last field names the four bytes that alignment would add anyway: 32 + 4 + 4 = 40. The table
// can then set them to zero explicitly.
struct RomDef
{
	const char *fileName;
	const char *label;
	const char *description;
	const char *group;
	uint32_t required;
	uint32_t zero;
};

struct OptionChoice
{
	const char *value;
	const char *label;
};

// Which fields count depends on type: the core's rows set min, max and step only for integers, and
// choices with choiceCount only for enums, leaving zero or null elsewhere. defaultValue is text in
// every case.
struct OptionDef
{
	const char *key;
	const char *label;
	const char *description;
	const char *category;
	uint32_t type;
	// Keeps defaultValue on an 8-byte boundary: type ends at 0x24, the next pointer starts at
	// 0x28.
	uint32_t zero24;
	const char *defaultValue;
	int32_t min;
	int32_t max;
	int32_t step;
	int32_t requiresReset;
	const OptionChoice *choices;
	uint32_t choiceCount;
	uint32_t zero4C;
};

// A data head of 0x60 bytes, then function pointers of 8 bytes each. A caller reaches a function
// by its offset, so inserting one in the middle would make it call the wrong one from that point
// on.
struct CoreDescriptor
{
	uint32_t abiVersion;
	uint32_t zero4;
	const char *coreId;
	const char *displayName;
	const char *version;
	double fps;
	double aspect;
	const BayDef *bays;
	uint32_t bayCount;
	uint32_t zero3C;
	const RomDef *roms;
	uint32_t romCount;
	uint32_t zero4C;
	const OptionDef *options;
	uint32_t optionCount;
	uint32_t zero5C;

	int32_t (*copySchema)(char *buf, uint64_t size);
	int32_t (*autodetect)(const char *path, const char *configJson, char *buf, uint64_t size);
	// The result is the handle the later calls take as first argument; it is null when creation
	// ends in an exception.
	QuorlanSession *(*create)(const CoreCreateInfo *info, const CoreHostLink *link);
	int32_t (*start)(QuorlanSession *s);
	void (*stop)(QuorlanSession *s);
	void (*destroy)(QuorlanSession *s);
	int32_t (*reset)(QuorlanSession *s, int32_t kind);
	void (*setPaused)(QuorlanSession *s, int32_t flag);
	void (*setSpeed)(QuorlanSession *s, float factor);
	int32_t (*stepFrame)(QuorlanSession *s);
	int32_t (*runFor)(QuorlanSession *s, double seconds);
	int32_t (*getVideoFrame)(QuorlanSession *s, CoreVideoFrame *frame);
	int32_t (*getAudioFormat)(QuorlanSession *s, CoreAudioFormat *format);
	int32_t (*readAudio)(QuorlanSession *s, int16_t *samples, int32_t frames);
	void (*handleInput)(QuorlanSession *s, const CoreInputEvent *ev);
	void (*releaseAllInputs)(QuorlanSession *s);
	// readOnly is one byte wide here, while the flag of setWriteProtect is a 32-bit integer; both
	// widths belong to the signature.
	int32_t (*mount)(QuorlanSession *s, const char *bay, const char *path, uint8_t readOnly);
	int32_t (*eject)(QuorlanSession *s, const char *bay);
	int32_t (*setWriteProtect)(QuorlanSession *s, const char *bay, int32_t flag);
	int32_t (*getBayStatus)(QuorlanSession *s, BayStatus *out, int32_t capacity);
	int32_t (*copyMediaStateJson)(QuorlanSession *s, char *buf, uint64_t size);
	int32_t (*setOption)(QuorlanSession *s, const char *key, const char *value);
	int32_t (*getOption)(QuorlanSession *s, const char *key, char *buf, uint64_t size);
	void (*setMasterVolume)(QuorlanSession *s, float volume);
	void (*setMuted)(QuorlanSession *s, int32_t flag);
	int32_t (*saveState)(QuorlanSession *s, const char *path);
	int32_t (*loadState)(QuorlanSession *s, const char *path);
	int32_t (*copyFramebuffer)(QuorlanSession *s, uint8_t *dst, uint64_t capacity, int32_t *width, int32_t *height);
	int32_t (*statusJson)(QuorlanSession *s, char *buf, uint64_t size);
	int32_t (*copyInfoText)(QuorlanSession *s, const char **pointerOut, char *buf, uint64_t size);
	const char *(*lastError)(QuorlanSession *s);
};

// The plug-in table. The 31 slots are kept as untyped code pointers because the host
// calls each through its own signature; PluginAdapter.cpp fills them with the typed slots.
typedef void (*PluginSlot)(void);

// A 32-byte head and 31 pointers of 8 bytes: 32 + 248 = 280. Slot i lies at 0x20 + 8 * i, so the
// last one, index 30, is at 0x110.
struct PluginTable
{
	uint32_t abiVersion;
	uint32_t zero4;
	const char *coreId;
	const char *version;
	uint32_t word18;
	uint32_t word1C;
	PluginSlot slots[31];
};

} // extern "C"

// Every size and offset below assumes this; on a 32-bit build it gives the plain reason beside the
// failed offsets.
static_assert(sizeof(void *) == 8, "the host contract is for 64-bit pointers");

// A size check also covers what follows the last checked offset, here the reserved words.
static_assert(sizeof(HostCallbacks) == 48);
static_assert(offsetof(HostCallbacks, log) == 0x08);
static_assert(offsetof(HostCallbacks, event) == 0x10);

static_assert(sizeof(HostCreateConfig) == 96);
static_assert(offsetof(HostCreateConfig, contentPath) == 0x08);
static_assert(offsetof(HostCreateConfig, saveDir) == 0x10);
static_assert(offsetof(HostCreateConfig, thirdPath) == 0x18);
static_assert(offsetof(HostCreateConfig, extraDir) == 0x28);
static_assert(offsetof(HostCreateConfig, opaque30) == 0x30);
static_assert(offsetof(HostCreateConfig, coreId) == 0x38);
static_assert(offsetof(HostCreateConfig, configJson) == 0x40);
static_assert(offsetof(HostCreateConfig, sampleRate) == 0x48);
static_assert(offsetof(HostCreateConfig, startMuted) == 0x5C);

static_assert(sizeof(PluginStatus) == 72);
static_assert(offsetof(PluginStatus, started) == 0x04);
static_assert(offsetof(PluginStatus, paused) == 0x08);
static_assert(offsetof(PluginStatus, state) == 0x0C);
static_assert(offsetof(PluginStatus, width) == 0x10);
static_assert(offsetof(PluginStatus, height) == 0x14);
static_assert(offsetof(PluginStatus, zero18) == 0x18);
static_assert(offsetof(PluginStatus, frames) == 0x20);
static_assert(offsetof(PluginStatus, zero28) == 0x28);

static_assert(sizeof(PluginVideoFrame) == 48);
static_assert(offsetof(PluginVideoFrame, width) == 0x08);
static_assert(offsetof(PluginVideoFrame, height) == 0x0C);
static_assert(offsetof(PluginVideoFrame, pitch) == 0x10);
static_assert(offsetof(PluginVideoFrame, format) == 0x14);
static_assert(offsetof(PluginVideoFrame, serial) == 0x18);
static_assert(offsetof(PluginVideoFrame, reserved) == 0x20);
static_assert(offsetof(PluginVideoFrame, width2) == 0x28);
static_assert(offsetof(PluginVideoFrame, height2) == 0x2C);

static_assert(sizeof(CoreHostLink) == 24);

static_assert(sizeof(CoreCreateInfo) == 80);
static_assert(offsetof(CoreCreateInfo, contentPath) == 0x08);
static_assert(offsetof(CoreCreateInfo, saveDir) == 0x10);
static_assert(offsetof(CoreCreateInfo, thirdPath) == 0x18);
static_assert(offsetof(CoreCreateInfo, systemDir) == 0x20);
static_assert(offsetof(CoreCreateInfo, extraDir) == 0x28);
static_assert(offsetof(CoreCreateInfo, opaque30) == 0x30);
static_assert(offsetof(CoreCreateInfo, optionsJson) == 0x38);
static_assert(offsetof(CoreCreateInfo, mediaJson) == 0x40);
static_assert(offsetof(CoreCreateInfo, sampleRate) == 0x48);
static_assert(offsetof(CoreCreateInfo, startMuted) == 0x4C);

static_assert(sizeof(CoreInputEvent) == 28);
static_assert(offsetof(CoreInputEvent, x) == 16);
static_assert(offsetof(CoreInputEvent, value) == 24);

static_assert(sizeof(CoreVideoFrame) == 56);
static_assert(offsetof(CoreVideoFrame, aspect) == 24);
static_assert(offsetof(CoreVideoFrame, serial) == 32);
static_assert(offsetof(CoreVideoFrame, width2) == 48);

static_assert(sizeof(CoreAudioFormat) == 16);

// 32 + 1024 bytes of text put mounted at 0x420, and four 32-bit fields bring the end to 0x430,
// which is 1072.
static_assert(sizeof(BayStatus) == 1072);
static_assert(offsetof(BayStatus, path) == 0x020);
static_assert(offsetof(BayStatus, mounted) == 0x420);
static_assert(offsetof(BayStatus, readOnly) == 0x424);
static_assert(offsetof(BayStatus, activity) == 0x428);
static_assert(offsetof(BayStatus, kind) == 0x42C);

static_assert(sizeof(HostInputEvent) == 24);
static_assert(offsetof(HostInputEvent, axis) == 0x14);

static_assert(sizeof(BayDef) == 40);
static_assert(offsetof(BayDef, kind) == 0x10);
static_assert(offsetof(BayDef, removable) == 0x14);
static_assert(offsetof(BayDef, writable) == 0x18);
static_assert(offsetof(BayDef, extensions) == 0x20);

static_assert(sizeof(RomDef) == 40);
static_assert(offsetof(RomDef, group) == 0x18);
static_assert(offsetof(RomDef, required) == 0x20);

static_assert(sizeof(OptionChoice) == 16);

static_assert(sizeof(OptionDef) == 80);
static_assert(offsetof(OptionDef, type) == 0x20);
static_assert(offsetof(OptionDef, defaultValue) == 0x28);
static_assert(offsetof(OptionDef, min) == 0x30);
static_assert(offsetof(OptionDef, max) == 0x34);
static_assert(offsetof(OptionDef, step) == 0x38);
static_assert(offsetof(OptionDef, requiresReset) == 0x3C);
static_assert(offsetof(OptionDef, choices) == 0x40);
static_assert(offsetof(OptionDef, choiceCount) == 0x48);

// 0x60 bytes of head and 31 pointers: 96 + 248 = 344. The last pointer therefore starts at 0x60 +
// 30 * 8 = 0x150, as checked at the end of this group.
static_assert(sizeof(CoreDescriptor) == 344);
static_assert(offsetof(CoreDescriptor, fps) == 0x20);
static_assert(offsetof(CoreDescriptor, aspect) == 0x28);
static_assert(offsetof(CoreDescriptor, bays) == 0x30);
static_assert(offsetof(CoreDescriptor, bayCount) == 0x38);
static_assert(offsetof(CoreDescriptor, roms) == 0x40);
static_assert(offsetof(CoreDescriptor, romCount) == 0x48);
static_assert(offsetof(CoreDescriptor, options) == 0x50);
static_assert(offsetof(CoreDescriptor, optionCount) == 0x58);
static_assert(offsetof(CoreDescriptor, copySchema) == 0x60);
static_assert(offsetof(CoreDescriptor, create) == 0x70);
// Eight pointers after create, 0x70 + 0x40, so one added or dropped between them stops the build.
// Exchanging two of them moves no offset, so their order has to be kept by hand.
static_assert(offsetof(CoreDescriptor, runFor) == 0xB0);
static_assert(offsetof(CoreDescriptor, handleInput) == 0xD0);
static_assert(offsetof(CoreDescriptor, copyMediaStateJson) == 0x100);
static_assert(offsetof(CoreDescriptor, setOption) == 0x108);
static_assert(offsetof(CoreDescriptor, copyFramebuffer) == 0x138);
static_assert(offsetof(CoreDescriptor, lastError) == 0x150);

static_assert(sizeof(PluginTable) == 280);
static_assert(offsetof(PluginTable, coreId) == 0x08);
static_assert(offsetof(PluginTable, version) == 0x10);
static_assert(offsetof(PluginTable, word18) == 0x18);
static_assert(offsetof(PluginTable, slots) == 0x20);
