// The single core of this library: its static description (bays, ROM files, options), the
// descriptor the adapter and direct callers use, and the published options-schema JSON text.
#pragma once

#include <cstdint>
#include <string>

#include "host/HostAbi.h"

namespace qx_quorlan
{
constexpr const char *kCoreId = "quorlan_fmtowns";
constexpr const char *kDisplayName = "Fujitsu FM Towns";
constexpr const char *kRuntimeVersion = "quorlan-5d07b9e2 (QXQuorlan v1)";
constexpr uint32_t kCapabilities = 511;
constexpr uint32_t kBayCount = 4;
constexpr uint32_t kRomCount = 11;
constexpr uint32_t kOptionCount = 27;

struct CoreInfo
{
	const char *coreId;
	const char *displayName;
	const char *group;
	const char *defaultBay;
	double fps;
	double aspect;
	uint32_t capabilities;
	const BayDef *bays;
	uint32_t bayCount;
	const RomDef *roms;
	uint32_t romCount;
	const OptionDef *options;
	uint32_t optionCount;
};

// Needs no build: the read-only record and its three tables.
const CoreInfo &StaticCoreInfo(void);

// The descriptor, built once under a thread-safe one-time initialisation.
const CoreDescriptor *DefaultCore(void);
// The descriptor for a null, empty or "quorlan_fmtowns" identifier; null otherwise.
const CoreDescriptor *FindCore(const char *id);
// The cached schema text; empty until the descriptor has been built.
const std::string &OptionsSchemaText(void);
// Copies the schema with its NUL, cut to size-1 characters; returns the full length.
int32_t CoreCopySchema(char *buf, uint64_t size);
// Builds the schema text from the option table (the descriptor build caches its result).
std::string BuildOptionsSchemaJson(void);

// The option row of a key, null when the table has none.
const OptionDef *FindOptionDef(const std::string &key);

// An exception caught at a boundary of the plug-in is the call's failure: its text becomes the
// session's last error (a null session is ignored).
void NoteSessionFailure(QuorlanSession *s, const std::string &text);
// "Invalid value for <what>: "<value>".", the value cut so that a huge one does not fill it.
std::string InvalidValueText(const std::string &what, const std::string &value);

// Copies text with a NUL into buf (when buf and size are non-zero), cut to size-1 bytes;
// returns the full length.
int32_t CopyTextOut(const std::string &text, char *buf, uint64_t size);
} // namespace qx_quorlan
