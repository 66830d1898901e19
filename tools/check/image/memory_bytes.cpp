#include "image/memory_bytes.h"

#include <algorithm>

const ScanRegion* region_holding(const MemorySource& memory, std::uint64_t address) {
    auto after = std::upper_bound(memory.regions.begin(), memory.regions.end(), address,
                                  [](std::uint64_t a, const ScanRegion& r) { return a < r.address; });
    if (after == memory.regions.begin()) return nullptr;
    const ScanRegion& region = *(after - 1);
    return address - region.address < region_extent(region) ? &region : nullptr;
}

std::span<const std::uint8_t> bytes_at(const MemorySource& memory, std::uint64_t address, std::size_t size,
                                       std::vector<std::uint8_t>& scratch) {
    const ScanRegion* region = region_holding(memory, address);
    if (region == nullptr) return {};
    const std::uint64_t skip = address - region->address;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, region_extent(*region) - skip));
    if (region->data != nullptr) return {region->data + skip, count};
    if (memory.read == nullptr) return {};
    scratch.resize(count);
    if (!memory.read(memory.context, address, scratch.data(), count)) return {};
    return {scratch.data(), count};
}
