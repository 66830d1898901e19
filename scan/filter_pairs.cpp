#include <bit>
#include <cstring>

#include "scan/anchor_filter.h"

namespace {

inline bool has_pair(const std::uint64_t* pairs, unsigned pair) { return (pairs[pair >> 6] >> (pair & 63) & 1u) != 0; }

}  // namespace

std::size_t filter_pairs(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                         Candidate* out, std::size_t capacity, std::size_t& next) {
    const std::uint64_t* pairs = filter.pairs;
    std::size_t count = 0;
    std::size_t at = from;
    // Eight positions a step from one 8-byte load and the byte after it.
    while (at + 9 <= size && count + 8 <= capacity) {
        std::uint64_t word;
        std::memcpy(&word, block + at, 8);
        const std::uint64_t after = word >> 8 | static_cast<std::uint64_t>(block[at + 8]) << 56;
        unsigned found = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const auto pair = static_cast<unsigned>((word >> (8 * i) & 0xFF) | (after >> (8 * i) & 0xFF) << 8);
            found |= static_cast<unsigned>(has_pair(pairs, pair)) << i;
        }
        for (; found != 0; found &= found - 1) {
            out[count++] = {static_cast<std::uint32_t>(at + static_cast<unsigned>(std::countr_zero(found))), 1};
        }
        at += 8;
    }
    for (; at < size && count < capacity; ++at) {
        const bool hit = at + 1 < size ? has_pair(pairs, block[at] | static_cast<unsigned>(block[at + 1]) << 8)
                                       : filter.end_buckets != 0;
        if (hit) out[count++] = {static_cast<std::uint32_t>(at), 1};
    }
    next = at;
    return count;
}
