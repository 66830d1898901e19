#include "drift/search_threads.h"

#include <algorithm>
#include <thread>

unsigned search_threads(const MemorySource& memory) {
    constexpr std::uint64_t bytes_per_thread = std::uint64_t{32} << 20;
    constexpr unsigned most = 8;
    std::uint64_t total = 0;
    for (const ScanRegion& region : memory.regions) total += region_extent(region);
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const auto by_size = static_cast<unsigned>(std::min<std::uint64_t>(most, total / bytes_per_thread + 1));
    return std::min({by_size, hardware, most});
}
