// The multi-pattern scan against the plain per-pattern scan, over memory
// built to catch its faults: planted and overlapping copies, matches at
// region and chunk edges and across them, floods, wildcards, pages that
// cannot be read. Platform-neutral: runs natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scan/multi_scan.h"
#include "scan/threaded_scan.h"
#include "table_patterns.h"

namespace {

// The table's patterns and some that stress the anchor choice.
std::vector<Pattern> hard_patterns() {
    std::vector<Pattern> patterns = table_patterns();
    patterns.push_back({0xAA, 0xAA});                          // one repeated byte, overlaps itself
    patterns.push_back({0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    patterns.push_back({0x3F, 0x3F, 0x17, 0x3F, 0x3F, 0x3F});  // one fixed byte among wildcards
    patterns.push_back({0x17});                                // one byte
    patterns.push_back({0x3F, 0x3F, 0x3F});                    // wildcards only: matches everywhere
    patterns.push_back({0x40, 0x53, 0x40, 0x53, 0x3F, 0x53});
    patterns.push_back({0x48, 0x3F, 0x48, 0x3F, 0x3F, 0x3F, 0x48, 0x8B});
    patterns.push_back({0xC3, 0x3F});                          // a wildcard last
    patterns.push_back({});                                    // finds nothing
    return patterns;
}

// A source over one buffer: regions laid back to back, read in place or
// through a reader that refuses the pages listed in unreadable.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::uint64_t base = 0x140000000;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, size of each region
    std::set<std::uint64_t> unreadable;                      // page numbers of addresses
    std::set<std::uint64_t> refused;                         // single bytes the reader refuses

    static bool read(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
        const auto* image = static_cast<const Image*>(context);
        for (std::uint64_t page = address / unreadable_page; page <= (address + size - 1) / unreadable_page; ++page) {
            if (image->unreadable.count(page)) return false;
        }
        const auto first_refused = image->refused.lower_bound(address);
        if (first_refused != image->refused.end() && *first_refused - address < size) return false;
        std::memcpy(into, image->bytes.data() + (address - image->base), size);
        return true;
    }

    MemorySource source(bool in_place) const {
        MemorySource memory;
        memory.read = read;
        memory.context = const_cast<Image*>(this);
        for (auto [offset, size] : spans) {
            memory.regions.push_back({base + offset, size, in_place ? bytes.data() + offset : nullptr});
        }
        return memory;
    }

    void put(std::size_t offset, const Pattern& pattern, std::mt19937& random) {
        for (std::size_t i = 0; i < pattern.size() && offset + i < bytes.size(); ++i) {
            bytes[offset + i] = pattern[i] == wildcard_byte ? static_cast<std::uint8_t>(random()) : pattern[i];
        }
    }
};

const ScanKernel kernels[] = {ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Ssse3, ScanKernel::Avx2};

const char* kernel_name(ScanKernel kernel) {
    switch (kernel) {
        case ScanKernel::Scalar: return "scalar";
        case ScanKernel::Sse2: return "sse2";
        case ScanKernel::Ssse3: return "ssse3";
        case ScanKernel::Avx2: return "avx2";
    }
    return "?";
}

// find_patterns equals the plain scan with each kernel, in place and read
// through the reader, with no limit and with a limit of two (only in place
// and with no limit when not thorough).
void expect_same_as_plain_scan(const Image& image, const std::vector<Pattern>& patterns, const std::string& what,
                               bool thorough = true) {
    const auto expected = find_patterns_simple(patterns, image.source(false));
    const ScanKernel saved = scan_kernel;
    for (ScanKernel kernel : kernels) {
        scan_kernel = kernel;
        for (bool in_place : {false, true}) {
            if (in_place && (!image.unreadable.empty() || !image.refused.empty())) continue;
            if (!in_place && !thorough) continue;
            const MemorySource memory = image.source(in_place);
            for (std::size_t limit : {no_match_limit, std::size_t{2}}) {
                if (limit != no_match_limit && !thorough) continue;
                const auto found = find_patterns(patterns, memory, limit);
                ASSERT_EQ(found.size(), expected.size());
                for (std::size_t p = 0; p < patterns.size(); ++p) {
                    std::vector<std::uint64_t> want = expected[p];
                    if (want.size() > limit) want.resize(limit);
                    ASSERT_EQ(found[p], want) << what << ", pattern " << p << ", " << kernel_name(kernel)
                                              << (in_place ? ", in place" : ", read") << ", limit "
                                              << (limit == 2 ? "2" : "none");
                }
            }
        }
    }
    scan_kernel = saved;
}

TEST(MultiScan, TheSimulatedProcessorHasTheKernelsItClaims) {
    // Every x86-64 processor has SSE2; the AVX2 runs above fall back when it lacks AVX2.
    EXPECT_NE(best_scan_kernel(), ScanKernel::Scalar);
}

// Random bytes in regions of random sizes, tiny ones included, with copies
// of every pattern planted anywhere: at region starts and ends, straddling
// two regions, overlapping each other.
TEST(MultiScan, RandomImagesWithPlantedCopiesGiveThePlainScansMatches) {
    std::mt19937 random(20261231);
    const std::vector<Pattern> patterns = hard_patterns();
    for (int round = 0; round < 24; ++round) {
        Image image;
        std::size_t total = 0;
        const int regions = 1 + static_cast<int>(random() % 12);
        for (int r = 0; r < regions; ++r) {
            const std::size_t size = random() % 4 == 0 ? random() % 70 : random() % (round < 2 ? 400000 : 20000);
            image.spans.push_back({total, size});
            total += size;
        }
        image.bytes.resize(total);
        for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
        if (total == 0) continue;
        for (int copy = 0; copy < 60; ++copy) {
            const Pattern& pattern = patterns[random() % patterns.size()];
            std::size_t at = random() % total;
            // Pin a third of the copies to an edge: ending on a region's last
            // byte, starting on its first, or one byte across the boundary.
            if (copy % 3 == 0) {
                const auto [offset, size] = image.spans[random() % image.spans.size()];
                const std::size_t edge = offset + size;
                const std::size_t shift = random() % 3;
                at = shift == 0 ? offset : (edge >= pattern.size() + shift - 1 ? edge - pattern.size() + shift - 1 : 0);
            }
            image.put(at, pattern, random);
            // An overlapping second copy now and then.
            if (copy % 7 == 0 && !pattern.empty()) image.put(at + 1 + random() % pattern.size(), pattern, random);
        }
        expect_same_as_plain_scan(image, patterns, "round " + std::to_string(round));
    }
}

// Many short patterns, as a search for pieces of patterns makes them: their
// anchors fill one bucket filter, several in turn, or more than those, and
// patterns reach the limit in the middle of a block.
TEST(MultiScan, ManyShortPatternsGiveThePlainScansMatches) {
    std::mt19937 random(1231);
    for (const std::size_t count : {20, 40, 70, 130, 300}) {
        std::vector<Pattern> patterns(count);
        for (Pattern& pattern : patterns) {
            pattern.resize(3 + random() % 4);
            for (auto& byte : pattern) byte = random() % 9 == 0 ? wildcard_byte : static_cast<std::uint8_t>(random());
            if (pattern.front() == wildcard_byte) pattern.front() = 0x40;  // a fixed byte first
        }
        Image image;
        image.bytes.resize(300000);
        image.spans = {{0, 290000}, {290000, 10000}};
        for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
        for (int copy = 0; copy < 600; ++copy) {
            image.put(random() % image.bytes.size(), patterns[random() % patterns.size()], random);
        }
        expect_same_as_plain_scan(image, patterns, std::to_string(count) + " patterns");
    }
}

// The memory shared out among threads: cuts inside regions and between
// them, across planted copies, unreadable pages and refused bytes, with and
// without a limit.
TEST(MultiScan, ThreadsSharingTheMemoryGiveTheOnePassMatches) {
    std::mt19937 random(4242);
    const std::vector<Pattern> patterns = hard_patterns();
    for (int round = 0; round < 9; ++round) {
        Image image;
        std::size_t total = 0;
        const int regions = 1 + static_cast<int>(random() % 6);
        for (int r = 0; r < regions; ++r) {
            const std::size_t size = random() % 5 == 0 ? random() % 5000 : 20000 + random() % 200000;
            image.spans.push_back({total, size});
            total += size;
        }
        image.bytes.resize(total);
        for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
        for (int copy = 0; copy < 400; ++copy) {
            image.put(random() % total, patterns[random() % patterns.size()], random);
        }
        if (round % 3 == 1) {
            for (int page = 0; page < 6; ++page) image.unreadable.insert((image.base + random() % total) / unreadable_page);
        }
        if (round % 3 == 2) {
            for (int byte = 0; byte < 6; ++byte) image.refused.insert(image.base + random() % total);
        }
        for (const bool in_place : {false, true}) {
            if (in_place && (!image.unreadable.empty() || !image.refused.empty())) continue;
            const MemorySource memory = image.source(in_place);
            for (const std::size_t limit : {no_match_limit, std::size_t{2}}) {
                const auto expected = find_patterns(patterns, memory, limit);
                // 9: more threads than some images have shares.
                for (const unsigned threads : {2u, 3u, 9u}) {
                    ASSERT_EQ(find_patterns_threaded(patterns, memory, limit, threads, 4 * unreadable_page), expected)
                        << "round " << round << ", " << threads << " threads, limit "
                        << (limit == 2 ? "2" : "none") << (in_place ? ", in place" : ", read");
                }
            }
        }
    }
}

// Every region size up to a little past the widest vector step, with a
// pattern at every offset: the tails and edges of each kernel.
TEST(MultiScan, EverySmallSizeAtEveryOffsetGivesThePlainScansMatches) {
    std::mt19937 random(7);
    const std::vector<Pattern> patterns = hard_patterns();
    for (const std::size_t which : {std::size_t{0}, std::size_t{5}, std::size_t{11}, std::size_t{12}}) {
        const Pattern& pattern = patterns[which];
        for (std::size_t size = 0; size <= 140; ++size) {
            // The last offsets leave only the pattern's head inside the region.
            for (std::size_t at = 0; at == 0 || at < size; ++at) {
                Image image;
                image.bytes.assign(size, 0x48);
                image.spans = {{0, size}};
                image.put(at, pattern, random);
                expect_same_as_plain_scan(image, {pattern, patterns[9]},
                                          "pattern " + std::to_string(which) + ", size " + std::to_string(size) +
                                              ", at " + std::to_string(at),
                                          false);
            }
        }
    }
}

// Memory flooded with one byte, with a pair, or with a pattern's own anchor
// pairs, holding a few real copies: the anchors move on and still find them.
TEST(MultiScan, FloodedMemoryGivesThePlainScansMatches) {
    std::mt19937 random(99);
    const std::vector<Pattern> patterns = table_patterns();
    const std::vector<std::vector<std::uint8_t>> floods = {
        {0x48}, {0x00}, {0x40, 0x53}, {0x8D, 0xAC}, {0xC0, 0xF0, 0xFF}, {0x48, 0x8B, 0xD9, 0xE8}};
    for (const auto& flood : floods) {
        Image image;
        image.bytes.resize(3 * 256 * 1024 + 777);
        for (std::size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = flood[i % flood.size()];
        image.spans = {{0, 100000}, {100000, image.bytes.size() - 100000}};
        for (const Pattern& pattern : patterns) image.put(random() % (image.bytes.size() - 64), pattern, random);
        image.put(image.bytes.size() - patterns[5].size(), patterns[5], random);
        expect_same_as_plain_scan(image, patterns, "flood of " + std::to_string(flood.size()) + " bytes");
    }
}

// Copies around the places where one chunk's starts end and the next
// chunk's begin, for the longest and the shortest pattern. The next chunk
// starts on the page at or below 256 KiB less the longest pattern's length
// past this one's start.
TEST(MultiScan, CopiesAroundChunkSeamsAreFoundOnce) {
    std::mt19937 random(3);
    const std::vector<Pattern> patterns = table_patterns();
    const std::size_t step = 256 * 1024 - unreadable_page;
    // A pattern and where it starts, counted from each seam (the first start
    // the next chunk searches).
    struct Placing {
        std::size_t pattern;
        std::ptrdiff_t from_seam;
    };
    const Placing placings[] = {
        {5, -1},                                                // the longest, ending on the chunk's last byte
        {5, 0},                                                 // the longest, first start of the next chunk
        {0, 0},                                                 // the shortest, first start of the next chunk
        {0, -1},                                                // the shortest, crossing the seam
        {0, -static_cast<std::ptrdiff_t>(patterns[0].size())},  // the shortest, ending before the seam
    };
    for (const Placing& placing : placings) {
        Image image;
        image.bytes.resize(3 * 256 * 1024);
        for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
        image.spans = {{0, image.bytes.size()}};
        for (std::size_t seam = step; seam + 64 < image.bytes.size(); seam += step) {
            image.put(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(seam) + placing.from_seam),
                      patterns[placing.pattern], random);
        }
        expect_same_as_plain_scan(image, patterns, "pattern " + std::to_string(placing.pattern) + " at seam " +
                                                       std::to_string(placing.from_seam));
    }
}

// Pages the reader refuses split their regions; chunks that hold one are
// read page by page.
TEST(MultiScan, PagesThatCannotBeReadAreSkippedLikeTheGapsBetweenRegions) {
    std::mt19937 random(11);
    const std::vector<Pattern> patterns = hard_patterns();
    for (int round = 0; round < 8; ++round) {
        Image image;
        image.bytes.resize(600 * 1024 + random() % 5000);
        for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
        const std::size_t first = 1000 + random() % 3000;  // regions not aligned on pages
        image.spans = {{0, first}, {first, image.bytes.size() - first}};
        const std::size_t pages = image.bytes.size() / unreadable_page;
        for (int i = 0; i < 6; ++i) image.unreadable.insert(image.base / unreadable_page + random() % pages);
        for (std::uint64_t page : image.unreadable) {
            const std::size_t page_offset = page * unreadable_page - image.base;
            // Copies ending just before, starting just after, and across the page.
            image.put(page_offset - patterns[7].size(), patterns[7], random);
            image.put(page_offset + unreadable_page, patterns[1], random);
            image.put(page_offset - 3, patterns[0], random);
        }
        for (int copy = 0; copy < 40; ++copy) {
            image.put(random() % image.bytes.size(), patterns[random() % patterns.size()], random);
        }
        expect_same_as_plain_scan(image, patterns, "round " + std::to_string(round));
    }
}

// A reader may refuse a single byte rather than whole pages: the page that
// holds it is passed over whole, as the plain scan does, also where chunks
// meet (a chunk must not take the readable part of such a page). Copies
// lie every 61 bytes around each place a seam may be; each case refuses one
// byte near each of them.
TEST(MultiScan, AByteTheReaderRefusesLosesItsWholePageAtChunkSeamsToo) {
    std::mt19937 random(17);
    const std::vector<Pattern> patterns = table_patterns();
    const std::ptrdiff_t refusals[] = {-8193, -4097, -4096, -2048, -56, -55, -1, 0, 1, 54, 55, 100, 4095, 4096, 4150};
    for (const std::size_t region_start : {std::size_t{0}, std::size_t{1000}}) {
        for (const std::ptrdiff_t refusal : refusals) {
            Image image;
            image.bytes.resize(4 * 256 * 1024);
            for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
            image.spans = {{region_start, image.bytes.size() - region_start}};
            for (std::size_t seam = 256 * 1024; seam < image.bytes.size(); seam += 256 * 1024) {
                for (std::size_t at = seam - 3 * unreadable_page; at < seam + 2 * unreadable_page; at += 61) {
                    image.put(at, patterns[(at / 61) % 2 == 0 ? 0 : 7], random);
                }
                // Near each seam as the chunks fall: every 256 KiB less a page or
                // less the longest pattern, give or take the region's start.
                for (const std::size_t near : {seam, seam - (seam / (256 * 1024)) * unreadable_page,
                                               seam - (seam / (256 * 1024)) * 55}) {
                    image.refused.insert(image.base + static_cast<std::uint64_t>(
                                                          static_cast<std::ptrdiff_t>(near + region_start) + refusal));
                }
            }
            expect_same_as_plain_scan(image, patterns, "region at " + std::to_string(region_start) + ", refused at " +
                                                           std::to_string(refusal) + " from the seams");
        }
    }
}

// The same memory at the top of the address space (its last byte at the
// highest address) and low down gives the same matches, moved: the last
// region is searched to its end, through a reader too, with a page it
// cannot read and a copy ending on the very last byte.
TEST(MultiScan, ARegionEndingAtTheTopOfTheAddressSpaceIsSearchedToItsEnd) {
    std::mt19937 random(23);
    const std::vector<Pattern> patterns = hard_patterns();
    for (const bool with_unreadable_page : {false, true}) {
        Image low;
        low.bytes.resize(700 * 1024 + 123);
        for (auto& byte : low.bytes) byte = static_cast<std::uint8_t>(random());
        low.spans = {{0, 5000}, {5000, 40000}, {45000, low.bytes.size() - 45000}};
        for (int copy = 0; copy < 80; ++copy) {
            low.put(random() % low.bytes.size(), patterns[random() % patterns.size()], random);
        }
        low.put(low.bytes.size() - patterns[5].size(), patterns[5], random);
        Image top = low;
        top.base = 0 - static_cast<std::uint64_t>(top.bytes.size());
        low.base = 0x140000000 + top.base % unreadable_page;  // the same place in its pages
        if (with_unreadable_page) {
            low.unreadable.insert(low.base / unreadable_page + 100);
            top.unreadable.insert(top.base / unreadable_page + 100);
        }
        auto expected = find_patterns_simple(patterns, low.source(false));
        for (auto& matches : expected) {
            for (std::uint64_t& match : matches) match = match - low.base + top.base;
        }
        ASSERT_FALSE(expected[5].empty());
        EXPECT_EQ(expected[5].back(), 0 - patterns[5].size());
        const std::string what = with_unreadable_page ? "with a page it cannot read" : "read whole";
        EXPECT_EQ(find_patterns_simple(patterns, top.source(false)), expected) << "plain scan, " << what;
        if (!with_unreadable_page) {
            EXPECT_EQ(find_patterns_simple(patterns, top.source(true)), expected) << "plain scan in place";
        }
        EXPECT_EQ(find_patterns(patterns, top.source(false)), expected) << what;
        expect_same_as_plain_scan(top, patterns, "at the top, " + what);
    }
}

// A match counts when its first byte is even (the test sees the matched
// bytes) or its address is (which it is given).
bool even_first_byte(void* context, std::size_t pattern, std::uint64_t address, const std::uint8_t* bytes) {
    const auto& patterns = *static_cast<const std::vector<Pattern>*>(context);
    if (patterns[pattern].empty()) return false;
    return bytes[0] % 2 == 0 || address % 2 == 0;
}

// Patterns in groups that share a limit, and matches a test refuses: with
// no limit each list is the plain scan's matches that count; with a limit
// of two a group holds two of its counted matches once it has that many
// and all of them before.
TEST(MultiScan, GroupsOfPatternsShareTheirLimitAndOnlyMatchesThatCountAreKept) {
    std::mt19937 random(77);
    const std::vector<Pattern> patterns = hard_patterns();
    for (int round = 0; round < 8; ++round) {
        Image image;
        const std::size_t total = 3 * 256 * 1024 + random() % 100000;
        image.spans = {{0, total / 3}, {total / 3, total - total / 3}};
        image.bytes.resize(total);
        for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
        for (int copy = 0; copy < 40; ++copy) image.put(random() % total, patterns[random() % patterns.size()], random);
        std::vector<std::size_t> group(patterns.size());
        const std::size_t groups = 1 + round % 4;
        for (std::size_t p = 0; p < patterns.size(); ++p) group[p] = random() % groups;

        std::vector<std::vector<std::uint64_t>> counted = find_patterns_simple(patterns, image.source(true));
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            std::erase_if(counted[p], [&](std::uint64_t at) {
                return !even_first_byte(const_cast<std::vector<Pattern>*>(&patterns), p, at,
                                        image.bytes.data() + (at - image.base));
            });
        }
        const ScanKernel saved = scan_kernel;
        for (ScanKernel kernel : kernels) {
            scan_kernel = kernel;
            for (bool in_place : {false, true}) {
                for (std::size_t limit : {no_match_limit, std::size_t{2}}) {
                    SCOPED_TRACE(testing::Message() << "round " << round << ", " << kernel_name(kernel)
                                                    << (in_place ? ", in place" : ", read") << ", limit "
                                                    << (limit == 2 ? "2" : "none"));
                    MatchCounting counting;
                    counting.group = group;
                    counting.limit = limit;
                    counting.counts = even_first_byte;
                    counting.context = const_cast<std::vector<Pattern>*>(&patterns);
                    const auto found = find_patterns(patterns, image.source(in_place), counting);
                    ASSERT_EQ(found.size(), patterns.size());
                    std::vector<std::size_t> all(groups), kept(groups);
                    for (std::size_t p = 0; p < patterns.size(); ++p) {
                        all[group[p]] += counted[p].size();
                        kept[group[p]] += found[p].size();
                        EXPECT_TRUE(std::is_sorted(found[p].begin(), found[p].end())) << "pattern " << p;
                        EXPECT_TRUE(
                            std::includes(counted[p].begin(), counted[p].end(), found[p].begin(), found[p].end()))
                            << "pattern " << p;
                    }
                    for (std::size_t p = 0; p < patterns.size(); ++p) {
                        if (all[group[p]] < limit) {
                            EXPECT_EQ(found[p], counted[p]) << "pattern " << p;
                        }
                    }
                    for (std::size_t g = 0; g < groups; ++g) {
                        EXPECT_EQ(kept[g], std::min(all[g], limit)) << "group " << g;
                    }
                }
            }
        }
        scan_kernel = saved;
    }
}

// The reading stops as soon as every group is decided, not at each
// pattern's own limit.
TEST(MultiScan, TheReadingStopsOnceEveryGroupHasReachedItsLimit) {
    Image image;
    image.bytes.assign(4u << 20, 0x11);
    image.spans = {{0, image.bytes.size()}};
    image.bytes[100] = 0xAB;
    image.bytes[200] = 0xCD;
    std::uint64_t bytes_read = 0;
    struct Counting {
        Image* image;
        std::uint64_t* bytes_read;
    } context{&image, &bytes_read};
    MemorySource memory = image.source(false);
    memory.context = &context;
    memory.read = [](void* c, std::uint64_t address, std::uint8_t* into, std::size_t size) {
        auto* counting = static_cast<Counting*>(c);
        *counting->bytes_read += size;
        return Image::read(counting->image, address, into, size);
    };
    const std::vector<Pattern> patterns = {{0xAB, 0x11}, {0xCD, 0x11}};
    const std::size_t together[] = {0, 0};
    MatchCounting counting;
    counting.group = together;
    counting.limit = 2;
    const auto found = find_patterns(patterns, memory, counting);
    EXPECT_EQ(found[0], (std::vector<std::uint64_t>{image.base + 100}));
    EXPECT_EQ(found[1], (std::vector<std::uint64_t>{image.base + 200}));
    EXPECT_LT(bytes_read, image.bytes.size() / 4);

    bytes_read = 0;
    EXPECT_EQ(find_patterns(patterns, memory, 2), found);  // each its own group: neither reaches 2
    EXPECT_GE(bytes_read, image.bytes.size());
}

TEST(MultiScan, ALimitKeepsTheFirstMatchesAndTheOthersPatternsGoOn) {
    std::vector<std::uint8_t> bytes(50000, 0x11);
    for (std::size_t at : {100, 200, 300, 400}) bytes[at] = 0xAB;
    bytes[40000] = 0xCD;
    const MemorySource memory{{{0x1000, bytes.size(), bytes.data()}}, nullptr, nullptr};
    const std::vector<Pattern> patterns = {{0xAB, 0x11}, {0xCD, 0x11}};
    const auto found = find_patterns(patterns, memory, 2);
    EXPECT_EQ(found[0], (std::vector<std::uint64_t>{0x1000 + 100, 0x1000 + 200}));
    EXPECT_EQ(found[1], (std::vector<std::uint64_t>{0x1000 + 40000}));
}

}  // namespace
