#pragma once
// The places of patterns counted as detection counts a row's matches, for
// tools that must know whether the plugin would find a text exactly once
// (a proposed signature, a signature made for a function).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/memory_source.h"
#include "scan/pattern.h"

// Every place that counts as a match of each pattern (same index): its
// intact copies and the places where another library's jump replaced its
// start (hooked_match.h), where that jump leads to code, in ascending order,
// up to limit of them (at least 2, which tells one match from several).
// With threads > 1 the memory is shared out among threads (threaded_scan.h);
// memory.read must then be safe to call from several threads at once.
std::vector<std::vector<std::uint64_t>> find_counted_places(std::span<const Pattern> patterns,
                                                            const MemorySource& memory, std::size_t limit,
                                                            unsigned threads = 1);
