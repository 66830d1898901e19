#pragma once
// The functions of an image, as the whole check knows them: where each
// begins, the range of its code, and the later parts that the compiler
// split off it. One notion of "a function start" for the proposals, the
// candidates, the suspicious matches and the fingerprints.
//
// Where the image has an exception directory (the x64 unwind table), its
// entries that begin a function are functions, and its chained entries are
// later parts of those (never a start): a part right after the code of its
// function continues that function's range, one elsewhere (cold code split
// off) stays a part of its own. The leaf functions that need no
// entry are functions too where the code shows them: the target of a
// direct call, an export, the entry point, and the first instruction after
// a function's end and its padding at a 16-byte boundary. An image without
// one has its functions from the code alone: the targets of its direct
// calls, its exports, its entry point and the start of each code section.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/memory_source.h"

// A function's bytes, as offsets from the image base: [begin, end).
struct FunctionExtent {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// A later part of a function (MSVC's hot and cold splitting): its range and
// the function it belongs to.
struct FunctionPart {
    FunctionExtent range;
    std::size_t function = 0;  // index into ImageFunctions::extents; no_function when its function is unknown
};

inline constexpr std::size_t no_function = static_cast<std::size_t>(-1);

// The image's functions.
struct ImageFunctions {
    // Each function's own range, from its start, with the parts that
    // continue it at once: ascending by begin, none overlapping another or
    // a part.
    std::vector<FunctionExtent> extents;
    std::vector<bool> listed;         // per extent: an entry of the exception directory
    std::vector<FunctionPart> parts;  // ascending by begin
    bool from_exception_directory = false;  // false: all found by decoding the code
};

// The image's functions from its exception directory alone: its entries
// that begin functions and their parts, no leaf functions. Cheap: what a
// place inside a listed function is can be told from it.
ImageFunctions listed_functions(const MemorySource& memory, std::uint64_t base);

// The image's functions, leaf functions and all (see above). Decodes the
// code of the listed functions, or of the whole code where there are none.
ImageFunctions image_functions(const MemorySource& memory, std::uint64_t base);
// The same, from the listed functions already read (listed_functions).
ImageFunctions image_functions(const MemorySource& memory, std::uint64_t base, ImageFunctions listed);

// True when a function begins at offset.
bool is_function_start(const ImageFunctions& functions, std::uint64_t offset);

// The function whose own range holds offset, or null.
const FunctionExtent* function_holding(const ImageFunctions& functions, std::uint64_t offset);

// The later part that holds offset, or null.
const FunctionPart* part_holding(const ImageFunctions& functions, std::uint64_t offset);

// The code of a function that begins at offset, decoded with the plugin's
// decoder: on to the first return, jump or stop that no branch seen before
// it passes over, or to where decoding fails, at most max_function_bytes
// and no further than limit (an offset; 0: none).
FunctionExtent decoded_extent(const MemorySource& memory, std::uint64_t base, std::uint64_t offset, std::uint64_t limit = 0);

// The most bytes a function decoded from its code is taken to span.
inline constexpr std::uint64_t max_function_bytes = 1u << 20;
