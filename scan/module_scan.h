#pragma once
// The search of the game's main executable image for a signature.
#include <cstdint>
#include <vector>

#include "scan/pattern.h"

// Every occurrence of pattern in the committed, readable, non-guard memory
// regions that meet [begin, end), in ascending order. An occurrence must lie
// inside one region. Walks the regions with VirtualQuery; stops when a query
// fails. An empty pattern finds nothing.
std::vector<std::uint64_t> find_pattern_in_range(const Pattern& pattern, std::uintptr_t begin,
                                                 std::uintptr_t end);

// Every occurrence of the signature text's pattern in the process's main
// module. When there is exactly one, logs "Found AOB <text> for <name> at
// <decimal address>" (not flushed).
std::vector<std::uint64_t> find_pattern(const char* text, const char* name);
