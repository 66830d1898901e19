#include "scan/anchor_choice.h"

#include <algorithm>
#include <array>

namespace {

// How often a byte value turns up in x64 code and data, relative to a
// value picked at random (1). Anchors are built from rare bytes; the list
// need not be exact, only rank the usual suspects low.
double byte_commonness(std::uint8_t byte) {
    switch (byte) {
        case 0x00: return 40;
        case 0x48: return 24;
        case 0x8B: return 18;
        case 0xFF: return 16;
        case 0x89: return 12;
        case 0xCC: return 10;
        case 0x4C: case 0x24: case 0x83: return 8;
        case 0x0F: case 0x40: case 0x41: case 0x8D: return 6;
        case 0x44: case 0xE8: case 0x01: return 5;
        case 0x45: case 0x49: case 0x85: case 0x08: case 0x10: case 0x20: case 0xC0: return 4;
        case 0x4D: case 0xC3: case 0x74: case 0x75: case 0x33: case 0xC4: case 0xC7: case 0x84:
        case 0x28: case 0x30: case 0x18: case 0x90: case 0x02: case 0x04: return 3;
        case 0x38: case 0x5C: case 0x5B: case 0x50: case 0x54: case 0xEB: case 0x03: case 0x0C:
        case 0x80: case 0x63: case 0xF8: case 0xF0: case 0x8A: case 0xB6: return 2;
        default: return 1;
    }
}

constexpr double any_commonness = 256;

}  // namespace

bool same_key(const AnchorKey& a, const AnchorKey& b) {
    return a.first_any == b.first_any && a.second_any == b.second_any && (a.first_any || a.first == b.first) &&
           (a.second_any || a.second == b.second);
}

std::vector<AnchorWindow> anchor_windows(const Pattern& pattern) {
    std::vector<AnchorWindow> all;
    for (std::size_t offset = 0; offset < pattern.size(); ++offset) {
        AnchorWindow w{offset, {}, 0};
        const std::uint8_t a = pattern[offset];
        w.key.first_any = a == wildcard_byte;
        w.key.first = w.key.first_any ? 0 : a;
        const bool has_second = offset + 1 < pattern.size();
        w.key.second_any = !has_second || pattern[offset + 1] == wildcard_byte;
        w.key.second = w.key.second_any ? 0 : pattern[offset + 1];
        w.score = (w.key.first_any ? any_commonness : byte_commonness(w.key.first)) *
                  (w.key.second_any ? any_commonness : byte_commonness(w.key.second));
        // One repeated byte is flooded by memory full of that byte.
        if (!w.key.first_any && !w.key.second_any && w.key.first == w.key.second) w.score *= 16;
        all.push_back(w);
    }
    std::stable_sort(all.begin(), all.end(), [](const AnchorWindow& x, const AnchorWindow& y) { return x.score < y.score; });
    std::vector<AnchorWindow> distinct;
    for (const AnchorWindow& w : all) {
        const bool seen = std::any_of(distinct.begin(), distinct.end(),
                                      [&](const AnchorWindow& d) { return same_key(d.key, w.key); });
        if (!seen) distinct.push_back(w);
        if (distinct.size() == 8) break;
    }
    return distinct;
}

namespace {

// The values a nibble-table bucket admits at one position, as a mask of 256.
using ByteSet = std::array<bool, 256>;

double set_weight(const ByteSet& set) {
    double weight = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        if (set[b]) weight += byte_commonness(static_cast<std::uint8_t>(b));
    }
    return weight;
}

// One bucket under construction: the nibbles its keys use at each position.
struct BucketPlan {
    std::uint16_t first_low = 0, first_high = 0, second_low = 0, second_high = 0;
    std::vector<std::size_t> keys;

