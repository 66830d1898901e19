#include "scan/multi_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "scan/anchor_choice.h"
#include "scan/anchor_filter.h"
#include "scan/cpu_features.h"

ScanKernel best_scan_kernel() {
    if (cpu_has_avx2()) return ScanKernel::Avx2;
    if (cpu_has_ssse3()) return ScanKernel::Ssse3;
    if (cpu_has_sse2()) return ScanKernel::Sse2;
    return ScanKernel::Scalar;
}

ScanKernel scan_kernel = best_scan_kernel();

namespace {

// The filter of the chosen kernel, or of the best one below it that the
// processor has.
FilterKernel kernel_for(ScanKernel kernel) {
#if defined(BRAMBLECLOCK_VECTOR_FILTERS)
    if (kernel == ScanKernel::Avx2 && cpu_has_avx2()) return filter_avx2;
    if (kernel >= ScanKernel::Ssse3 && cpu_has_ssse3()) return filter_ssse3;
    if (kernel >= ScanKernel::Sse2 && cpu_has_sse2()) return filter_sse2;
#else
    (void)kernel;
#endif
    return filter_scalar;
}

// A pattern as the scan verifies it, and its anchor choices.
struct CompiledPattern {
    std::vector<std::uint8_t> values;   // wildcards as 0
    std::vector<std::uint8_t> masks;    // 0xFF where fixed, 0 at wildcards
    std::vector<AnchorWindow> windows;  // anchor choices, rarest first
    std::size_t window = 0;             // the one in use
    std::size_t hits = 0;               // anchor hits in the block being searched
    bool active = false;                // still searched
};

// An anchor as one number, for sorting: its two bytes and their "any" flags.
std::uint32_t key_code(const AnchorKey& key) {
    return static_cast<std::uint32_t>(key.first) | static_cast<std::uint32_t>(key.second) << 8 |
           static_cast<std::uint32_t>(key.first_any) << 16 | static_cast<std::uint32_t>(key.second_any) << 17;
}

AnchorKey key_of_code(std::uint32_t code) {
    AnchorKey key;
    key.first = static_cast<std::uint8_t>(code);
    key.second = static_cast<std::uint8_t>(code >> 8);
    key.first_any = (code >> 16 & 1u) != 0;
    key.second_any = (code >> 17 & 1u) != 0;
    return key;
}

// Calls f with each pair of bytes (first | second << 8) the anchor admits.
template <typename F>
void for_each_pair(const AnchorKey& key, F&& f) {
    const unsigned first_from = key.first_any ? 0 : key.first, first_to = key.first_any ? 255 : key.first;
    const unsigned second_from = key.second_any ? 0 : key.second, second_to = key.second_any ? 255 : key.second;
    for (unsigned second = second_from; second <= second_to; ++second) {
        for (unsigned first = first_from; first <= first_to; ++first) f(first | second << 8);
    }
}

// Groups of bucket filters at most: past this many times max_anchor_keys
// distinct anchors, the pair filter costs less than running each group.
constexpr std::size_t max_filter_groups = 8;

// A filter run over a block and the patterns whose anchors it holds.
struct FilterGroup {
    AnchorFilter filter;
    FilterKernel kernel = filter_scalar;
    std::array<std::vector<std::uint32_t>, 8> bucket_patterns;  // empty for the pair filter
};

// True when no bucket of one of several groups lets through more than a rare
// pair would (one position in 2048 of random memory) or twice the pairs its
// own anchors admit: an anchor with "any" in it lets 256 pairs through in
// any filter, the exact one too, and should not send the scan to it.
bool merges_little(const AnchorFilter& filter, const std::vector<AnchorKey>& keys,
                   const std::vector<std::size_t>& bucket_of) {
    std::array<std::size_t, 8> admitted{};
    for (std::size_t k = 0; k < keys.size(); ++k) {
        admitted[bucket_of[k]] += std::size_t{keys[k].first_any ? 256u : 1u} * (keys[k].second_any ? 256u : 1u);
    }
    for (unsigned bucket = 0; bucket < 8; ++bucket) {
        if (bucket_pairs(filter, bucket) > std::max<std::size_t>(65536 / 2048, 2 * admitted[bucket])) return false;
    }
    return true;
}

// The verification and bookkeeping of one find_patterns call. The filter
// is one of two: with few distinct anchors, the kernel's eight buckets
// (nibble tables or exact comparisons), in groups of at most
// max_anchor_keys anchors, each group run over the block in turn while the
// block is in cache; when a group's buckets would merge so many anchors that
// most positions pass, or with too many groups, the exact pair filter takes
// over. Either way a candidate's two bytes pick, from the pair index, the
// patterns whose anchor they are (of the candidate's group), and only those
// are verified.
class Scan {
public:
    Scan(std::span<const Pattern> patterns, const MatchCounting& counting)
        : limit_(counting.limit), counts_(counting.counts), counts_context_(counting.context),
          results_(patterns.size()) {
        compiled_.resize(patterns.size());
        group_of_.assign(patterns.size(), 0);
        // Each pattern a group of its own (no member lists), unless the
        // caller groups them.
        count_group_.resize(patterns.size());
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            count_group_[p] = counting.group.empty() ? p : counting.group[p];
        }
        const std::size_t count_groups =
            patterns.empty() ? 0 : *std::max_element(count_group_.begin(), count_group_.end()) + 1;
        group_counted_.assign(count_groups, 0);
        if (!counting.group.empty()) {
            group_members_.resize(count_groups);
            for (std::size_t p = 0; p < patterns.size(); ++p) group_members_[count_group_[p]].push_back(p);
        }
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            CompiledPattern& c = compiled_[p];
            c.active = !patterns[p].empty() && limit_ > 0;
            if (!c.active) continue;
            longest_ = std::max(longest_, patterns[p].size());
            for (std::uint8_t byte : patterns[p]) {
                c.values.push_back(byte == wildcard_byte ? 0 : byte);
                c.masks.push_back(byte == wildcard_byte ? 0 : 0xFF);
            }
            c.windows = anchor_windows(patterns[p]);
        }
        bucket_kernel_ = kernel_for(scan_kernel);
        rebuild();
    }

    bool done() const { return active_count_ == 0; }
    std::size_t longest() const { return longest_; }
    std::vector<std::vector<std::uint64_t>> take_results() { return std::move(results_); }

    // Searches the block of size bytes read from address for the starts in
    // [0, owned) whose whole pattern lies in the block, hinting the
    // processor to fetch ahead_size bytes at ahead meanwhile.
    void search(const std::uint8_t* block, std::size_t size, std::uint64_t address, std::size_t owned,
                const std::uint8_t* ahead = nullptr, std::size_t ahead_size = 0) {
        // With several groups the filters stay as they are until the block
        // is done: a group's patterns are searched in it once.
        const bool several = groups_.size() > 1;
        hits_.assign(groups_.size(), {});
        for (std::size_t g = 0; g < groups_.size() && !done(); ++g) {
            std::size_t from = 0;
            while (from < size && !done()) {
                FilterGroup& group = groups_[g];
                // The first group's pass brings the block into cache; it fetches ahead.
                group.filter.ahead = g == 0 ? ahead : nullptr;
                group.filter.ahead_size = g == 0 ? ahead_size : 0;
                std::size_t next = size;
                const std::size_t count =
                    group.kernel(block, size, from, group.filter, candidates_.data(), candidates_.size(), next);
                for (std::size_t i = 0; i < count; ++i) {
                    const Candidate& c = candidates_[i];
                    for (std::uint32_t bits = c.buckets; bits != 0; bits &= bits - 1) {
                        ++hits_[g][static_cast<std::size_t>(std::countr_zero(bits))];
                    }
                    if (c.offset + 1 < size) {
                        const unsigned pair = block[c.offset] | static_cast<unsigned>(block[c.offset + 1]) << 8;
                        for (std::uint32_t e = pair_begin_[pair]; e < pair_begin_[pair + 1]; ++e) {
                            const std::uint32_t p = pair_patterns_[e];
                            if (!several || group_of_[p] == g) verify(p, block, size, address, owned, c.offset);
                        }
                    } else {
                        for (std::uint32_t p : end_patterns_) {
                            if (!several || group_of_[p] == g) verify(p, block, size, address, owned, c.offset);
                        }
                    }
                }
                // One filter goes on over the rest of the block: it stays one.
                if (rebuild_pending_ && !several) rebuild(1);
                from = next;
            }
        }
        adapt(size);
    }

