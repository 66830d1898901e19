#pragma once
// Where the functions of an image begin and end: from the exception
// directory (the x64 unwind table) where the image has one, otherwise from
// its code, decoded from the targets of its calls.
#include <cstdint>
#include <vector>

#include "scan/memory_source.h"

// A function's bytes, as offsets from the image base: [begin, end).
struct FunctionExtent {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The image's functions, ascending by begin and without duplicates.
struct ImageFunctions {
    std::vector<FunctionExtent> extents;
    std::vector<bool> listed;               // per extent: an entry of the exception directory
    bool from_exception_directory = false;  // false: all found by decoding the code
};

// The entries of the exception directory of the image at base (read from its
// headers as they lie in memory), ascending; empty when it has none or its
// headers cannot be read. An entry whose end is not past its begin is left out.
std::vector<FunctionExtent> exception_extents(const MemorySource& memory, std::uint64_t base);

// The code of a function that begins at offset, decoded with the plugin's
// decoder: on to the first return, jump or stop that no branch seen before
// it passes over, or to where decoding fails, at most max_function_bytes
// and no further than limit (an offset; 0: none).
FunctionExtent decoded_extent(const MemorySource& memory, std::uint64_t base, std::uint64_t offset, std::uint64_t limit = 0);

// The exception directory's entries and the functions between them that
// need none (leaf functions: in the executable sections, each from the end
// of the one before, padding skipped, decoded to its end); or, where the
// image has no exception directory, a function at each target of a direct
// call (and at the start of each executable section) in its executable
// sections, each decoded to its end.
ImageFunctions image_functions(const MemorySource& memory, std::uint64_t base);

// The function whose extent holds offset, or null.
const FunctionExtent* function_holding(const ImageFunctions& functions, std::uint64_t offset);

// The most bytes a function decoded from its code is taken to span.
inline constexpr std::uint64_t max_function_bytes = 1u << 20;
