#include "drift/near_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <map>
#include <thread>

#include "drift/search_threads.h"
#include "image/memory_bytes.h"
#include "scan/multi_scan.h"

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

using IsStart = std::function<bool(std::uint64_t)>;

// Function starts first (a place inside a function is no place to hook),
// then fewer differences, then lower addresses.
bool better(const NearPlace& a, const NearPlace& b, const IsStart& is_function_start) {
    const bool a_start = is_function_start(a.address);
    const bool b_start = is_function_start(b.address);
    if (a_start != b_start) return a_start;
    if (a.alignment.differences != b.alignment.differences) return a.alignment.differences < b.alignment.differences;
    return a.address < b.address;
}

// Sorts places best first and drops each that overlaps a better one; keeps
// at most most of them. True when some were left out for want of room.
bool keep_best(std::vector<NearPlace>& places, std::size_t most, const IsStart& is_function_start) {
    std::sort(places.begin(), places.end(),
              [&](const NearPlace& a, const NearPlace& b) { return better(a, b, is_function_start); });
    std::map<std::uint64_t, std::uint64_t> taken;  // begin -> end of the places kept
    std::vector<NearPlace> kept;
    bool left_out = false;
    for (NearPlace& place : places) {
        const std::uint64_t begin = place.address;
        const std::uint64_t end = begin + std::max<std::size_t>(place.alignment.length, 1);
        auto after = taken.lower_bound(begin);
        if (after != taken.end() && after->first < end) continue;
        if (after != taken.begin() && std::prev(after)->second > begin) continue;
        if (kept.size() == most) {
            left_out = true;
            break;
        }
        taken.emplace(begin, end);
        kept.push_back(std::move(place));
    }
    places = std::move(kept);
    return left_out;
}

// What one distinct pattern of the pass stands for: pieces of searches, each
// (search, offset of the piece in its pattern), and exact patterns.
struct Role {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::vector<std::size_t> exact;
};

