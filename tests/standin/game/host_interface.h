#pragma once
// The stand-in host's side of the plugin interface: the records it hands to
// a plugin's two exports. Our own definitions, laid out as the plugin reads them.
#include <cstddef>
#include <cstdint>

// The version record the plugin fills: major, minor, patch.
struct HostVersion {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t patch;
};
static_assert(sizeof(HostVersion) == 12);

// The host's SDK data: pointers to its tables of SDK functions. A stand-in
// SDK fills these; until then they are null.
struct HostSdkData {
    const void* tables[8];
};

// The initialise parameter: the SDK data's address at offset 32; the fields
// before it are the host's own (unused by the plugin).
struct HostInitializeParam {
    std::uint64_t host_fields[4];
    const HostSdkData* sdk;
    std::uint64_t more_fields[4];
};
static_assert(offsetof(HostInitializeParam, sdk) == 32);

// The records the stand-in hands to the plugin; they live as long as the process.
extern HostSdkData host_sdk_data;
extern HostInitializeParam host_initialize_param;
