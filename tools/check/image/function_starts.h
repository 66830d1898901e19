#pragma once
// Where an image's code and headers show functions to begin, for the
// functions that no entry of the exception directory lists (see
// function_extent.h, which puts them together).
#include <cstdint>
#include <vector>

#include "image/function_extent.h"
#include "image/image_directory.h"
#include "scan/memory_source.h"

// The image's executable sections, as extents from the base, ascending.
std::vector<FunctionExtent> code_sections(const MemorySource& memory, std::uint64_t base);

// What decoding code showed: the targets of its direct calls, and the
// places it reads as data (a switch table, a constant), offsets from the
// base; each in a code section, ascending, unique.
struct CodeReferences {
    std::vector<std::uint64_t> call_targets;
    std::vector<std::uint64_t> data;
    // Each list holds at most this many places: past it, repeats are
    // dropped, and then new ones too (an image of a million copies of one
    // call must not cost a list of every call).
    std::size_t cap = max_functions;
};

// Decodes each of ranges from its begin (the code of known functions,
// whose instructions are known to begin there) and gathers what it refers
// to, shared out among threads. Targets that are the begin of one of
// ranges are left out.
CodeReferences references_in_functions(const MemorySource& memory, std::uint64_t base,
                                       const std::vector<FunctionExtent>& ranges,
                                       const std::vector<FunctionExtent>& sections);

// Decodes the code sections whole, from each one's start (where nothing
// says where instructions begin), and gathers what they refer to, shared
// out among threads.
CodeReferences references_in_sections(const MemorySource& memory, std::uint64_t base,
                                      const std::vector<FunctionExtent>& sections);

// The exports of the image that lie in its code sections, and its entry
// point there, ascending, unique.
std::vector<std::uint64_t> named_starts(const MemorySource& memory, std::uint64_t base,
                                        const std::vector<FunctionExtent>& sections);

// The functions in [from, to), between functions known by other means,
// each decoded to its end (no further than the next start): one at each
// of starts (ascending, those in the range count), and one wherever, after
// the end of the function before, padding (int3 or nop) ends at a 16-byte
// boundary. At from itself no padding is needed when from_is_end: from is
// the exact end of a listed function, where the next one may follow at
// once. A place the code reads as data (in data, ascending) begins none.
void functions_between(const MemorySource& memory, std::uint64_t base, std::uint64_t from, std::uint64_t to,
                       bool from_is_end, const std::vector<std::uint64_t>& starts, const std::vector<std::uint64_t>& data,
                       std::vector<FunctionExtent>& found);