    void add(const AnchorKey& key) {
        if (key.first_any) {
            first_low = first_high = 0xFFFF;
        } else {
            first_low = static_cast<std::uint16_t>(first_low | 1u << (key.first & 15));
            first_high = static_cast<std::uint16_t>(first_high | 1u << (key.first >> 4));
        }
        if (key.second_any) {
            second_low = second_high = 0xFFFF;
        } else {
            second_low = static_cast<std::uint16_t>(second_low | 1u << (key.second & 15));
            second_high = static_cast<std::uint16_t>(second_high | 1u << (key.second >> 4));
        }
    }
    // How often memory would pass this bucket, roughly.
    double cost() const {
        ByteSet first{}, second{};
        for (std::size_t b = 0; b < 256; ++b) {
            first[b] = (first_low >> (b & 15) & 1u) && (first_high >> (b >> 4) & 1u);
            second[b] = (second_low >> (b & 15) & 1u) && (second_high >> (b >> 4) & 1u);
        }
        return set_weight(first) * set_weight(second);
    }
};

}  // namespace

AnchorFilter build_anchor_filter(const std::vector<AnchorKey>& keys, std::vector<std::size_t>& bucket_of) {
    AnchorFilter filter;
    bucket_of.assign(keys.size(), 0);
    std::vector<BucketPlan> plans(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        plans[k].add(keys[k]);
        plans[k].keys.push_back(k);
    }
    std::vector<double> costs(plans.size());
    for (std::size_t k = 0; k < plans.size(); ++k) costs[k] = plans[k].cost();
    while (plans.size() > 8) {
        std::size_t best_a = 0, best_b = 1;
        double best_cost = -1;
        for (std::size_t a = 0; a < plans.size(); ++a) {
            for (std::size_t b = a + 1; b < plans.size(); ++b) {
                BucketPlan merged = plans[a];
                for (std::size_t k : plans[b].keys) merged.add(keys[k]);
                const double added = merged.cost() - costs[a] - costs[b];
                if (best_cost < 0 || added < best_cost) {
                    best_cost = added;
                    best_a = a;
                    best_b = b;
                }
            }
        }
        for (std::size_t k : plans[best_b].keys) {
            plans[best_a].add(keys[k]);
            plans[best_a].keys.push_back(k);
        }
        costs[best_a] = plans[best_a].cost();
        plans.erase(plans.begin() + static_cast<std::ptrdiff_t>(best_b));
        costs.erase(costs.begin() + static_cast<std::ptrdiff_t>(best_b));
    }
    filter.key_count = keys.size() <= max_anchor_keys ? keys.size() : 0;
    for (std::size_t bucket = 0; bucket < plans.size(); ++bucket) {
        const auto bit = static_cast<std::uint8_t>(1u << bucket);
        const BucketPlan& plan = plans[bucket];
        for (std::size_t n = 0; n < 16; ++n) {
            if (plan.first_low >> n & 1u) filter.first_low[n] |= bit;
            if (plan.first_high >> n & 1u) filter.first_high[n] |= bit;
            if (plan.second_low >> n & 1u) filter.second_low[n] |= bit;
            if (plan.second_high >> n & 1u) filter.second_high[n] |= bit;
        }
        for (std::size_t k : plan.keys) {
            if (keys[k].second_any) filter.end_buckets |= bit;
            if (filter.key_count != 0) {
                filter.keys[k] = keys[k];
                filter.keys[k].bucket_bit = bit;
            }
            bucket_of[k] = bucket;
        }
    }
    for (std::size_t n = 0; n < 16; ++n) {
        filter.first_low[n + 16] = filter.first_low[n];
        filter.first_high[n + 16] = filter.first_high[n];
        filter.second_low[n + 16] = filter.second_low[n];
        filter.second_high[n + 16] = filter.second_high[n];
    }
    return filter;
}

std::size_t bucket_pairs(const AnchorFilter& filter, unsigned bucket) {
    const auto bit = static_cast<std::uint8_t>(1u << bucket);
    std::size_t first_low = 0, first_high = 0, second_low = 0, second_high = 0;
    for (std::size_t n = 0; n < 16; ++n) {
        first_low += (filter.first_low[n] & bit) != 0;
        first_high += (filter.first_high[n] & bit) != 0;
        second_low += (filter.second_low[n] & bit) != 0;
        second_high += (filter.second_high[n] & bit) != 0;
    }
    return first_low * first_high * second_low * second_high;
}

bool filter_is_selective(const AnchorFilter& filter) {
    for (unsigned bucket = 0; bucket < 8; ++bucket) {
        if (bucket_pairs(filter, bucket) > 65536 / 2048) return false;
    }
    return true;
}
