#include "scan/anchor_filter.h"

std::uint8_t buckets_at(const std::uint8_t* block, std::size_t size, std::size_t at, const AnchorFilter& filter) {
    const std::uint8_t first = block[at];
    const auto in_first = static_cast<std::uint8_t>(filter.first_low[first & 15] & filter.first_high[first >> 4]);
    if (at + 1 == size) return static_cast<std::uint8_t>(in_first & filter.end_buckets);
    const std::uint8_t second = block[at + 1];
    return static_cast<std::uint8_t>(in_first & filter.second_low[second & 15] & filter.second_high[second >> 4]);
}

std::size_t filter_scalar(const std::uint8_t* block, std::size_t size, std::size_t from, const AnchorFilter& filter,
                          Candidate* out, std::size_t capacity, std::size_t& next) {
    std::size_t count = 0;
    std::size_t at = from;
    for (; at < size && count < capacity; ++at) {
        if (const std::uint8_t buckets = buckets_at(block, size, at, filter)) {
            out[count++] = {static_cast<std::uint32_t>(at), buckets};
        }
    }
    next = at;
    return count;
}

std::size_t finish_filter(const std::uint8_t* block, std::size_t size, std::size_t rest, const AnchorFilter& filter,
                          Candidate* out, std::size_t count, std::size_t capacity, std::size_t step,
                          std::size_t& next) {
    next = rest;
    if (count + step > capacity) return count;
    return count + filter_scalar(block, size, rest, filter, out + count, capacity - count, next);
}