private:
    void verify(std::size_t p, const std::uint8_t* block, std::size_t size, std::uint64_t address, std::size_t owned,
                std::size_t anchor_at) {
        CompiledPattern& c = compiled_[p];
        if (!c.active) return;
        ++c.hits;
        const std::size_t offset = c.windows[c.window].offset;
        if (anchor_at < offset) return;
        const std::size_t start = anchor_at - offset;
        const std::size_t length = c.values.size();
        if (start >= owned || length > size - start) return;
        const std::uint8_t* at = block + start;
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            std::uint64_t memory, value, mask;
            std::memcpy(&memory, at + i, 8);
            std::memcpy(&value, c.values.data() + i, 8);
            std::memcpy(&mask, c.masks.data() + i, 8);
            if (((memory ^ value) & mask) != 0) return;
        }
        for (; i < length; ++i) {
            if (((at[i] ^ c.values[i]) & c.masks[i]) != 0) return;
        }
        if (counts_ != nullptr && !counts_(counts_context_, p, address + start, at)) return;
        results_[p].push_back(address + start);
        const std::size_t group = count_group_[p];
        if (++group_counted_[group] < limit_) return;
        const auto stop = [&](std::size_t member) {
            CompiledPattern& done = compiled_[member];
            if (!done.active) return;
            done.active = false;
            --active_count_;
        };
        if (group_members_.empty()) {
            stop(p);
        } else {
            for (std::size_t member : group_members_[group]) stop(member);
        }
        // The bucket filter is rebuilt at once (fewer anchors pass less);
        // the pair filter only once half of the patterns it was built for
        // are done, so that many patterns reaching their limit do not
        // rebuild it each time.
        if (buckets_ || 2 * active_count_ <= built_count_) rebuild_pending_ = true;
    }

    // An anchor that passed far more often than a rare pair would: memory is
    // flooded with it, so its patterns move to their next anchor. The
    // buckets are judged whole (a merged bucket can be flooded by pairs no
    // anchor holds), the exact pairs pattern by pattern.
    void adapt(std::size_t size) {
        const std::size_t flooded = 64 + size / 1024;
        auto move_on = [&](CompiledPattern& c) {
            if (c.active && c.windows.size() > 1) {
                c.window = (c.window + 1) % c.windows.size();
                rebuild_pending_ = true;
            }
        };
        if (buckets_) {
            // A bucket of several groups may admit more pairs than a rare
            // anchor (one with "any" in it): flooded is then well past what
            // it admits, or moving on would rebuild the filters every block.
            const bool several = groups_.size() > 1;
            for (std::size_t g = 0; g < hits_.size() && g < groups_.size(); ++g) {
                for (unsigned bucket = 0; bucket < 8; ++bucket) {
                    const std::size_t admitted = several ? bucket_pairs(groups_[g].filter, bucket) : 0;
                    if (hits_[g][bucket] <= flooded + 8 * (size / 65536 + 1) * admitted) continue;
                    for (std::size_t p : groups_[g].bucket_patterns[bucket]) move_on(compiled_[p]);
                }
            }
        } else {
            for (CompiledPattern& c : compiled_) {
                if (c.hits > flooded) move_on(c);
            }
        }
        for (CompiledPattern& c : compiled_) c.hits = 0;
        if (rebuild_pending_) rebuild();
    }

    // Builds the filter and the pair index from the active patterns'
    // anchors, in at most the given number of bucket groups.
    void rebuild(std::size_t most_groups = max_filter_groups) {
        rebuild_pending_ = false;
        // The active patterns sorted by anchor, so that equal anchors are neighbours.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> by_key;  // key code, pattern
        for (std::size_t p = 0; p < compiled_.size(); ++p) {
            const CompiledPattern& c = compiled_[p];
            if (c.active) by_key.emplace_back(key_code(c.windows[c.window].key), static_cast<std::uint32_t>(p));
        }
        std::sort(by_key.begin(), by_key.end());
        active_count_ = built_count_ = by_key.size();
        build_pair_index(by_key);

        std::vector<AnchorKey> keys;
        std::vector<std::size_t> key_of_entry(by_key.size());
        for (std::size_t e = 0; e < by_key.size(); ++e) {
            if (e == 0 || by_key[e].first != by_key[e - 1].first) keys.push_back(key_of_code(by_key[e].first));
            key_of_entry[e] = keys.size() - 1;
        }
        groups_.clear();
        buckets_ = build_groups(keys, most_groups);
        if (buckets_) {
            for (std::size_t e = 0; e < by_key.size(); ++e) {
                const std::size_t key = key_of_entry[e];
                group_of_[by_key[e].second] = static_cast<std::uint32_t>(group_of_key_[key]);
                groups_[group_of_key_[key]].bucket_patterns[bucket_of_key_[key]].push_back(by_key[e].second);
            }
        } else {
            groups_.assign(1, FilterGroup{});
            groups_[0].filter.pairs = pair_bits_.data();
            groups_[0].filter.end_buckets = end_patterns_.empty() ? 0 : 1;
            groups_[0].kernel = filter_pairs;
        }
    }

    // Splits the keys, in their order, into as few groups of at most
    // max_anchor_keys as hold them and keep every group's buckets selective
    // (each group as even as can be), and builds each group's buckets; false
    // (and no groups) when that takes more than most_groups. Several
    // groups only with a vector kernel: the scalar one would cost more for
    // each than the pairs.
    bool build_groups(const std::vector<AnchorKey>& keys, std::size_t most_groups) {
        const std::size_t fewest = std::max<std::size_t>(1, (keys.size() + max_anchor_keys - 1) / max_anchor_keys);
        const std::size_t most = bucket_kernel_ == filter_scalar ? 1 : most_groups;
        for (std::size_t count = fewest; count <= most; ++count) {
            if (split_into_groups(keys, count)) return true;
        }
        groups_.clear();
        return false;
    }

    bool split_into_groups(const std::vector<AnchorKey>& keys, std::size_t count) {
        groups_.clear();
        group_of_key_.assign(keys.size(), 0);
        bucket_of_key_.assign(keys.size(), 0);
        for (std::size_t g = 0; g < count; ++g) {
            const std::size_t first = g * keys.size() / count;
            const std::size_t last = (g + 1) * keys.size() / count;
            const std::vector<AnchorKey> members(keys.begin() + static_cast<std::ptrdiff_t>(first),
                                                 keys.begin() + static_cast<std::ptrdiff_t>(last));
            std::vector<std::size_t> bucket_of;
            FilterGroup group;
            group.filter = build_anchor_filter(members, bucket_of);
            if (count == 1 ? !filter_is_selective(group.filter) : !merges_little(group.filter, members, bucket_of)) {
                return false;
            }
            group.kernel = bucket_kernel_;
            for (std::size_t k = first; k < last; ++k) {
                group_of_key_[k] = g;
                bucket_of_key_[k] = bucket_of[k - first];
            }
            groups_.push_back(std::move(group));
        }
        return true;
    }

    // For each pair of bytes, the patterns whose anchor admits it (a
    // counting sort into one array), its bit in pair_bits_, and the
    // patterns whose anchor is whole at a block's last byte.
    void build_pair_index(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& by_key) {
        pair_bits_.assign(65536 / 64, 0);
        pair_begin_.assign(65536 + 1, 0);
        end_patterns_.clear();
        for (const auto& [code, p] : by_key) {
            const AnchorKey key = key_of_code(code);
            for_each_pair(key, [&](unsigned pair) { ++pair_begin_[pair + 1]; });
            if (key.second_any) end_patterns_.push_back(p);
        }
        for (std::size_t pair = 0; pair < 65536; ++pair) {
            if (pair_begin_[pair + 1] != 0) pair_bits_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
            pair_begin_[pair + 1] += pair_begin_[pair];
        }
        pair_patterns_.resize(pair_begin_[65536]);
        std::vector<std::uint32_t> fill(pair_begin_.begin(), pair_begin_.end() - 1);
        for (const auto& [code, p] : by_key) {
            const auto pattern = p;  // a structured binding is not captured by clang before 16
            for_each_pair(key_of_code(code), [&](unsigned pair) { pair_patterns_[fill[pair]++] = pattern; });
        }
    }

    std::size_t limit_;
    bool (*counts_)(void*, std::size_t, std::uint64_t, const std::uint8_t*);
    void* counts_context_;
    std::vector<std::vector<std::uint64_t>> results_;
    std::vector<std::size_t> count_group_;                 // by pattern: the group that shares its limit
    std::vector<std::size_t> group_counted_;               // by group: the matches that counted
    std::vector<std::vector<std::size_t>> group_members_;  // by group: its patterns (none: each its own)
    std::vector<CompiledPattern> compiled_;
    std::size_t longest_ = 0;
    std::size_t active_count_ = 0;
    std::size_t built_count_ = 0;  // active patterns when the filter was built
    bool rebuild_pending_ = false;
    bool buckets_ = false;  // bucket filters in use, else the pair filter
    FilterKernel bucket_kernel_ = filter_scalar;
    std::vector<FilterGroup> groups_;
    std::vector<std::uint32_t> group_of_;  // by pattern, with bucket filters
    std::vector<std::size_t> group_of_key_;
    std::vector<std::size_t> bucket_of_key_;
    std::vector<std::array<std::size_t, 8>> hits_;  // by group and bucket, in the block being searched
    std::vector<std::uint64_t> pair_bits_;
    std::vector<std::uint32_t> pair_begin_;
    std::vector<std::uint32_t> pair_patterns_;
    std::vector<std::uint32_t> end_patterns_;
    std::array<Candidate, 1024> candidates_{};
    static_assert(std::tuple_size_v<decltype(candidates_)> >= 128, "every kernel must be able to make a step");
};

