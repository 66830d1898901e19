#pragma once
// The multi-pattern scan with the memory shared out among threads, for tools
// that search a whole image at once (the plugin's own scans stay on its one
// worker thread).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/memory_source.h"
#include "scan/pattern.h"

// find_patterns' result (same matches, same order, same limit) from up to
// threads threads, the calling one among them: the regions are cut into
// shares of about the same size (several per thread, none below
// least_share bytes unless there is less), at page boundaries, and each
// thread takes the next share left and searches it with a scan of its own.
// memory.read must be safe to call from several threads at once. With
// threads <= 1 it is find_patterns.
inline constexpr std::uint64_t default_least_share = std::uint64_t{1} << 20;
std::vector<std::vector<std::uint64_t>> find_patterns_threaded(std::span<const Pattern> patterns,
                                                               const MemorySource& memory, std::size_t limit,
                                                               unsigned threads,
                                                               std::uint64_t least_share = default_least_share);
