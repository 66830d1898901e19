#pragma once
// The search of memory for the places where patterns nearly match, in one
// pass of the plugin's scan: each pattern is cut into one piece more than
// the differences allowed, so that at least one piece is untouched at any
// such place and found exactly; around each piece found the whole pattern
// is aligned.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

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
    // first, then fewest differences, then lower addresses.
    std::vector<NearPlace> places;
    // Filled in: a piece occurred so often that its later occurrences were
    // not followed, so places may be missing.
    bool cut_short = false;
};

// The most occurrences of one piece (or exact pattern) followed.
inline constexpr std::size_t piece_match_limit = std::size_t{1} << 20;

// Fills in every search and the exact matches (up to piece_match_limit) of
// each exact pattern, in one pass over memory. is_function_start tells the
// function starts, which rank first.
void search_near(std::vector<NearSearch>& searches, std::span<const Pattern> exact,
                 std::vector<std::vector<std::uint64_t>>& exact_matches, const MemorySource& memory,
                 const std::function<bool(std::uint64_t)>& is_function_start);
