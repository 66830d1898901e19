#pragma once
// The host's SDK access, kept from the host's initialise call.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace reframework {

// The host's record of pointers to its SDK function tables (see armor/sdk.h).
struct SdkData;

// The host's initialise parameter. Only the SDK-data pointer at byte offset
// 32 is read; the fields before it belong to the host.
struct PluginInitializeParam {
    unsigned char host_fields[32];
    const SdkData* sdk;
};
static_assert(offsetof(PluginInitializeParam, sdk) == 32);

// The host version record the plugin fills: major, minor, patch.
struct PluginVersion {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t patch;
};
static_assert(sizeof(PluginVersion) == 12);

// Wrapper of the host's SDK access; one instance per process.
class API {
public:
    explicit API(const PluginInitializeParam* param);
    virtual ~API();
    API(const API&) = delete;
    API& operator=(const API&) = delete;

    // Makes the process's instance. Throws std::runtime_error "param is null"
    // for a null parameter and "API already initialized" when it exists. The
    // test and the taking are one step: of calls made at once, one succeeds.
    static void initialize(const PluginInitializeParam* param);

    // The process's instance. Throws std::runtime_error "API not initialized"
    // before a successful initialise call.
    static const std::unique_ptr<API>& get();

    const PluginInitializeParam* param() const { return param_; }
    const SdkData* sdk() const { return sdk_; }

private:
    const PluginInitializeParam* param_;
    const SdkData* sdk_;
};

}  // namespace reframework

// The single instance; empty until the host's first successful initialise call.
extern std::unique_ptr<reframework::API> sdk_access;
