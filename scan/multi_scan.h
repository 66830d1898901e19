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

// How the matches of patterns searched together are counted: in groups that
// share a limit, and only those a test lets count.
struct MatchCounting {
    // The group of each pattern (same index as the patterns; empty: each
    // pattern is a group of its own). A group's patterns stop being searched
    // together, once the matches they hold together reach limit.
    std::span<const std::size_t> group;
    std::size_t limit = no_match_limit;
    // Whether the match of pattern p at address counts, bytes being the
    // matched bytes (as many as the pattern has); null: every match counts.
    // One that does not count is not kept and brings its group no nearer
    // its limit.
    bool (*counts)(void* context, std::size_t pattern, std::uint64_t address, const std::uint8_t* bytes) = nullptr;
    void* context = nullptr;
};

// The matches that count of each pattern (same index as patterns), in
// ascending order, over memory as find_patterns searches it. The reading
// stops once every pattern's group has reached its limit (or no pattern is
// left to search). A group that reached its limit holds that many matches
// among its lists, not necessarily its first ones; a group below it holds
// every match that counts. With one pattern a group and no test, this is
// find_patterns(patterns, memory, counting.limit).
std::vector<std::vector<std::uint64_t>> find_patterns(std::span<const Pattern> patterns,
                                                      const MemorySource& memory, const MatchCounting& counting);

// The same results, one plain byte-by-byte pass per pattern and region:
// the reference that find_patterns must equal.
std::vector<std::vector<std::uint64_t>> find_patterns_simple(std::span<const Pattern> patterns,
                                                             const MemorySource& memory,
                                                             std::size_t limit = no_match_limit);
