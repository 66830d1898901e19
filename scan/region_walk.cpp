#include "scan/region_walk.h"

#include <windows.h>

namespace {

// A committed region is searched unless it is a guard region (reading it
// would use up its guard) or allows no access at all. Execute-only regions
// are searched too: every byte goes through read_process_memory, and a page
// that it refuses is passed over like any unreadable page.
bool region_is_searched(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_COMMIT) return false;
    return (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

}  // namespace

bool process_memory_is_executable(void* context, std::uint64_t address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQueryEx(static_cast<HANDLE>(context), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
                       &region, sizeof region) == 0)
        return false;
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (region.Protect & executable) != 0;
}

bool read_process_memory(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    SIZE_T copied = 0;
    const BOOL ok = ReadProcessMemory(static_cast<HANDLE>(context),
                                      reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), into, size,
                                      &copied);
    return ok && copied == size;
}

MemorySource readable_memory_of(void* process, std::uintptr_t begin, std::uintptr_t end) {
    MemorySource memory;
    memory.read = read_process_memory;
    memory.context = process;
    memory.executable = process_memory_is_executable;
    std::uintptr_t cursor = begin;
    while (cursor < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQueryEx(static_cast<HANDLE>(process), reinterpret_cast<const void*>(cursor), &region,
                           sizeof region) == 0)
            break;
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
