#pragma once
// The first stage of the multi-pattern scan: each pattern is represented by
// an anchor, two neighbouring positions of it (a byte or "any" each), and the
// anchors are grouped into eight buckets. A filter kernel reports every
// position of a block at which some bucket's anchor may start; the caller
// then verifies the patterns of those buckets in full.
#include <cstddef>
#include <cstdint>

// One anchor: its first and second byte, each possibly "any".
struct AnchorKey {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    bool first_any = false;
    bool second_any = false;
    std::uint8_t bucket_bit = 0;  // the bucket this anchor belongs to
};

// Anchors compared one by one at most; with more, key_count is 0 and only
// the nibble tables describe the buckets.
inline constexpr std::size_t max_anchor_keys = 16;

// The buckets of the anchors, in two forms: nibble tables (a byte b is in a
// bucket's set when low[b & 15] and high[b >> 4] both have its bit, which
// over-approximates a merged bucket) and the plain list of keys.
struct AnchorFilter {
    alignas(32) std::uint8_t first_low[32] = {};  // 16 entries, repeated for both 128-bit lanes
    alignas(32) std::uint8_t first_high[32] = {};
    alignas(32) std::uint8_t second_low[32] = {};
    alignas(32) std::uint8_t second_high[32] = {};
    // Buckets whose anchor is whole at the block's last byte (second "any").
    std::uint8_t end_buckets = 0;
    AnchorKey keys[max_anchor_keys];
    std::size_t key_count = 0;
    // Memory the vector kernels ask the processor to fetch while they scan
    // (streaming memory needs more reads in flight than the scan's own loads
    // keep): at position at, the line at ahead + at, while at + 128 <=
    // ahead_size. A fetch hint never faults and is not a read.
    const std::uint8_t* ahead = nullptr;
    std::size_t ahead_size = 0;
    // For filter_pairs: one bit per pair of bytes (first | second << 8) that
    // some anchor admits, 65536 bits.
    const std::uint64_t* pairs = nullptr;
};

// A position of the block and the buckets whose anchor may start there.
struct Candidate {
    std::uint32_t offset;
    std::uint32_t buckets;
};

// Each kernel reports, in ascending order, positions in [from, size) of
// block with a nonzero bucket set, a superset of those where some key's
// anchor starts (the second byte of an anchor at the last position counts as
// absent: only buckets with "any" there). It writes at most capacity
// candidates (capacity >= 128), returns how many, and sets next to the first
// position not yet examined (size when done). Reads only [block, block + size).
using FilterKernel = std::size_t (*)(const std::uint8_t* block, std::size_t size, std::size_t from,
                                     const AnchorFilter& filter, Candidate* out, std::size_t capacity,
                                     std::size_t& next);

std::size_t filter_scalar(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                          Candidate* out, std::size_t capacity, std::size_t& next);

// The end of a vector kernel whose steps of step positions wrote count
// candidates and left the positions from rest on: when out has no room for
// another step the caller resumes at rest, else the scalar filter does the
// tail. Returns the kernel's count and sets its next.
std::size_t finish_filter(const std::uint8_t* block, std::size_t size, std::size_t rest, const AnchorFilter& filter,
                          Candidate* out, std::size_t count, std::size_t capacity, std::size_t step,
                          std::size_t& next);

// One position at a time, exact: a position is a candidate when its byte
// and the next form a pair in filter.pairs, or when it is the last one and
// end_buckets is not empty. Reports bucket 1 for every candidate. For many
// anchors, where merged buckets would let most positions through.
std::size_t filter_pairs(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                         Candidate* out, std::size_t capacity, std::size_t& next);

#if defined(_M_X64) || defined(__x86_64__)
#define BRAMBLECLOCK_VECTOR_FILTERS 1
// 16 positions a step, exact comparisons per key (SSE2, every x86-64 processor).
std::size_t filter_sse2(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                        Candidate* out, std::size_t capacity, std::size_t& next);
// 32 positions a step, nibble-table lookups (SSSE3; call only when the processor has it).
std::size_t filter_ssse3(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                         Candidate* out, std::size_t capacity, std::size_t& next);
// 64 positions a step, nibble-table lookups (AVX2; call only when the processor has it).
std::size_t filter_avx2(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                        Candidate* out, std::size_t capacity, std::size_t& next);

#endif

// The bucket set at position at of the block by the nibble tables, the
// second byte absent at the last position. Kernels finish their tail with it.
std::uint8_t buckets_at(const std::uint8_t* block, std::size_t size, std::size_t at, const AnchorFilter& filter);