// The bytes read at once; chunks overlap by the longest pattern less one
// byte, so that each start is searched in exactly one chunk.
constexpr std::size_t chunk_size = 256 * 1024;

// How far ahead of the scan memory read in place is fetched.
constexpr std::size_t fetch_distance = 4096;

// A chunk that could not be read whole: read it page by page and search each
// run of pages that could be read.
void search_by_pages(Scan& scan, const MemorySource& memory, std::uint8_t* buffer, std::uint64_t chunk,
                     std::size_t size, std::size_t owned) {
    std::size_t run_begin = 0;
    std::size_t at = 0;
    auto finish_run = [&](std::size_t run_end) {
        if (run_end > run_begin && owned > run_begin) {
            scan.search(buffer + run_begin, run_end - run_begin, chunk + run_begin, owned - run_begin);
        }
    };
    while (at < size) {
        const std::uint64_t address = chunk + at;
        const std::uint64_t page_end = (address / unreadable_page + 1) * unreadable_page;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(page_end - address, size - at));
        if (!memory.read(memory.context, address, buffer + at, piece)) {
            finish_run(at);
            run_begin = at + piece;
        }
        at += piece;
    }
    finish_run(size);
}

}  // namespace

std::vector<std::vector<std::uint64_t>> find_patterns(std::span<const Pattern> patterns, const MemorySource& memory,
                                                      std::size_t limit) {
    MatchCounting counting;
    counting.limit = limit;
    return find_patterns(patterns, memory, counting);
}

