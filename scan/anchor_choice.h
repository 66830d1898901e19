#pragma once
// The choice of each pattern's anchors, and the grouping of anchors into the
// filter's buckets.
#include <cstddef>
#include <vector>

#include "scan/anchor_filter.h"
#include "scan/pattern.h"

// Where a pattern may be anchored: the offset of the anchor's first byte.
struct AnchorWindow {
    std::size_t offset;
    AnchorKey key;
    double score;  // how often memory holds the anchor, roughly: lower is rarer
};

// A pattern's anchor choices, rarest first, each pair of values once (up to
// eight): if memory is flooded with one anchor's bytes, the next one
// differs. Bytes common in x64 code rank low, and so does one repeated byte.
// A non-empty pattern has at least one choice.
std::vector<AnchorWindow> anchor_windows(const Pattern& pattern);

// True when the two anchors admit the same bytes.
bool same_key(const AnchorKey& a, const AnchorKey& b);

// The filter of distinct anchors: at most eight buckets, merging the anchors
// whose merge lets least more memory through. bucket_of[k] is the bucket of
// keys[k].
AnchorFilter build_anchor_filter(const std::vector<AnchorKey>& keys, std::vector<std::size_t>& bucket_of);

// The pairs of byte values (of 65536) that a bucket's nibble tables let through.
std::size_t bucket_pairs(const AnchorFilter& filter, unsigned bucket);

// True when no bucket of the filter lets more than one position in 2048 of
// random memory through. Past that, so many positions pass that the buckets
// look flooded everywhere: the exact pair filter serves better.
bool filter_is_selective(const AnchorFilter& filter);
