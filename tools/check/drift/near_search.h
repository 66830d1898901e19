#pragma once
// The search of memory for the places where patterns nearly match, in one
// pass of the plugin's scan: each pattern is cut into one piece more than
// the differences allowed, so that at least one piece is untouched at any
// such place and found exactly; around each piece found the whole pattern
// is aligned. The memory is searched in shares, each on its own and among
// threads, so that what the search holds at once stays small whatever the
// memory holds: a piece found at every byte (all zeros, one function
// repeated) costs time up to a limit per share, not memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "detect/candidates.h"
#include "drift/near_match.h"
#include "scan/memory_source.h"
#include "scan/pattern.h"

// A place where the pattern aligns with few differences.
struct NearPlace {
    std::uint64_t address = 0;
    Alignment alignment;
};

struct NearSearch {
    Pattern pattern;
    std::size_t max_differences = 0;
    // Filled in: places that do not overlap each other, function starts
    // first, then fewest differences, then lower addresses; at most
    // kept_places of them.
    std::vector<NearPlace> places;
    // Filled in: its pieces occurred so often that not every place where
    // one occurs was aligned, or more places were found than are kept.
    bool cut_short = false;
};

// The matches of an exact pattern: every one counted, the first ones kept.
struct ExactMatches {
    std::vector<std::uint64_t> first;  // ascending, at most listed_matches
    std::size_t count = 0;
};

// The bytes of memory searched as one share.
inline constexpr std::uint64_t near_share_bytes = std::uint64_t{2} << 20;
// Of one search in one share, the starts aligned at most; and of a search,
// the places kept at most.
inline constexpr std::size_t aligned_per_share = 4096;
inline constexpr std::size_t kept_places = 4096;

// Fills in every search and the matches of each exact pattern, in one pass
// over memory. is_function_start tells the function starts, which rank
// first; it is called from several threads at once.
void search_near(std::vector<NearSearch>& searches, std::span<const Pattern> exact, std::vector<ExactMatches>& exact_matches,
                 const MemorySource& memory, const std::function<bool(std::uint64_t)>& is_function_start);
