#include "drift/near_search.h"

#include <algorithm>
#include <map>

#include "drift/search_threads.h"
#include "image/memory_bytes.h"
#include "scan/multi_scan.h"
#include "scan/threaded_scan.h"

namespace {

// A stretch of a pattern searched exactly, and where it lies in it.
struct Piece {
    Pattern bytes;
    std::size_t offset = 0;
};

// Cuts the pattern into pieces+1 stretches holding about as many fixed bytes
// each, every stretch from a fixed byte to a fixed byte (the wildcards
// between stretches belong to none).
std::vector<Piece> cut(const Pattern& pattern, std::size_t pieces) {
    std::vector<std::size_t> fixed;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != wildcard_byte) fixed.push_back(i);
    }
    std::vector<Piece> out;
    if (fixed.empty()) return out;
    pieces = std::min(pieces, fixed.size());
    for (std::size_t q = 0; q < pieces; ++q) {
        const std::size_t first = fixed[q * fixed.size() / pieces];
        const std::size_t last = fixed[(q + 1) * fixed.size() / pieces - 1];
        out.push_back({Pattern(pattern.begin() + static_cast<std::ptrdiff_t>(first),
                               pattern.begin() + static_cast<std::ptrdiff_t>(last) + 1),
                       first});
    }
    return out;
}

// Function starts first (a place inside a function is no place to hook),
// then fewer differences, then lower addresses.
bool better(const NearPlace& a, const NearPlace& b, const std::function<bool(std::uint64_t)>& is_function_start) {
    const bool a_start = is_function_start(a.address);
    const bool b_start = is_function_start(b.address);
    if (a_start != b_start) return a_start;
    if (a.alignment.differences != b.alignment.differences) return a.alignment.differences < b.alignment.differences;
    return a.address < b.address;
}

// Aligns the pattern at every start in [first, last], in the window of bytes
// from first on, and adds the places that do not overlap a better one.
void align_window(NearSearch& search, std::span<const std::uint8_t> window, std::uint64_t first, std::uint64_t last,
                  const std::function<bool(std::uint64_t)>& is_function_start) {
    std::vector<NearPlace> found;
    for (std::uint64_t start = first; start <= last && start - first < window.size(); ++start) {
        const std::span<const std::uint8_t> bytes = window.subspan(static_cast<std::size_t>(start - first));
        NearPlace place{start, {}};
        if (align_at(search.pattern, bytes, search.max_differences, place.alignment)) found.push_back(std::move(place));
    }
    std::sort(found.begin(), found.end(),
              [&](const NearPlace& a, const NearPlace& b) { return better(a, b, is_function_start); });
    std::vector<NearPlace> kept;
    for (NearPlace& place : found) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const NearPlace& k) {
            return place.address < k.address + std::max<std::size_t>(k.alignment.length, 1) &&
                   k.address < place.address + std::max<std::size_t>(place.alignment.length, 1);
        });
        if (!overlaps) kept.push_back(std::move(place));
    }
    for (NearPlace& place : kept) search.places.push_back(std::move(place));
}

}  // namespace

void search_near(std::vector<NearSearch>& searches, std::span<const Pattern> exact,
                 std::vector<std::vector<std::uint64_t>>& exact_matches, const MemorySource& memory,
                 const std::function<bool(std::uint64_t)>& is_function_start) {
    // Every distinct piece and exact pattern once; the pieces of several
    // patterns often coincide (alternatives that share their first bytes).
    std::vector<Pattern> patterns;
    std::map<Pattern, std::size_t> index;
    auto add = [&](const Pattern& p) {
        auto [it, inserted] = index.emplace(p, patterns.size());
        if (inserted) patterns.push_back(p);
        return it->second;
    };
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> pieces_of(searches.size());  // (pattern, offset)
    for (std::size_t s = 0; s < searches.size(); ++s) {
        for (const Piece& piece : cut(searches[s].pattern, searches[s].max_differences + 1)) {
            pieces_of[s].push_back({add(piece.bytes), piece.offset});
        }
    }
    std::vector<std::size_t> exact_index;
    for (const Pattern& p : exact) exact_index.push_back(add(p));
    const std::vector<std::vector<std::uint64_t>> matches = find_patterns_threaded(patterns, memory, piece_match_limit, search_threads(memory));
    exact_matches.clear();
    for (std::size_t i : exact_index) exact_matches.push_back(matches[i]);

    for (std::size_t s = 0; s < searches.size(); ++s) {
        NearSearch& search = searches[s];
        search.places.clear();
        const std::size_t k = search.max_differences;
        const std::size_t m = search.pattern.size();
        // The place's start lies within k of where an untouched piece puts it.
        // Each piece's matches come in order: merge them.
        std::vector<std::uint64_t> starts;
        for (const auto& [p, offset] : pieces_of[s]) {
            if (matches[p].size() >= piece_match_limit) search.cut_short = true;
            const auto sorted_end = static_cast<std::ptrdiff_t>(starts.size());
            for (std::uint64_t at : matches[p]) {
                if (at >= offset) starts.push_back(at - offset);
            }
            std::inplace_merge(starts.begin(), starts.begin() + sorted_end, starts.end());
        }
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        const NearFilter filter(search.pattern, k);
        std::vector<std::uint8_t> scratch;
        std::size_t i = 0;
        while (i < starts.size()) {
            const ScanRegion* region = region_holding(memory, starts[i]);
            if (region == nullptr) {
                ++i;
                continue;
            }
            const std::uint64_t region_end = region->address + region->size;
            std::uint64_t first = starts[i] - std::min<std::uint64_t>(k, starts[i] - region->address);
            std::uint64_t last = starts[i] + k;
            // Starts whose windows overlap are aligned as one window.
            while (i + 1 < starts.size() && starts[i + 1] <= last + 2 * k + m && starts[i + 1] < region_end) {
                ++i;
                last = starts[i] + k;
            }
            ++i;
            if (first + m > region_end + k) continue;
            last = std::min(last, region_end - 1);
            const std::uint64_t window_end = std::min<std::uint64_t>(region_end, last + m + k);
            const std::span<const std::uint8_t> window =
                bytes_at(memory, first, static_cast<std::size_t>(window_end - first), scratch);
            if (filter.passes(window)) align_window(search, window, first, last, is_function_start);
        }
        std::sort(search.places.begin(), search.places.end(),
                  [&](const NearPlace& a, const NearPlace& b) { return better(a, b, is_function_start); });
    }
}
