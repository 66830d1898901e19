#include "scan/module_scan.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

#include "plugin/log_file.h"

namespace {

// A region is read only when its protection allows reading: a no-access or
// execute-only page would fault, and a guard page would lose its guard.
bool region_is_readable(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_COMMIT) return false;
    if (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (region.Protect & readable) != 0;
}

}  // namespace

std::vector<std::uint64_t> find_pattern_in_range(const Pattern& pattern, std::uintptr_t begin,
                                                 std::uintptr_t end) {
    std::vector<std::uint64_t> matches;
    if (pattern.empty()) return matches;
    std::uintptr_t cursor = begin;
    while (cursor < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(cursor), &region, sizeof region) == 0) break;
        const auto region_begin = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        const std::uintptr_t region_end = region_begin + region.RegionSize;
        if (region_end <= cursor) break;  // a query that does not move the cursor would loop for ever
        if (region_is_readable(region)) {
            // Only the part of the region inside the range is read.
            const std::uintptr_t from = region_begin < begin ? begin : region_begin;
            const std::uintptr_t to = region_end > end ? end : region_end;
            match_block(reinterpret_cast<const std::uint8_t*>(from), to - from, pattern, matches);
        }
        cursor = region_end;
    }
    return matches;
}

std::vector<std::uint64_t> find_pattern(const char* text, const char* name) {
    HMODULE module = GetModuleHandleA(nullptr);
    if (module == nullptr) return {};
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) return {};
    const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    std::vector<std::uint64_t> matches = find_pattern_in_range(parse_pattern(text), base, base + info.SizeOfImage);
    if (matches.size() == 1 && log_file != nullptr) {
        std::fprintf(log_file, "Found AOB %s for %s at %llu\r\n", text, name,
                     static_cast<unsigned long long>(matches.front()));
    }
    return matches;
}
