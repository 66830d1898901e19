#include "scan/multi_scan.h"

std::vector<std::vector<std::uint64_t>> find_patterns(std::span<const Pattern> patterns, const MemorySource& memory,
                                                      std::size_t limit) {
    return find_patterns_simple(patterns, memory, limit);
}
