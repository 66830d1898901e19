// Compiled with AVX2 enabled; called only after a run-time check.
#include "scan/anchor_filter.h"

#include <bit>

#if defined(BRAMBLECLOCK_VECTOR_FILTERS)
#include <immintrin.h>

namespace {

// The first-byte and second-byte bucket sets of 32 positions, from their
// bytes' nibbles.
struct Lookups {
    __m256i first;
    __m256i second;
};

inline Lookups lookups(__m256i bytes, __m256i first_low, __m256i first_high, __m256i second_low, __m256i second_high,
                       __m256i nibble) {
    const __m256i low = _mm256_and_si256(bytes, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    return {_mm256_and_si256(_mm256_shuffle_epi8(first_low, low), _mm256_shuffle_epi8(first_high, high)),
            _mm256_and_si256(_mm256_shuffle_epi8(second_low, low), _mm256_shuffle_epi8(second_high, high))};
}

// The 32 bytes that start one byte before current: the last byte of
// previous, then current's first 31.
inline __m256i one_byte_later(__m256i previous, __m256i current) {
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 15);
}

// Appends the positions of one 32-byte step whose bucket set is not empty.
inline std::size_t emit(__m256i buckets, std::size_t at, Candidate* out) {
    const auto empty = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(buckets, _mm256_setzero_si256())));
    std::uint32_t mask = ~empty;
    if (mask == 0) return 0;
    alignas(32) std::uint8_t lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), buckets);
    std::size_t count = 0;
    for (; mask != 0; mask &= mask - 1) {
        const auto i = static_cast<unsigned>(std::countr_zero(mask));
        out[count++] = {static_cast<std::uint32_t>(at + i), lanes[i]};
    }
    return count;
}

}  // namespace

std::size_t filter_avx2(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                        Candidate* out, std::size_t capacity, std::size_t& next) {
    const __m256i first_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(filter.first_low));
    const __m256i first_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(filter.first_high));
    const __m256i second_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(filter.second_low));
    const __m256i second_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(filter.second_high));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::size_t count = 0;
    std::size_t at = from;
    // Each step loads the 128 bytes at [at, at + 128) once and decides the
    // positions at - 1 .. at + 126: a position's first-byte set comes from
    // its byte, its second-byte set from the byte after it. The first
    // step has no position before from, so its carried set is empty.
    __m256i carried = _mm256_setzero_si256();
    while (at + 128 <= size && count + 128 <= capacity) {
        const std::uint8_t* p = block + at;
        if (at + 128 <= filter.ahead_size) {
            _mm_prefetch(reinterpret_cast<const char*>(filter.ahead + at), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(filter.ahead + at + 64), _MM_HINT_T0);
        }
        const Lookups l0 = lookups(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), first_low, first_high,
                                   second_low, second_high, nibble);
        const Lookups l1 = lookups(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), first_low, first_high,
                                   second_low, second_high, nibble);
        const Lookups l2 = lookups(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), first_low, first_high,
                                   second_low, second_high, nibble);
        const Lookups l3 = lookups(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)), first_low, first_high,
                                   second_low, second_high, nibble);
        const __m256i b0 = _mm256_and_si256(one_byte_later(carried, l0.first), l0.second);
        const __m256i b1 = _mm256_and_si256(one_byte_later(l0.first, l1.first), l1.second);
        const __m256i b2 = _mm256_and_si256(one_byte_later(l1.first, l2.first), l2.second);
        const __m256i b3 = _mm256_and_si256(one_byte_later(l2.first, l3.first), l3.second);
        carried = l3.first;
        const __m256i any = _mm256_or_si256(_mm256_or_si256(b0, b1), _mm256_or_si256(b2, b3));
        if (!_mm256_testz_si256(any, any)) {
            count += emit(b0, at - 1, out + count);
            count += emit(b1, at + 31, out + count);
            count += emit(b2, at + 63, out + count);
            count += emit(b3, at + 95, out + count);
        }
        at += 128;
    }
    // Positions from at - 1 on are left when a step ran (at - 1 waits for its
    // second byte), from at when none did.
    const std::size_t rest = at > from ? at - 1 : at;
    return finish_filter(block, size, rest, filter, out, count, capacity, 128, next);
}

#endif
