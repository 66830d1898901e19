#include "drift/near_match.h"

#include <algorithm>
#include <limits>

bool align_at(const Pattern& pattern, std::span<const std::uint8_t> bytes, std::size_t max_differences,
              Alignment& alignment) {
    const std::size_t m = pattern.size();
    const std::size_t n = std::min(bytes.size(), m + max_differences);
    const std::size_t none = std::numeric_limits<std::size_t>::max() / 2;
    // cost[i][j]: the first i pattern bytes against the first j memory bytes.
    const std::size_t width = n + 1;
    std::vector<std::size_t> cost((m + 1) * width, none);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return cost[i * width + j]; };
    for (std::size_t j = 0; j <= n; ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= m; ++i) {
        at(i, 0) = i;
        const std::size_t lo = i > max_differences ? i - max_differences : 1;
        const std::size_t hi = std::min(n, i + max_differences);
        for (std::size_t j = lo; j <= hi; ++j) {
            const bool same = byte_matches(bytes[j - 1], pattern[i - 1]);
            std::size_t best = at(i - 1, j - 1) + (same ? 0 : 1);
            best = std::min(best, at(i - 1, j) + 1);  // pattern byte missing
            best = std::min(best, at(i, j - 1) + 1);  // memory byte inserted
            at(i, j) = best;
        }
    }
    std::size_t end = none;
    for (std::size_t j = 0; j <= n; ++j) {
        if (at(m, j) <= max_differences && (end == none || at(m, j) < at(m, end))) end = j;
    }
    if (end == none) return false;

    alignment = Alignment{};
    alignment.differences = at(m, end);
    alignment.length = end;
    alignment.differs.assign(end, false);
    alignment.inserted.assign(end, false);
    alignment.wild.assign(end, false);
    std::size_t i = m;
    std::size_t j = end;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0) {
            const bool same = byte_matches(bytes[j - 1], pattern[i - 1]);
            if (at(i, j) == at(i - 1, j - 1) + (same ? 0 : 1)) {
                alignment.differs[j - 1] = !same;
                alignment.wild[j - 1] = pattern[i - 1] == wildcard_byte;
                --i;
                --j;
                continue;
            }
        }
        if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            alignment.removed.push_back(j);
            --i;
        } else {
            alignment.differs[j - 1] = true;
            alignment.inserted[j - 1] = true;
            --j;
        }
    }
    std::reverse(alignment.removed.begin(), alignment.removed.end());
    return true;
}

NearFilter::NearFilter(const Pattern& pattern, std::size_t max_differences)
    : length_(pattern.size()), max_differences_(max_differences) {
    if (length_ > 64) return;
    for (std::size_t i = 0; i < length_; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (pattern[i] == wildcard_byte) {
            for (std::uint64_t& e : equal_) e |= bit;
        } else {
            equal_[pattern[i]] |= bit;
        }
    }
}

bool NearFilter::passes(std::span<const std::uint8_t> bytes) const {
    if (length_ > 64) return true;
    if (length_ == 0) return false;
    // Myers' bit-vector form of the edit distance with a free start in
    // memory: vertical deltas of the column as +1 / -1 bit sets.
    const std::uint64_t top = std::uint64_t{1} << (length_ - 1);
    std::uint64_t plus = length_ == 64 ? ~std::uint64_t{0} : (top << 1) - 1;
    std::uint64_t minus = 0;
    std::size_t score = length_;
    for (std::uint8_t byte : bytes) {
        const std::uint64_t eq = equal_[byte];
        const std::uint64_t xv = eq | minus;
        const std::uint64_t xh = (((eq & plus) + plus) ^ plus) | eq;
        std::uint64_t ph = minus | ~(xh | plus);
        std::uint64_t mh = plus & xh;
        if ((ph & top) != 0) ++score;
        if ((mh & top) != 0) --score;
        if (score <= max_differences_) return true;
        ph <<= 1;
        mh <<= 1;
        plus = mh | ~(xv | ph);
        minus = ph & xv;
    }
    return false;
}
