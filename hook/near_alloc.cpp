#include "hook/near_alloc.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace near_alloc {
namespace {

// One allocation-granularity reservation, cut into slots from its start.
struct Block {
    std::uint8_t* base;
    std::size_t size;
    std::size_t used;
};

std::vector<Block> blocks;

struct Limits {
    std::uint64_t granularity;
    std::uint64_t lowest;
    std::uint64_t highest;
};

Limits limits() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return {info.dwAllocationGranularity,
            reinterpret_cast<std::uint64_t>(info.lpMinimumApplicationAddress),
            reinterpret_cast<std::uint64_t>(info.lpMaximumApplicationAddress)};
}

std::uint64_t align_down(std::uint64_t v, std::uint64_t a) { return v - v % a; }
std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return align_down(v + a - 1, a); }

// The first block address at or above from that starts a free range of
// size bytes, not above last; 0 when there is none.
std::uint64_t free_above(std::uint64_t from, std::uint64_t last, std::uint64_t size, std::uint64_t gran) {
    std::uint64_t at = align_up(from, gran);
    while (at <= last) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) return 0;
        const std::uint64_t base = reinterpret_cast<std::uint64_t>(mbi.BaseAddress);
        const std::uint64_t end = base + mbi.RegionSize;
        if (mbi.State == MEM_FREE && at + size <= end) return at;
        if (end <= at) return 0;
        at = align_up(end, gran);
    }
    return 0;
}

// The last block address at or below from whose free range of size bytes
// lies there, not below first; 0 when there is none.
std::uint64_t free_below(std::uint64_t from, std::uint64_t first, std::uint64_t size, std::uint64_t gran) {
    std::uint64_t at = align_down(from, gran);
    while (at >= first && at != 0) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) return 0;
        const std::uint64_t base = reinterpret_cast<std::uint64_t>(mbi.BaseAddress);
        const std::uint64_t end = base + mbi.RegionSize;
        if (mbi.State == MEM_FREE) {
            const std::uint64_t top = end >= size ? align_down(end - size, gran) : 0;
            const std::uint64_t candidate = top < at ? top : at;
            if (candidate >= base && candidate >= first) return candidate;
        }
        // Step below the whole reservation, not just this region of it.
        const std::uint64_t start = mbi.State == MEM_FREE ? base : reinterpret_cast<std::uint64_t>(mbi.AllocationBase);
        if (start < gran || start - gran < first) return 0;
        at = align_down(start - gran, gran);
    }
    return 0;
}

std::uint8_t* new_block(std::uint64_t around, std::uint64_t lo, std::uint64_t hi, std::size_t size) {
    const Limits l = limits();
    if (lo < l.lowest) lo = l.lowest;
    if (hi > l.highest) hi = l.highest;
    if (hi < lo || hi - lo + 1 < size) return nullptr;
    const std::uint64_t last = hi + 1 - size;
    if (around < lo) around = lo;
    if (around > last) around = last;
    std::uint64_t up_from = around;
    std::uint64_t down_from = around;
    // Both directions, nearest candidate first; a candidate can be taken by
    // another thread between the query and the allocation, so search on.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint64_t up = free_above(up_from, last, size, l.granularity);
        const std::uint64_t down = free_below(down_from, lo, size, l.granularity);
        if (up == 0 && down == 0) return nullptr;
        const bool take_up = up != 0 && (down == 0 || up - around <= around - down);
        const std::uint64_t at = take_up ? up : down;
        void* p = VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (p != nullptr) return static_cast<std::uint8_t*>(p);
        if (take_up) up_from = at + l.granularity;
        else if (at >= l.granularity) down_from = at - l.granularity;
        else return nullptr;
    }
    return nullptr;
}

}  // namespace

Slot allocate(std::uint64_t around, std::uint64_t lo, std::uint64_t hi) {
    for (Block& b : blocks) {
        const std::uint64_t at = reinterpret_cast<std::uint64_t>(b.base) + b.used;
        if (b.used + slot_size <= b.size && at >= lo && at + slot_size - 1 <= hi) {
            b.used += slot_size;
            return {reinterpret_cast<std::uint8_t*>(at), b.base};
        }
    }
    const std::size_t size = static_cast<std::size_t>(limits().granularity);
    std::uint8_t* base = new_block(around, lo, hi, size);
    if (base == nullptr) return {};
    // A fresh block is readable and writable but not executable until written.
    blocks.push_back({base, size, slot_size});
    return {base, base};
}

bool write(Slot slot, const std::uint8_t* bytes, std::size_t size) {
    DWORD old = 0;
    if (!VirtualProtect(slot.address, size, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(slot.address, bytes, size);
    DWORD was = 0;
    if (!VirtualProtect(slot.address, size, PAGE_EXECUTE_READ, &was)) return false;
    // Processors (and the translator that runs x64 code on ARM64 Windows)
    // must not run what they held of these bytes before.
    FlushInstructionCache(GetCurrentProcess(), slot.address, size);
    return std::memcmp(slot.address, bytes, size) == 0;
}

}  // namespace near_alloc
