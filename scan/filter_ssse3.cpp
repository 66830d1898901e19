// Compiled with SSSE3 enabled; called only after a run-time check.
#include "scan/anchor_filter.h"

#include <bit>

#if defined(BRAMBLECLOCK_VECTOR_FILTERS)
#include <tmmintrin.h>

namespace {

struct Lookups {
    __m128i first;
    __m128i second;
};

// The first-byte and second-byte bucket sets of 16 positions, from their
// bytes' nibbles.
struct Tables {
    __m128i first_low, first_high, second_low, second_high, nibble;
};

inline Lookups lookups(__m128i bytes, const Tables& t) {
    const __m128i low = _mm_and_si128(bytes, t.nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), t.nibble);
    return {_mm_and_si128(_mm_shuffle_epi8(t.first_low, low), _mm_shuffle_epi8(t.first_high, high)),
            _mm_and_si128(_mm_shuffle_epi8(t.second_low, low), _mm_shuffle_epi8(t.second_high, high))};
}

inline __m128i table(const std::uint8_t* entries) { return _mm_load_si128(reinterpret_cast<const __m128i*>(entries)); }

}  // namespace

std::size_t filter_ssse3(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                         Candidate* out, std::size_t capacity, std::size_t& next) {
    const Tables tables{table(filter.first_low), table(filter.first_high), table(filter.second_low),
                        table(filter.second_high), _mm_set1_epi8(0x0F)};
    std::size_t count = 0;
    std::size_t at = from;
    // As the AVX2 kernel, 32 bytes a step: each step decides the positions
    // at - 1 .. at + 30, the set of at - 1 carried from the step before.
    __m128i carried = _mm_setzero_si128();
    while (at + 32 <= size && count + 32 <= capacity) {
        const std::uint8_t* p = block + at;
        if ((at & 63) == 0 && at + 128 <= filter.ahead_size) {
            _mm_prefetch(reinterpret_cast<const char*>(filter.ahead + at), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(filter.ahead + at + 64), _MM_HINT_T0);
        }
        const Lookups l0 = lookups(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), tables);
        const Lookups l1 = lookups(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), tables);
        const __m128i b0 = _mm_and_si128(_mm_alignr_epi8(l0.first, carried, 15), l0.second);
        const __m128i b1 = _mm_and_si128(_mm_alignr_epi8(l1.first, l0.first, 15), l1.second);
        carried = l1.first;
        const __m128i zero = _mm_setzero_si128();
        const auto empty = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b0, zero)) |
                                                      _mm_movemask_epi8(_mm_cmpeq_epi8(b1, zero)) << 16);
        if (empty != 0xFFFFFFFFu) {
            alignas(16) std::uint8_t lanes[32];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), b0);
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 16), b1);
            for (std::uint32_t mask = ~empty; mask != 0; mask &= mask - 1) {
                const auto i = static_cast<unsigned>(std::countr_zero(mask));
                out[count++] = {static_cast<std::uint32_t>(at - 1 + i), lanes[i]};
            }
        }
        at += 32;
    }
    const std::size_t rest = at > from ? at - 1 : at;
    return finish_filter(block, size, rest, filter, out, count, capacity, 32, next);
}

#endif
