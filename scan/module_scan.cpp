#include "scan/module_scan.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

#include "plugin/log_file.h"
#include "scan/detection.h"
#include "scan/multi_scan.h"
#include "scan/signatures.h"

namespace {

// A committed region is searched unless it is a guard region (reading it
// would use up its guard) or allows no access at all. Execute-only regions
// are searched too: every byte goes through read_own_memory, and a page that
// it refuses is passed over like any unreadable page.
bool region_is_searched(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_COMMIT) return false;
    return (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

}  // namespace

bool own_memory_is_executable(void*, std::uint64_t address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), &region, sizeof region) == 0)
        return false;
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (region.Protect & executable) != 0;
}

bool read_own_memory(void*, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    SIZE_T copied = 0;
    const BOOL ok = ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)),
                                      into, size, &copied);
    return ok && copied == size;
}

MemorySource readable_memory(std::uintptr_t begin, std::uintptr_t end) {
    MemorySource memory;
    memory.read = read_own_memory;
    memory.local = true;
    memory.executable = own_memory_is_executable;
    std::uintptr_t cursor = begin;
    while (cursor < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(cursor), &region, sizeof region) == 0) break;
        const auto region_begin = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        const std::uintptr_t region_end = region_begin + region.RegionSize;
        if (region_end <= cursor) break;  // a query that does not move the cursor would loop for ever
        if (region_is_searched(region)) {
            // Searched from the range's start, but to the region's own end:
            // the region holding an image's end runs to its last page's end
            // whatever SizeOfImage says.
            const std::uintptr_t from = region_begin < begin ? begin : region_begin;
            memory.regions.push_back({from, region_end - from, nullptr});
        }
        cursor = region_end;
    }
    return memory;
}

MemorySource main_module_memory() {
    HMODULE module = GetModuleHandleA(nullptr);
    if (module == nullptr) return {};
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) return {};
    const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    return readable_memory(base, base + info.SizeOfImage);
}

std::vector<std::uint64_t> find_pattern_in_range(const Pattern& pattern, std::uintptr_t begin, std::uintptr_t end) {
    const Pattern patterns[1] = {pattern};
    return find_patterns_simple(patterns, readable_memory(begin, end)).front();
}

std::vector<std::uint64_t> find_pattern(const char* text, const char* name) {
    const Pattern patterns[1] = {parse_pattern(text)};
    std::vector<std::uint64_t> matches = find_patterns_simple(patterns, main_module_memory()).front();
    if (matches.size() == 1 && log_file != nullptr) {
        std::fputs(found_line(text, name, matches.front()).c_str(), log_file);
    }
    return matches;
}

bool scan_signatures() {
    const AttemptOutcome outcome = run_detection_attempt(game_functions, main_module_memory());
    load_method = outcome.method;
    if (outcome.mhr_extras_found) mhr_extras_found = true;
    if (log_file != nullptr) {
        std::fputs(outcome.log.c_str(), log_file);
        std::fflush(log_file);
    }
    return load_method != LoadMethod::None;
}
