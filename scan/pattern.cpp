/*
 * Turns a signature text into pattern bytes, and compares a pattern with a block at each start in
 * turn, leaving a start at its first mismatch. Matches are this process's own addresses inside the
 * block, so a caller that searched a copy has to translate them.
 */
#include "scan/pattern.h"

namespace {

// Value of a hexadecimal digit in either case, or -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Pattern parse_pattern(std::string_view text) {
    Pattern pattern;
    pattern.reserve(text.size() / 2);
    // The first digit of an unfinished pair, or -1: in "4?8B" the 4 is dropped at '?', leaving the
    // wildcard and 8B.
    int pending = -1;
    for (char c : text) {
        int digit = hex_digit(c);
        if (digit >= 0) {
            if (pending < 0) {
                pending = digit;
            } else {
                pattern.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
                pending = -1;
            }
        } else if (c == '?') {
            pattern.push_back(wildcard_byte);
            pending = -1;
        }
    }
    return pattern;
}

bool byte_matches(std::uint8_t memory, std::uint8_t pattern) {
    return pattern == wildcard_byte || memory == pattern;
}

void match_block(const std::uint8_t* block, std::size_t size, const Pattern& pattern,
                 std::vector<std::uint64_t>& matches) {
    const std::size_t length = pattern.size();
    // size - length is unsigned and would wrap to a huge bound if a block shorter than the pattern
    // got past this.
    if (length == 0 || size < length) return;
    for (std::size_t start = 0; start <= size - length; ++start) {
        std::size_t i = 0;
        while (i < length && byte_matches(block[start + i], pattern[i])) ++i;
        if (i == length) matches.push_back(reinterpret_cast<std::uintptr_t>(block + start));
    }
}
