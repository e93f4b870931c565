// The library's exported entry points; everything else in the library is hidden.
#include <cstring>

#include "host/BoundaryGuard.h"
#include "host/CoreRegistry.h"
#include "host/MediaDetect.h"
#include "host/PluginAdapter.h"

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

using qx_quorlan::BoundaryGuard;

namespace
{
// The bodies of the exports that do more than hand out a constant; each runs behind a guard.
const PluginTable *PluginTableEntry(void)
{
	return qx_quorlan::GetPluginTable();
}

const CoreDescriptor *CoreAt(int32_t index)
{
	return (0 == index ? qx_quorlan::DefaultCore() : nullptr);
}

const CoreDescriptor *EmulatorCore(const char *coreId)
{
	if(nullptr == coreId || 0 != std::strcmp(coreId, qx_quorlan::kCoreId))
	{
		return nullptr;
	}
	return qx_quorlan::DefaultCore();
}

const char *OptionsSchema(const char *coreId)
{
	qx_quorlan::DefaultCore();
	if(nullptr == coreId || 0 != std::strcmp(coreId, qx_quorlan::kCoreId))
	{
		return nullptr;
	}
	return qx_quorlan::OptionsSchemaText().c_str();
}
} // namespace

QX_EXPORT const PluginTable *qx_android_engine_plugin_v1(void)
{
	return BoundaryGuard<PluginTableEntry>::Call();
}

QX_EXPORT int32_t qx_quorlan_core_count(void)
{
	return 1;
}

QX_EXPORT const CoreDescriptor *qx_quorlan_core_at(int32_t index)
{
	return BoundaryGuard<CoreAt>::Call(index);
}

QX_EXPORT const CoreDescriptor *qx_quorlan_emulator_core(const char *coreId)
{
	return BoundaryGuard<EmulatorCore>::Call(coreId);
}

QX_EXPORT int32_t qx_quorlan_core_capabilities(const char *coreId)
{
	return (nullptr != coreId && 0 == std::strcmp(coreId, qx_quorlan::kCoreId) ? static_cast<int32_t>(qx_quorlan::kCapabilities) : 0);
}

QX_EXPORT const char *qx_quorlan_runtime_version(void)
{
	return qx_quorlan::kRuntimeVersion;
}

QX_EXPORT const char *qx_quorlan_options_schema_json(const char *coreId)
{
	const char *text = BoundaryGuard<OptionsSchema>::Call(coreId);
	// A failure comes back as "": the export answers null then, as for an unknown core.
	return (nullptr == text || '\0' == *text ? nullptr : text);
}

QX_EXPORT int32_t qx_quorlan_autodetect_media(const char *path, char *buf, uint64_t size)
{
	return BoundaryGuard<qx_quorlan::AutodetectMedia>::Call(path, buf, size);
}
