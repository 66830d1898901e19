/*
 * Finds matches by the plainest route: for each pattern in turn it walks the regions, splits them
 * into stretches that can be read, and runs match_block over each stretch. A stretch is either the
 * region's own bytes, when region.data points at them, or a copy in a local buffer, so the
 * reported addresses are moved back to the region's before they are stored. Results follow the
 * order of memory.regions; nothing sorts them afterwards.
 */
#include "scan/multi_scan.h"

#include <algorithm>

namespace {

// Calls search for each stretch of the region that can be read: the whole
// region when it reads in one piece, else its readable runs of pages.
template <typename Search>
void for_each_readable_stretch(const MemorySource& memory, const ScanRegion& region, Search&& search) {
    const std::uint64_t extent = region_extent(region);
    if (region.data != nullptr) {
        search(region.address, region.data, static_cast<std::size_t>(extent));
        return;
    }
    if (memory.read == nullptr) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(extent));
    if (memory.read(memory.context, region.address, bytes.data(), bytes.size())) {
        search(region.address, bytes.data(), bytes.size());
        return;
    }
    bytes.clear();
    // Offsets from the region's start: its end may be the top of the address space.
    std::uint64_t stretch_begin = 0;
    for (std::uint64_t at = 0; at < extent;) {
        // The first step may be short so that later ones start on a page boundary: from address
        // 0x1F00 it is 0x100 bytes, then 4096 at a time.
        const std::uint64_t to_page_end = unreadable_page - (region.address + at) % unreadable_page;
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(extent - at, to_page_end));
        const std::size_t old_size = bytes.size();
        bytes.resize(old_size + size);
        if (!memory.read(memory.context, region.address + at, bytes.data() + old_size, size)) {
            bytes.resize(old_size);
            // Ends the run before the unreadable page. Joining the runs on either side of it would
            // report matches across the gap. The run may be empty, which match_block turns away.
            search(region.address + stretch_begin, bytes.data(), bytes.size());
            bytes.clear();
            stretch_begin = at + size;
        }
        at += size;
    }
    search(region.address + stretch_begin, bytes.data(), bytes.size());
}

}  // namespace

std::vector<std::vector<std::uint64_t>> find_patterns_simple(std::span<const Pattern> patterns,
                                                             const MemorySource& memory, std::size_t limit) {
    std::vector<std::vector<std::uint64_t>> results(patterns.size());
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        for (const ScanRegion& region : memory.regions) {
            for_each_readable_stretch(memory, region, [&](std::uint64_t address, const std::uint8_t* bytes,
                                                          std::size_t size) {
                std::vector<std::uint64_t> found;
                match_block(bytes, size, patterns[p], found);
                for (std::uint64_t& match : found) {
                    match = match - reinterpret_cast<std::uintptr_t>(bytes) + address;
                }
                results[p].insert(results[p].end(), found.begin(), found.end());
            });
        }
        // Cut after the whole walk, so the limit saves no searching here.
        if (results[p].size() > limit) results[p].resize(limit);
    }
    return results;
}
