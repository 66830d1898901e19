#pragma once
// Brambleclock's record of what its hooks overwrote (plugin/hook_record.h),
// found in the memory of its module in the game and checked before it is
// trusted. Platform-neutral: the memory is the caller's.
#include <cstdint>
#include <string>
#include <vector>

#include "scan/memory_source.h"

// The plugin's module file name, as the game's module list gives it.
inline constexpr const char* plugin_module_name = "Brambleclock.dll";

// One hook the plugin kept the bytes of.
struct RecordedHook {
    std::string name;  // its slot name
    std::uint64_t target = 0;
    std::uint64_t detour = 0;
    std::vector<std::uint8_t> original;  // the target's first bytes before the hook
};

struct PluginRecord {
    std::vector<RecordedHook> hooks;
    // Why there is no record to go by, as a clause naming the module; empty
    // when there is one: its memory cannot be read, it holds none (a plugin
    // older than the record), or the one it holds is of another version.
    std::string problem;
};

// Searches the plugin module's memory (plugin, the module spanning
// [plugin_begin, plugin_end)) for the record and takes its entries: those
// whose target lies in the main module [main_begin, main_end), whose detour
// lies in the plugin module, and that kept enough of their bytes to undo a
// hook.
PluginRecord read_plugin_record(const MemorySource& plugin, std::uint64_t plugin_begin, std::uint64_t plugin_end,
                                std::uint64_t main_begin, std::uint64_t main_end);
