#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/log_file.h"
#include "scan/module_scan.h"

namespace {

// Five pages of our own with a protection each; the last is reserved only.
//   page 0  read-write          page 3  read-only
//   page 1  no access           page 4  reserved, not committed
//   page 2  read-write + guard
class Regions : public testing::Test {
protected:
    void SetUp() override {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 5 * page, MEM_RESERVE, PAGE_NOACCESS));
        ASSERT_NE(base, nullptr);
        ASSERT_NE(VirtualAlloc(base, 4 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
        std::memset(base, 0, 4 * page);
        DWORD old;
        ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
        ASSERT_TRUE(VirtualProtect(base + 3 * page, page, PAGE_READONLY, &old));
    }
    void TearDown() override { VirtualFree(base, 0, MEM_RELEASE); }

    void put(std::size_t offset, std::vector<std::uint8_t> bytes) {
        DWORD old;
        ASSERT_TRUE(VirtualProtect(base + offset, bytes.size(), PAGE_READWRITE, &old));
        std::memcpy(base + offset, bytes.data(), bytes.size());
        ASSERT_TRUE(VirtualProtect(base + offset, bytes.size(), old, &old));
    }
    void guard_page_2() {
        DWORD old;
        ASSERT_TRUE(VirtualProtect(base + 2 * page, page, PAGE_READWRITE | PAGE_GUARD, &old));
    }
    std::vector<std::uint64_t> scan(const Pattern& pattern) { return scan_to(pattern, 5 * page); }
    std::vector<std::uint64_t> scan_to(const Pattern& pattern, std::size_t end) {
        std::vector<std::uint64_t> found = find_pattern_in_range(
            pattern, reinterpret_cast<std::uintptr_t>(base), reinterpret_cast<std::uintptr_t>(base + end));
        for (auto& address : found) address -= reinterpret_cast<std::uintptr_t>(base);
        return found;
    }

    std::size_t page = 0;
    std::uint8_t* base = nullptr;
};

const Pattern marker = {0xC7, 0x5A, 0x1E, 0x93, 0x6B};

TEST_F(Regions, OnlyCommittedReadableNonGuardRegionsAreSearched) {
    put(0x10, marker);
    put(page + 0x10, marker);      // no access
    put(2 * page + 0x10, marker);  // guard, set below
    put(3 * page + 0x10, marker);  // read-only
    guard_page_2();
    EXPECT_EQ(scan(marker), (std::vector<std::uint64_t>{0x10, 3 * page + 0x10}));

    // The guard is still armed: touching the page now raises the guard exception once.
    MEMORY_BASIC_INFORMATION region;
    ASSERT_NE(VirtualQuery(base + 2 * page, &region, sizeof region), 0u);
    EXPECT_TRUE(region.Protect & PAGE_GUARD);
}

// Execute-only memory is searched through the same read as any other; what
// the read refuses would be passed over as an unreadable page is.
TEST_F(Regions, AnExecuteOnlyRegionIsSearched) {
    put(page + 0x10, marker);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_EXECUTE, &old));
    EXPECT_EQ(scan(marker), (std::vector<std::uint64_t>{page + 0x10}));
}

// The range's end cuts no region: the one holding it is searched to its own
// end, as the walk over an image whose size ends inside a page does.
TEST_F(Regions, TheRegionHoldingTheRangesEndIsSearchedWhole) {
    put(3 * page + page / 2, marker);
    EXPECT_EQ(scan_to(marker, 3 * page + 0x10), (std::vector<std::uint64_t>{3 * page + page / 2}));
    // A region that begins at or past the end is not met.
    EXPECT_TRUE(scan_to(marker, 3 * page).empty());
}

TEST_F(Regions, AnOccurrenceEndingOnARegionsLastByteIsFoundOneCrossingIntoTheNextIsNot) {
    // Page 0 is read-write and page 1 no access: make page 1 read-only so that
    // both neighbours are readable but still separate regions.
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_READONLY, &old));
    put(page - marker.size(), marker);
    // The start of the marker at the very end of page 3, before the reserved
    // page 4: not a match, and nothing beyond page 3 is read.
    put(page * 4 - 2, {marker[0], marker[1]});
    const Pattern straddling = {0x44, 0x55, 0x66, 0x77};
    put(2 * page - 2, {0x44, 0x55});
    put(2 * page, {0x66, 0x77});
    EXPECT_EQ(scan(marker), (std::vector<std::uint64_t>{page - marker.size()}));
    EXPECT_TRUE(scan(straddling).empty());
}

TEST_F(Regions, OverlappingOccurrencesAreAllReported) {
    put(0x100, {0xAA, 0xAA, 0xAA});
    EXPECT_EQ(scan({0xAA, 0xAA}), (std::vector<std::uint64_t>{0x100, 0x101}));
}

TEST_F(Regions, AnEmptyPatternFindsNothing) { EXPECT_TRUE(scan({}).empty()); }

// Bytes that stand once in this test's own image: made at run time in a
// static buffer, so that neither the code nor the debug data holds them.
unsigned char self_marker[16];

void make_marker() {
    std::uint32_t state = 0x2545F491u;
    for (unsigned char& byte : self_marker) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state >> 24);
    }
}

std::string text_of(const unsigned char* bytes, std::size_t size) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x ", bytes[i]);
        text += digits;
    }
    return text;
}

std::string read_file(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string content;
    for (int c; (c = std::fgetc(file)) != EOF;) content += static_cast<char>(c);
    return content;
}

TEST(FindPattern, ALoneMatchInTheMainModuleIsLoggedWithItsDecimalAddress) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    log_file = file;
    make_marker();
    const std::string text = text_of(self_marker, sizeof self_marker);
    const auto found = find_pattern(text.c_str(), "Marker");
    ASSERT_EQ(found, (std::vector<std::uint64_t>{reinterpret_cast<std::uintptr_t>(self_marker)}));
    EXPECT_EQ(read_file(file), "Found AOB " + text + " for Marker at " +
                                   std::to_string(reinterpret_cast<std::uintptr_t>(self_marker)) + "\r\n");

    // Absent, or present more than once (the first half of the marker repeats
    // nowhere, but one byte does): no line.
    std::FILE* second = std::tmpfile();
    log_file = second;
    std::string absent = text;
    absent[0] = absent[0] == 'f' ? 'e' : 'f';
    EXPECT_TRUE(find_pattern(absent.c_str(), "Absent").empty());
    EXPECT_GT(find_pattern("00 00", "Many").size(), 1u);
    EXPECT_EQ(read_file(second), "");
    log_file = nullptr;
    std::fclose(file);
    std::fclose(second);
}

TEST(FindPattern, WithoutALogTheResultIsTheSame) {
    log_file = nullptr;
    make_marker();
    const std::string text = text_of(self_marker, sizeof self_marker);
    EXPECT_EQ(find_pattern(text.c_str(), "Marker").size(), 1u);
}

}  // namespace
