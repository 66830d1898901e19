#pragma once
// How closely a pattern matches memory when bytes may differ, be inserted or
// be removed: each changed fixed byte, each byte inserted into the pattern's
// stretch and each pattern byte missing there is one difference; wildcards
// match anything.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/pattern.h"

// The best alignment of a whole pattern against memory from a fixed start.
struct Alignment {
    std::size_t differences = 0;
    std::size_t length = 0;           // bytes of memory it covers from the start
    std::vector<bool> differs;        // per covered byte: changed, or inserted
    std::vector<bool> inserted;       // per covered byte: not in the pattern
    std::vector<bool> wild;           // per covered byte: under a pattern wildcard
    std::vector<std::size_t> removed; // covered positions before which a pattern byte is missing
};

// The alignment of the whole pattern against bytes from their first, with at
// most max_differences differences and ending anywhere; false when every
// alignment has more. Of equal ones, the one covering fewest bytes.
bool align_at(const Pattern& pattern, std::span<const std::uint8_t> bytes, std::size_t max_differences,
              Alignment& alignment);

// A quick test over a stretch of memory: true when the pattern aligns
// somewhere inside it with at most max_differences differences (the
// bit-parallel edit distance for patterns of up to 64 bytes; longer ones
// always pass and are left to align_at).
class NearFilter {
public:
    NearFilter(const Pattern& pattern, std::size_t max_differences);
    bool passes(std::span<const std::uint8_t> bytes) const;

private:
    std::size_t length_;
    std::size_t max_differences_;
    std::uint64_t equal_[256] = {};  // bit i: pattern position i admits the byte
};
