#pragma once
// The running game that --process names, opened for reading (Windows): its
// main module's extent and the memory of it that the plugin's scan would
// search, read from the other process.
#include <cstdint>
#include <string>
#include <vector>

#include "scan/memory_source.h"

// What the report says of the process.
struct ProcessInfo {
    std::string name;         // the executable's file name
    std::uint32_t pid = 0;
    std::string module_path;  // the main module's full path
    std::uint64_t base = 0;   // the main module's base address
    std::uint64_t size = 0;   // its SizeOfImage
};

class GameProcess {
public:
    GameProcess() = default;
    ~GameProcess();
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    // Opens the process named by `given` (a process id or an executable's
    // name) and finds its main module. Returns an empty string, or the one
    // line that says why not: no such process, several of that name (each
    // id with its start time), access denied, a 32-bit process, no main
    // module found.
    std::string open(const std::string& given);

    const ProcessInfo& info() const { return info_; }

    // The main module's regions as the plugin's walk meets them, read from
    // the process (local false). Valid while this lives.
    MemorySource memory() const;

    // True once the process has ended.
    bool has_exited() const;

    // The modules whose file name is name (case-insensitive), as the loader
    // lists them: each one's base and size.
    struct Module {
        std::uint64_t base = 0;
        std::uint64_t size = 0;
    };
    std::vector<Module> modules_named(const std::string& name) const;

    // The memory of [begin, end) of the process, region by region, as
    // memory() is of the main module.
    MemorySource memory_of(std::uint64_t begin, std::uint64_t end) const;

    // The committed executable memory of the process that no module maps
    // (where hooking libraries put their trampolines), in ascending order,
    // read through the same reader as memory().
    MemorySource code_outside_modules() const;

private:
    void* handle_ = nullptr;
    ProcessInfo info_;
};

// The one line for an OpenProcess failure with this Windows error code.
std::string open_failure_message(unsigned long error, std::uint32_t pid, const std::string& name);

// The line for several processes of one name; each entry "PID (started TIME)".
std::string several_processes_message(const std::string& given, const std::vector<std::string>& entries);
