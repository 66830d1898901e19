#pragma once
// The search of memory for several patterns at once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/memory_source.h"
#include "scan/pattern.h"

// The granularity at which unreadable memory is told from readable memory.
inline constexpr std::size_t unreadable_page = 4096;

// The filter instructions find_patterns uses.
enum class ScanKernel { Scalar, Sse2, Ssse3, Avx2 };

// The fastest kernel this processor runs.
ScanKernel best_scan_kernel();

// The kernel find_patterns uses: best_scan_kernel() unless a test or a
// benchmark picks another (one the processor lacks runs the best it has
// below it).
extern ScanKernel scan_kernel;

// No limit on the matches kept per pattern.
inline constexpr std::size_t no_match_limit = SIZE_MAX;

// The matches of each pattern (same index as patterns) over memory: every
// start at which the whole pattern lies inside one region and matches, in
// ascending order, overlapping occurrences included. A pattern stops being
// searched once it has limit matches, so its list then holds its first
// limit matches. A part of a region that the reader cannot read is passed
// over as if it were not there. An empty pattern finds nothing. One pass
// over the memory, whatever the number of patterns.
std::vector<std::vector<std::uint64_t>> find_patterns(std::span<const Pattern> patterns,
                                                      const MemorySource& memory,
                                                      std::size_t limit = no_match_limit);

// The same results, one plain byte-by-byte pass per pattern and region:
// the reference that find_patterns must equal.
std::vector<std::vector<std::uint64_t>> find_patterns_simple(std::span<const Pattern> patterns,
                                                             const MemorySource& memory,
                                                             std::size_t limit = no_match_limit);
