// The copy of a running game's image that the check searches: pages the
// reader refuses are gaps, and no occurrence crosses a gap or the border of
// two regions of the walk, as in the plugin's scan of its own process.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "image/image_copy.h"
#include "scan/multi_scan.h"
#include "scan/pattern.h"

namespace {

constexpr std::uint64_t base = 0x140000000;
constexpr std::uint64_t page = 4096;

// Memory of another process: bytes from base, some pages refused.
struct FakeProcess {
    std::vector<std::uint8_t> bytes;
    std::set<std::uint64_t> refused_pages;  // page numbers from base
    int reads = 0;
};

bool read_fake(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    auto& process = *static_cast<FakeProcess*>(context);
    ++process.reads;
    const std::uint64_t at = address - base;
    if (at + size > process.bytes.size()) return false;
    for (std::uint64_t p = at / page; p <= (at + size - 1) / page; ++p) {
        if (process.refused_pages.count(p)) return false;
    }
    std::memcpy(into, process.bytes.data() + at, size);
    return true;
}

TEST(ImageCopy, RefusedPagesAreZeroGapsAndNoOccurrenceCrossesAGapOrARegionBorder) {
    FakeProcess process;
    process.bytes.assign(8 * page, 0x90);
    const Pattern pattern = {0x40, 0x55, 0x53, 0x41};
    const auto plant = [&](std::uint64_t at) { std::memcpy(process.bytes.data() + at, pattern.data(), pattern.size()); };
    plant(0x100);               // in the first region
    plant(2 * page - 2);        // across the refused page 2: not found
    plant(3 * page + 0x10);     // beyond the refused page: found
    plant(5 * page - 2);        // across the border of the walk's two regions: not found
    plant(6 * page + 0x20);     // in the second region
    process.refused_pages = {2};

    MemorySource source;
    source.read = read_fake;
    source.context = &process;
    source.regions = {{base, 5 * page, nullptr}, {base + 5 * page, 3 * page, nullptr}};
    Progress quiet(0, UINT64_MAX);
    const ImageCopy copy(source, base, 8 * page, quiet);

    EXPECT_EQ(copy.refused(), page);
    ASSERT_GE(copy.size(), 8 * page);
    for (std::uint64_t i = 2 * page; i < 3 * page; ++i) ASSERT_EQ(copy.bytes()[i], 0) << i;
    EXPECT_EQ(std::memcmp(copy.bytes() + 3 * page + 0x10, pattern.data(), pattern.size()), 0);
    for (const ScanRegion& region : copy.memory().regions) EXPECT_NE(region.data, nullptr);

    const Pattern patterns[1] = {pattern};
    const std::vector<std::uint64_t> copied = find_patterns(patterns, copy.memory()).front();
    EXPECT_EQ(copied, (std::vector<std::uint64_t>{base + 0x100, base + 3 * page + 0x10, base + 6 * page + 0x20}));
    // The plugin's scan of the same memory through the reader finds the same.
    EXPECT_EQ(find_patterns(patterns, source).front(), copied);
}

}  // namespace
