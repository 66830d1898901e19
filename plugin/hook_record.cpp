#include "plugin/hook_record.h"

#include <windows.h>

#include <atomic>
#include <cstring>

constinit HookRecord hook_record = {
    hook_record_marker,
    hook_record_version,
    sizeof(HookRecordEntry),
    hook_record_capacity,
    0,
    {},
};

namespace {

bool readable(const MEMORY_BASIC_INFORMATION& region) {
    const DWORD read = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                       PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & read) != 0 &&
           (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// Copies up to size bytes from address, as far as readable memory reaches;
// the count copied. A target whose first bytes lie at the end of the
// readable memory keeps what there is of them. Read through the system,
// which reports memory that cannot be read instead of faulting, should the
// memory change meanwhile.
std::uint32_t read_own_memory(const void* address, std::uint8_t* into, std::size_t size) {
    const auto from = reinterpret_cast<std::uintptr_t>(address);
    std::size_t reach = 0;
    while (reach < size) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void*>(from + reach), &region, sizeof region) == 0 || !readable(region)) {
            break;
        }
        reach = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize - from;
    }
    if (reach > size) reach = size;
    SIZE_T got = 0;
    if (reach == 0 || !ReadProcessMemory(GetCurrentProcess(), address, into, reach, &got) || got != reach) return 0;
    return static_cast<std::uint32_t>(reach);
}

}  // namespace

void record_hook(const char* name, void* target, void* detour, void* trampoline) noexcept {
    std::atomic_ref<std::uint32_t> count(hook_record.count);
    const std::uint32_t n = count.load(std::memory_order_relaxed);
    const auto at = reinterpret_cast<std::uint64_t>(target);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (hook_record.entries[i].target == at) return;
    }
    if (n >= hook_record_capacity) return;
    HookRecordEntry& entry = hook_record.entries[n];
    entry = HookRecordEntry{};
    entry.target = at;
    entry.detour = reinterpret_cast<std::uint64_t>(detour);
    entry.trampoline = reinterpret_cast<std::uint64_t>(trampoline);
    if (name != nullptr) {
        const std::size_t length = strnlen(name, hook_record_name_size - 1);
        std::memcpy(entry.name, name, length);
    }
    entry.kept = read_own_memory(target, entry.original, hook_record_bytes);
    // The entry whole before the count that shows it to a reader.
    count.store(n + 1, std::memory_order_release);
}
