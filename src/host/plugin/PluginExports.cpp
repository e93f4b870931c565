// The library's exported entry points; everything else in the library is hidden.
#include <cstring>

#include "host/CoreRegistry.h"
#include "host/MediaDetect.h"
#include "host/PluginAdapter.h"

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

QX_EXPORT const PluginTable *qx_android_engine_plugin_v1(void)
{
	return qx_quorlan::GetPluginTable();
}

QX_EXPORT int32_t qx_quorlan_core_count(void)
{
	return 1;
}

QX_EXPORT const CoreDescriptor *qx_quorlan_core_at(int32_t index)
{
	return (0 == index ? qx_quorlan::DefaultCore() : nullptr);
}

QX_EXPORT const CoreDescriptor *qx_quorlan_emulator_core(const char *coreId)
{
	if(nullptr == coreId || 0 != std::strcmp(coreId, qx_quorlan::kCoreId))
	{
		return nullptr;
	}
	return qx_quorlan::DefaultCore();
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
	qx_quorlan::DefaultCore();
	if(nullptr == coreId || 0 != std::strcmp(coreId, qx_quorlan::kCoreId))
	{
		return nullptr;
	}
	return qx_quorlan::OptionsSchemaText().c_str();
}

QX_EXPORT int32_t qx_quorlan_autodetect_media(const char *path, char *buf, uint64_t size)
{
	return qx_quorlan::AutodetectMedia(path, buf, size);
}
