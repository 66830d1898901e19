#include "scan/threaded_scan.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "scan/multi_scan.h"

namespace {

// One share's memory and where its last region was cut: matches from the
// cut on belong to the next share (they lie in the bytes borrowed from it so
// that occurrences across the cut are found whole).
struct Share {
    MemorySource memory;
    bool cut = false;
    std::uint64_t cut_at = 0;
};

// Shares per thread, so that a stretch slow to search (one flooded with a
// pattern's bytes) holds up one share, not a thread's whole part.
constexpr std::size_t shares_per_thread = 8;

std::vector<Share> shares_of(const MemorySource& memory, std::size_t longest, std::size_t count) {
    std::uint64_t total = 0;
    for (const ScanRegion& region : memory.regions) total += region_extent(region);
    const std::uint64_t overlap = longest > 0 ? longest - 1 : 0;
    const std::uint64_t target = std::max<std::uint64_t>(total / count + 1, unreadable_page);
    std::vector<Share> shares(1);
    auto blank = [&] {
        Share share;
        share.memory.read = memory.read;
        share.memory.context = memory.context;
        share.memory.local = memory.local;
        share.memory.executable = memory.executable;
        return share;
    };
    shares[0] = blank();
    std::uint64_t taken = 0;  // bytes in the current share
    for (const ScanRegion& region : memory.regions) {
        const std::uint64_t extent = region_extent(region);
        std::uint64_t begin = 0;
        while (begin < extent) {
            std::uint64_t end = extent;
            if (shares.size() < count && taken + (extent - begin) > target) {
                // Cut on a page, so that each page is read by one share's scan.
                std::uint64_t cut = begin + (target - taken);
                cut -= (region.address + cut) % unreadable_page;
                if (cut > begin && cut < extent) end = cut;
            }
            ScanRegion part = region;
            part.address = region.address + begin;
            // A cut region goes on into the next share's bytes, to the end of a page.
            std::uint64_t part_end = end;
            if (end < extent) {
                part_end = end + overlap;
                part_end += (unreadable_page - (region.address + part_end) % unreadable_page) % unreadable_page;
                part_end = std::min(part_end, extent);
            }
            part.size = part_end - begin;
            if (region.data != nullptr) part.data = region.data + begin;
            shares.back().memory.regions.push_back(part);
            taken += end - begin;
            if (end < extent) {
                shares.back().cut = true;
                shares.back().cut_at = region.address + end;
                shares.push_back(blank());
                taken = 0;
            } else if (taken >= target && shares.size() < count) {
                shares.push_back(blank());
                taken = 0;
            }
            begin = end;
        }
    }
    return shares;
}

}  // namespace

std::vector<std::vector<std::uint64_t>> find_patterns_threaded(std::span<const Pattern> patterns,
                                                               const MemorySource& memory, std::size_t limit,
                                                               unsigned threads, std::uint64_t least_share) {
    if (threads <= 1) return find_patterns(patterns, memory, limit);
    std::size_t longest = 0;
    for (const Pattern& p : patterns) longest = std::max(longest, p.size());
    std::uint64_t total = 0;
    for (const ScanRegion& region : memory.regions) total += region_extent(region);
    const std::size_t count =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(total / std::max<std::uint64_t>(least_share, 1), 1,
                                                           std::uint64_t{threads} * shares_per_thread));
    const std::vector<Share> shares = shares_of(memory, longest, count);
    std::vector<std::vector<std::vector<std::uint64_t>>> found(shares.size());
    std::vector<std::exception_ptr> failed(shares.size());
    // Each thread takes the next share not yet taken until none is left.
    std::atomic<std::size_t> next{0};
    auto search = [&] {
        for (std::size_t s = next++; s < shares.size(); s = next++) {
            try {
                found[s] = find_patterns(patterns, shares[s].memory, limit);
            } catch (...) {
                failed[s] = std::current_exception();
                next = shares.size();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads && t < shares.size(); ++t) helpers.emplace_back(search);
    } catch (...) {
        next = shares.size();
        for (std::thread& t : helpers) t.join();
        throw;
    }
    search();
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& e : failed) {
        if (e) std::rethrow_exception(e);
    }
    // Each share's matches in its order, the borrowed bytes' left to the
    // next share; the first limit of them all.
    std::vector<std::vector<std::uint64_t>> results(patterns.size());
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        for (std::size_t s = 0; s < shares.size() && results[p].size() < limit; ++s) {
            for (std::uint64_t at : found[s][p]) {
                if (shares[s].cut && at >= shares[s].cut_at) break;
                results[p].push_back(at);
                if (results[p].size() == limit) break;
            }
        }
    }
    return results;
}
