#include "scan/anchor_filter.h"

#include <bit>

#if defined(BRAMBLECLOCK_VECTOR_FILTERS)
#include <emmintrin.h>

std::size_t filter_sse2(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                        Candidate* out, std::size_t capacity, std::size_t& next) {
    // Too many anchors to compare one by one: the nibble tables decide.
    if (filter.key_count == 0) return filter_scalar(block, size, from, filter, out, capacity, next);
    __m128i first[max_anchor_keys];
    __m128i second[max_anchor_keys];
    __m128i bit[max_anchor_keys];
    const std::size_t keys = filter.key_count;
    for (std::size_t k = 0; k < keys; ++k) {
        const AnchorKey& key = filter.keys[k];
        first[k] = _mm_set1_epi8(static_cast<char>(key.first));
        second[k] = _mm_set1_epi8(static_cast<char>(key.second));
        bit[k] = _mm_set1_epi8(static_cast<char>(key.bucket_bit));
    }
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t count = 0;
    std::size_t at = from;
    // Both loads of a step (at and at + 1) end inside the block.
    while (at + 17 <= size && count + 16 <= capacity) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at + 1));
        __m128i buckets = _mm_setzero_si128();
        for (std::size_t k = 0; k < keys; ++k) {
            const AnchorKey& key = filter.keys[k];
            const __m128i a = key.first_any ? ones : _mm_cmpeq_epi8(here, first[k]);
            const __m128i b = key.second_any ? ones : _mm_cmpeq_epi8(after, second[k]);
            buckets = _mm_or_si128(buckets, _mm_and_si128(_mm_and_si128(a, b), bit[k]));
        }
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(buckets, _mm_setzero_si128())) ^ 0xFFFF;
        if (hits != 0) {
            alignas(16) std::uint8_t lanes[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), buckets);
            for (unsigned mask = static_cast<unsigned>(hits); mask != 0; mask &= mask - 1) {
                const auto i = static_cast<unsigned>(std::countr_zero(mask));
                out[count++] = {static_cast<std::uint32_t>(at + i), lanes[i]};
            }
        }
        at += 16;
    }
    return finish_filter(block, size, at, filter, out, count, capacity, 16, next);
}

#endif
