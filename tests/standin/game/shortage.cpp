/*
 * Reserves the free address space around the main module's image, then gives it back after a
 * delay. start_near_shortage walks that space region by region, collects its reservations in a
 * list and starts a thread on end_shortage, which sleeps and releases them. The list and the delay
 * need no lock, since both are filled before the thread starts.
 */
#include "game/shortage.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/output.h"

namespace {

std::vector<void*> reserved;
DWORD shortage_ms = 0;

DWORD WINAPI end_shortage(void*) {
    Sleep(shortage_ms);
    // MEM_RELEASE requires size 0 and the base address that VirtualAlloc returned, which is what
    // the list holds.
    for (void* range : reserved) VirtualFree(range, 0, MEM_RELEASE);
    say("shortage over");
    return 0;
}

}  // namespace

void start_near_shortage(double seconds) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::uint64_t reach = std::uint64_t{1} << 31;
    const std::uint64_t image = reinterpret_cast<std::uintptr_t>(base);
    const std::uint64_t lowest = reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress);
    // Starts 2 GB below the image, or at the lowest usable address when the image lies too low for
    // that.
    std::uint64_t at = image > lowest + reach ? image - reach : lowest;
    const std::uint64_t end = image + nt->OptionalHeader.SizeOfImage + reach;
    const std::uint64_t granularity = info.dwAllocationGranularity;
    while (at < end) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) break;
        const std::uint64_t region_end = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
        if (mbi.State == MEM_FREE) {
            // Reservations begin on the allocation granularity, so round up: with 0x10000,
            // 0x12345000 becomes 0x12350000. A region that ends before that point is passed over.
            const std::uint64_t from = (at + granularity - 1) / granularity * granularity;
            if (from < region_end) {
                if (void* range = VirtualAlloc(reinterpret_cast<void*>(from), region_end - from, MEM_RESERVE,
                                               PAGE_NOACCESS)) {
                    reserved.push_back(range);
                }
            }
        }
        at = region_end;
    }
    shortage_ms = static_cast<DWORD>(seconds * 1000);
    say("shortage of " + std::to_string(reserved.size()) + " ranges for " + std::to_string(shortage_ms) + " ms");
    const HANDLE thread = CreateThread(nullptr, 0, end_shortage, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}
