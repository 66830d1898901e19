/*
 * Loads the plugin DLL and calls its two exports in the host's order, first the version query,
 * then initialise with host_initialize_param. A missing export is reported and skipped, so only a
 * failed LoadLibraryW makes load_plugin return false.
 */
#include "game/plugin_host.h"

#include <windows.h>

#include <exception>

#include "game/host_interface.h"
#include "game/output.h"

HostSdkData host_sdk_data{};
HostInitializeParam host_initialize_param{{}, &host_sdk_data, {}};

namespace {

using version_fn = void (*)(HostVersion*);
using initialize_fn = bool (*)(const HostInitializeParam*);

template <typename Function>
Function export_of(HMODULE module, const char* name) {
    // Null when the module has no such export, which both callers test.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::wstring default_plugin_path() {
    wchar_t exe[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    std::wstring path(exe, length);
    const std::size_t slash = path.find_last_of(L"\\/");
    // Keeps the slash: "C:\game\a.exe" is cut to "C:\game\" before the name is added.
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"Brambleclock.dll";
}

bool load_plugin(const std::wstring& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        say("plugin not loaded: error " + std::to_string(GetLastError()) + " for " + utf8(path));
        return false;
    }
    say("plugin loaded");

    if (auto version = export_of<version_fn>(module, "reframework_plugin_required_version")) {
        // Starts at -1, so fields the plugin leaves unwritten show up in the printed version.
        HostVersion record{-1, -1, -1};
        version(&record);
        say("plugin requires version " + std::to_string(record.major) + "." + std::to_string(record.minor) + "." +
            std::to_string(record.patch));
    } else {
        say("plugin has no reframework_plugin_required_version");
    }

    if (auto initialize = export_of<initialize_fn>(module, "reframework_plugin_initialize")) {
        try {
            say(std::string("plugin initialize -> ") + (initialize(&host_initialize_param) ? "true" : "false"));
        } catch (const std::exception& error) {
            say(std::string("plugin initialize -> exception: ") + error.what());
        }
    } else {
        say("plugin has no reframework_plugin_initialize");
    }
    // True means loaded, even if initialise returned false or threw. The module is not freed, so
    // its code stays mapped.
    return true;
}
