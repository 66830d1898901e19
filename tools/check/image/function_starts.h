#pragma once
// The functions an image lists in its exception directory (the x64 unwind
// table, .pdata): where each begins.
#include <cstdint>
#include <vector>

#include "scan/memory_source.h"

// The begin addresses (offsets from base) of the exception directory's
// entries, ascending, read from the image's own headers as they lie in
// memory at base; empty when the headers or the directory cannot be read.
std::vector<std::uint64_t> function_starts(const MemorySource& memory, std::uint64_t base);

// True when offset is in starts (as function_starts gives them).
bool is_function_start(const std::vector<std::uint64_t>& starts, std::uint64_t offset);
