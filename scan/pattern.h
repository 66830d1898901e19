#pragma once
// Byte patterns written as signature texts, and the plain comparison of a
// pattern against memory.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// One value per pattern position; the wildcard value matches any byte.
using Pattern = std::vector<std::uint8_t>;

// '?' and a byte written as 3F both become this wildcard.
inline constexpr std::uint8_t wildcard_byte = 0x3F;

// Turns a signature text ("48 8B D9 E8 ? ? ? ?") into its pattern. Digits pair
// up in order, whatever stands between them; '?' is one wildcard and drops a
// pending digit; a lone digit at the end is dropped; anything else is skipped.
Pattern parse_pattern(std::string_view text);

// True when the memory byte equals the pattern byte, or the pattern byte is
// the wildcard. Only the pattern byte is tested for the wildcard.
bool byte_matches(std::uint8_t memory, std::uint8_t pattern);

// Appends to matches the address of every start in [block, block + size) where
// the whole pattern lies inside the block and matches, in ascending order,
// overlapping occurrences included. Reads nothing outside the block.
void match_block(const std::uint8_t* block, std::size_t size, const Pattern& pattern,
                 std::vector<std::uint64_t>& matches);
