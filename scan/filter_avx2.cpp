// Compiled with AVX2 enabled; called only after a run-time check.
#include "scan/anchor_filter.h"

#include <bit>

#if defined(_M_X64) || defined(__x86_64__)
#include <immintrin.h>

namespace {

// The bucket set of 32 positions: the nibble lookups of each position's byte
// and of the byte after it.
inline __m256i buckets_of(__m256i here, __m256i after, __m256i first_low, __m256i first_high, __m256i second_low,
                          __m256i second_high, __m256i nibble) {
    const __m256i a = _mm256_and_si256(_mm256_shuffle_epi8(first_low, _mm256_and_si256(here, nibble)),
                                       _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(here, 4), nibble)));
    const __m256i b = _mm256_and_si256(_mm256_shuffle_epi8(second_low, _mm256_and_si256(after, nibble)),
                                       _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(after, 4), nibble)));
    return _mm256_and_si256(a, b);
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
    // Every load of a step (at .. at + 64) ends inside the block.
    while (at + 65 <= size && count + 64 <= capacity) {
        const std::uint8_t* p = block + at;
        const __m256i here0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i after0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i here1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i after1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
        const __m256i b0 = buckets_of(here0, after0, first_low, first_high, second_low, second_high, nibble);
        const __m256i b1 = buckets_of(here1, after1, first_low, first_high, second_low, second_high, nibble);
        const __m256i any = _mm256_or_si256(b0, b1);
        if (!_mm256_testz_si256(any, any)) {
            count += emit(b0, at, out + count);
            count += emit(b1, at + 32, out + count);
        }
        at += 64;
    }
    if (count + 64 > capacity) {
        next = at;
        return count;
    }
    std::size_t tail_next = at;
    count += filter_scalar(block, size, at, filter, out + count, capacity - count, tail_next);
    next = tail_next;
    return count;
}

#else

std::size_t filter_avx2(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                        Candidate* out, std::size_t capacity, std::size_t& next) {
    return filter_scalar(block, size, from, filter, out, capacity, next);
}

#endif
