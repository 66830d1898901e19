#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/pattern.h"

namespace {

struct ParseCase {
    const char* text;
    Pattern expected;
};

class ParsePattern : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsePattern, GivesTheBytesTheTextSpells) {
    EXPECT_EQ(parse_pattern(GetParam().text), GetParam().expected) << "text: \"" << GetParam().text << '"';
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ParsePattern, testing::Values(
    ParseCase{"48 8d", {0x48, 0x8D}},
    ParseCase{"48 8D", {0x48, 0x8D}},
    ParseCase{"4 0", {0x40}},                       // digits pair up across a blank
    ParseCase{"405553", {0x40, 0x55, 0x53}},        // and with no separator at all
    ParseCase{"40 55 5", {0x40, 0x55}},             // a lone digit at the end is dropped
    ParseCase{"4?0", {0x3F}},                       // '?' drops the pending digit; the trailing 0 is lone
    ParseCase{"??", {0x3F, 0x3F}},
    ParseCase{"? ?", {0x3F, 0x3F}},
    ParseCase{"E8 ? ? ? ? C3", {0xE8, 0x3F, 0x3F, 0x3F, 0x3F, 0xC3}},
    ParseCase{"4g,0 zx", {0x40}},                   // letters past f and punctuation are skipped
    ParseCase{"3F", {0x3F}},
    ParseCase{"", {}},
    ParseCase{"  xyz ", {}}));
// clang-format on

TEST(ByteMatches, OnlyThePatternByteIsAWildcard) {
    EXPECT_TRUE(byte_matches(0x12, 0x12));
    EXPECT_FALSE(byte_matches(0x12, 0x13));
    EXPECT_TRUE(byte_matches(0x00, wildcard_byte));
    EXPECT_TRUE(byte_matches(0xFF, wildcard_byte));
    EXPECT_FALSE(byte_matches(wildcard_byte, 0x12));
}

std::vector<std::uint64_t> offsets(const std::vector<std::uint8_t>& memory, const Pattern& pattern) {
    std::vector<std::uint64_t> found;
    match_block(memory.data(), memory.size(), pattern, found);
    for (auto& address : found) address -= reinterpret_cast<std::uintptr_t>(memory.data());
    return found;
}

TEST(MatchBlock, ReportsOverlappingOccurrencesInAscendingOrder) {
    EXPECT_EQ(offsets({0xAA, 0xAA, 0xAA}, {0xAA, 0xAA}), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(offsets({1, 2, 1, 2, 1}, {1, wildcard_byte, 1}), (std::vector<std::uint64_t>{0, 2}));
}

TEST(MatchBlock, FindsAnOccurrenceEndingOnTheLastByteAndNothingPastTheEnd) {
    EXPECT_EQ(offsets({0, 0, 7, 8}, {7, 8}), (std::vector<std::uint64_t>{2}));
    EXPECT_TRUE(offsets({7}, {7, 8}).empty());
    EXPECT_TRUE(offsets({}, {7}).empty());
    EXPECT_TRUE(offsets({1, 2, 3}, {}).empty());
}

// Every block size and position, against a scan written the obvious way.
TEST(MatchBlock, AgreesWithAReferenceScanAtEverySizeAndOffset) {
    const Pattern pattern = {0x10, wildcard_byte, 0x30};
    for (std::size_t size = 0; size <= 64; ++size) {
        for (std::size_t at = 0; at + pattern.size() <= size; ++at) {
            std::vector<std::uint8_t> memory(size, 0x10);
            memory[at + 2] = 0x30;
            std::vector<std::uint64_t> expected;
            for (std::size_t i = 0; i + 3 <= size; ++i) {
                if (memory[i] == 0x10 && memory[i + 2] == 0x30) expected.push_back(i);
            }
            EXPECT_EQ(offsets(memory, pattern), expected) << "size " << size << " at " << at;
        }
    }
}

}  // namespace