std::vector<std::vector<std::uint64_t>> find_patterns(std::span<const Pattern> patterns, const MemorySource& memory,
                                                      const MatchCounting& counting) {
    Scan scan(patterns, counting);
    const std::size_t overlap = scan.longest() > 0 ? scan.longest() - 1 : 0;
    const std::size_t chunk_bytes = std::max(chunk_size, 2 * scan.longest());
    std::vector<std::uint8_t> buffer;
    for (const ScanRegion& region : memory.regions) {
        if (scan.done()) break;
        if (region.data == nullptr && memory.read == nullptr) continue;
        // Offsets from the region's start, so that a region ending at the
        // top of the address space is searched to its end.
        const std::uint64_t extent = region_extent(region);
        if (region.data == nullptr && buffer.size() < std::min<std::uint64_t>(chunk_bytes + unreadable_page, extent)) {
            buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes + unreadable_page, extent)));
        }
        auto to_page_end = [&](std::uint64_t offset) {
            return offset + (unreadable_page - (region.address + offset) % unreadable_page) % unreadable_page;
        };
        std::uint64_t begin = 0;
        while (begin < extent && !scan.done()) {
            const std::uint64_t address = region.address + begin;
            std::uint64_t next = extent;  // where the next chunk's starts begin
            std::uint64_t end = extent;   // the end of this chunk's bytes
            if (extent - begin > chunk_bytes) {
                // The next chunk starts on a page and this one reads to the end
                // of a page: a page is read whole by each chunk that reads it,
                // so a chunk never takes part of a page the reader refuses.
                next = begin + chunk_bytes - overlap;
                next -= (region.address + next) % unreadable_page;
                end = std::min(extent, to_page_end(next + overlap));
            }
            const auto size = static_cast<std::size_t>(end - begin);
            // Starts past this are searched by the next chunk, which holds their whole pattern.
            const auto owned = static_cast<std::size_t>(next - begin);
            if (region.data != nullptr) {
                const std::uint8_t* block = region.data + begin;
                scan.search(block, size, address, owned, block + fetch_distance,
                            size > fetch_distance ? size - fetch_distance : 0);
            } else if (memory.read(memory.context, address, buffer.data(), size)) {
                // The copy is in cache; what the next copy will read is not.
                const std::size_t next_size =
                    memory.local ? static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, extent - next)) : 0;
                scan.search(buffer.data(), size, address, owned,
                            reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(region.address + next)),
                            next_size);
            } else {
                search_by_pages(scan, memory, buffer.data(), address, size, owned);
            }
            begin = next;
        }
    }
    return scan.take_results();
}
