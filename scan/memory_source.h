#pragma once
// The memory a scan searches, as its caller describes it: a list of regions
// and, for regions not readable in place, a reader that cannot fault.
#include <cstddef>
#include <cstdint>
#include <vector>

// A stretch of memory in which an occurrence must lie whole. address is the
// address that matches are reported at. When data is set the region's bytes
// are read there directly (the caller vouches that they stay readable);
// otherwise they are read through the source's reader.
struct ScanRegion {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    const std::uint8_t* data = nullptr;
};

// The bytes of the region that lie in the address space: a region whose
// last byte is the top address ends there (its end is 2^64, written 0).
inline std::uint64_t region_extent(const ScanRegion& region) {
    const std::uint64_t room = 0 - region.address;  // to the top; 0 means the whole space
    return room != 0 && region.size > room ? room : region.size;
}

// Copies size bytes from address into `into`; false when not all of them
// could be read. Must never fault, whatever happens to the memory meanwhile.
using ReadMemory = bool (*)(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size);

// True when code at address, anywhere in the address space (not only in the
// regions), may run: the memory is committed and its protection allows
// execution. Must never fault.
using IsExecutable = bool (*)(void* context, std::uint64_t address);

// Regions in ascending address order, not overlapping, and the reader (with
// its context) for those whose data is null.
struct MemorySource {
    std::vector<ScanRegion> regions;
    ReadMemory read = nullptr;
    void* context = nullptr;
    // The addresses are this process's own memory: while the scan searches
    // one chunk it may hint the processor to fetch the next (a hint never
    // faults). Leave false for addresses of another address space.
    bool local = false;
    // Where another library's jump at a function's start may lead (with the
    // same context); null: nowhere, so no hooked function is recognised.
    IsExecutable executable = nullptr;
};