// A share: the memory its scan reads (its own bytes and, past them, the
// longest pattern's length of the next ones) and the starts it owns,
// [begin, end).
struct Share {
    MemorySource memory;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

std::vector<Share> shares_of(const MemorySource& memory, std::uint64_t reach) {
    std::vector<Share> shares;
    for (const ScanRegion& region : memory.regions) {
        const std::uint64_t extent = region_extent(region);
        for (std::uint64_t at = 0; at < extent; at += near_share_bytes) {
            Share share;
            share.memory.read = memory.read;
            share.memory.context = memory.context;
            share.memory.local = memory.local;
            share.memory.executable = memory.executable;
            const std::uint64_t size = std::min(extent - at, near_share_bytes);
            ScanRegion part = region;
            part.address = region.address + at;
            part.size = std::min(extent - at, size + reach);
            if (region.data != nullptr) part.data = region.data + at;
            share.memory.regions.push_back(part);
            share.begin = part.address;
            share.end = part.address + size;
            shares.push_back(std::move(share));
        }
    }
    return shares;
}

// The starts one share's scan found, one bit each per search, and its exact
// matches; filled by the scan's test of each match, which keeps none.
struct ShareFinds {
    const std::vector<Role>* roles = nullptr;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::vector<std::vector<std::uint64_t>> starts;  // per search, a bit per start from begin
    std::vector<ExactMatches> exact;
};

bool note_match(void* context, std::size_t pattern, std::uint64_t address, const std::uint8_t*) {
    ShareFinds& finds = *static_cast<ShareFinds*>(context);
    const Role& role = (*finds.roles)[pattern];
    for (const auto& [search, offset] : role.pieces) {
        if (address - finds.begin < offset) continue;
        const std::uint64_t bit = address - offset - finds.begin;
        if (bit < finds.end - finds.begin) finds.starts[search][bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
    if (address < finds.begin || address >= finds.end) return false;
    for (std::size_t e : role.exact) {
        ExactMatches& m = finds.exact[e];
        ++m.count;
        // Matches come in order across the scan's blocks, not always inside one.
        if (m.first.size() == listed_matches && address > m.first.back()) continue;
        m.first.insert(std::upper_bound(m.first.begin(), m.first.end(), address), address);
        if (m.first.size() > listed_matches) m.first.pop_back();
    }
    return false;
}

// Aligns the pattern at every start in [first, last], in the window of bytes
// from first on, and adds the places that do not overlap a better one.
void align_window(const NearSearch& search, std::span<const std::uint8_t> window, std::uint64_t first,
                  std::uint64_t last, const IsStart& is_function_start, std::vector<NearPlace>& places) {
    std::vector<NearPlace> found;
    for (std::uint64_t start = first; start <= last && start - first < window.size(); ++start) {
        const std::span<const std::uint8_t> bytes = window.subspan(static_cast<std::size_t>(start - first));
        NearPlace place{start, {}};
        if (align_at(search.pattern, bytes, search.max_differences, place.alignment)) found.push_back(std::move(place));
    }
    keep_best(found, found.size(), is_function_start);
    for (NearPlace& place : found) places.push_back(std::move(place));
}

// The starts filtered at once.
constexpr std::uint64_t filter_step = 256;

// The places of one search among one share's starts, at most most of them;
// true when starts went unaligned or places were left out.
bool places_in_share(const NearSearch& search, const std::vector<std::uint64_t>& bits, std::uint64_t share_begin,
                     const MemorySource& memory, const IsStart& is_function_start, std::size_t most,
                     std::vector<NearPlace>& places) {
    const std::size_t k = search.max_differences;
    const std::size_t m = search.pattern.size();
    const NearFilter filter(search.pattern, k);
    std::vector<std::uint8_t> scratch;
    std::size_t budget = aligned_per_share;
    bool cut_short = false;
    const ScanRegion* region = nullptr;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool open = false;
    // A window is filtered in steps, so that a stretch where a piece occurs
    // at every byte (zeros before a function) costs alignments only where
    // the pattern may align.
    auto align = [&] {
        const std::uint64_t region_end = region->address + region->size;
        if (first + m > region_end + k) return;
        last = std::min(last, region_end - 1);
        for (std::uint64_t from = first; from <= last; from += filter_step) {
            const std::uint64_t to = std::min<std::uint64_t>(last, from + filter_step - 1);
            const std::uint64_t window_end = std::min<std::uint64_t>(region_end, to + m + k);
            const std::span<const std::uint8_t> window =
                bytes_at(memory, from, static_cast<std::size_t>(window_end - from), scratch);
            if (!filter.passes(window)) continue;
            if (budget == 0) {
                cut_short = true;
                return;
            }
            const std::uint64_t until = std::min<std::uint64_t>(to, from + budget - 1);
            cut_short = cut_short || until < to;
            budget -= static_cast<std::size_t>(until - from + 1);
            align_window(search, window, from, until, is_function_start, places);
        }
    };
    for (std::size_t word = 0; word < bits.size(); ++word) {
        for (std::uint64_t w = bits[word]; w != 0; w &= w - 1) {
            const std::uint64_t start = share_begin + word * 64 + static_cast<std::uint64_t>(std::countr_zero(w));
            // Starts whose windows overlap are aligned as one window.
            if (open && start <= last + 2 * k + m && start < region->address + region->size) {
                last = start + k;
                continue;
            }
            if (open) align();
            open = false;
            if (region == nullptr || start - region->address >= region_extent(*region)) region = region_holding(memory, start);
            if (region == nullptr) continue;
            first = start - std::min<std::uint64_t>(k, start - region->address);
            last = start + k;
            open = true;
        }
    }
    if (open) align();
    return keep_best(places, most, is_function_start) || cut_short;
}

}  // namespace

void search_near(std::vector<NearSearch>& searches, std::span<const Pattern> exact, std::vector<ExactMatches>& exact_matches,
                 const MemorySource& memory, const IsStart& is_function_start) {
    // Every distinct piece and exact pattern once; the pieces of several
    // patterns often coincide (alternatives that share their first bytes).
    std::vector<Pattern> patterns;
    std::vector<Role> roles;
    std::map<Pattern, std::size_t> index;
    auto add = [&](const Pattern& p) {
        auto [it, inserted] = index.emplace(p, patterns.size());
        if (inserted) {
            patterns.push_back(p);
            roles.emplace_back();
        }
        return it->second;
    };
    std::size_t longest = 0;
    for (std::size_t s = 0; s < searches.size(); ++s) {
        searches[s].places.clear();
        searches[s].cut_short = false;
        longest = std::max(longest, searches[s].pattern.size());
        for (const Piece& piece : cut(searches[s].pattern, searches[s].max_differences + 1)) {
            roles[add(piece.bytes)].pieces.push_back({s, piece.offset});
        }
    }
    for (std::size_t e = 0; e < exact.size(); ++e) {
        longest = std::max(longest, exact[e].size());
        roles[add(exact[e])].exact.push_back(e);
    }
    exact_matches.assign(exact.size(), {});
    if (patterns.empty()) return;

    const std::vector<Share> shares = shares_of(memory, longest);
    // Each share keeps its best places; all of them together about kept_places.
    const std::size_t share_most = std::max<std::size_t>(8, kept_places / std::max<std::size_t>(1, shares.size()));
    std::vector<std::vector<std::vector<NearPlace>>> places(shares.size());  // per share, per search
    std::vector<std::vector<bool>> share_cut(shares.size());
    std::vector<std::vector<ExactMatches>> share_exact(shares.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        ShareFinds finds;
        finds.roles = &roles;
        MatchCounting counting;
        counting.counts = note_match;
        counting.context = &finds;
        for (std::size_t s = next++; s < shares.size(); s = next++) {
            finds.begin = shares[s].begin;
            finds.end = shares[s].end;
            const std::size_t words = static_cast<std::size_t>((finds.end - finds.begin + 63) / 64);
            finds.starts.assign(searches.size(), std::vector<std::uint64_t>(words, 0));
            finds.exact.assign(exact.size(), {});
            find_patterns(patterns, shares[s].memory, counting);
            places[s].resize(searches.size());
            share_cut[s].assign(searches.size(), false);
            for (std::size_t q = 0; q < searches.size(); ++q) {
                share_cut[s][q] = places_in_share(searches[q], finds.starts[q], finds.begin, memory, is_function_start,
                                                  share_most, places[s][q]);
            }
            share_exact[s] = std::move(finds.exact);
        }
    };
    const unsigned threads = std::min<unsigned>(search_threads(memory), static_cast<unsigned>(shares.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();

    for (std::size_t q = 0; q < searches.size(); ++q) {
        NearSearch& search = searches[q];
        for (std::size_t s = 0; s < shares.size(); ++s) {
            search.cut_short = search.cut_short || share_cut[s][q];
            for (NearPlace& place : places[s][q]) search.places.push_back(std::move(place));
        }
        // Places found by two shares, at the border between them, overlap.
        if (keep_best(search.places, kept_places, is_function_start)) search.cut_short = true;
    }
    for (std::size_t e = 0; e < exact.size(); ++e) {
        ExactMatches& all = exact_matches[e];
        for (const std::vector<ExactMatches>& share : share_exact) {
            all.count += share[e].count;
            for (std::uint64_t at : share[e].first) {
                if (all.first.size() < listed_matches) all.first.push_back(at);
            }
        }
    }
}
