#pragma once
// The base address a memory dump was loaded at, as given on the command line
// (--base, --reference-base): read and checked alike for both.
#include <cstdint>
#include <string>

// Module bases are multiples of the allocation granularity.
inline constexpr std::uint64_t base_granularity = 0x10000;
// A game's modules lie below the end of the 128 TiB user address space.
inline constexpr std::uint64_t user_space_end = 0x800000000000;

// Parses "0x..." as hexadecimal and a plain run of digits as decimal; false
// for anything else and for a value past 64 bits.
bool parse_base(const std::string& text, std::uint64_t& value);

// Reads text as the base of a dump of dump_size bytes. Returns an empty
// string, or the line that says why it is none: not a number, not a module
// base, or a dump that would end past the user address space.
std::string read_dump_base(const std::string& text, std::uint64_t dump_size, std::uint64_t& base);
