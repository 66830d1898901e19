#pragma once
// The exception directory of an x64 image (.pdata) read with each entry's
// unwind information: which entries begin a function and which are later
// parts of one (MSVC splits a function's cold code off into parts of its
// own, each with an entry whose unwind information is chained to the
// function's first entry).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/function_extent.h"
#include "scan/memory_source.h"

// UNWIND_INFO's flag of an entry that continues another: after its unwind
// codes comes the RUNTIME_FUNCTION of the entry it continues.
inline constexpr std::uint8_t unwind_flag_chained = 0x04;
// The most chained entries followed from one entry to the first entry of its
// function; a longer chain (or a cycle) leaves the entry without a function.
inline constexpr std::size_t max_chain_depth = 32;

// A later part of a function: its range and the begin of the function's
// first entry (0 when the chain could not be followed to one).
struct UnwindPart {
    FunctionExtent range;
    std::uint64_t root = 0;
};

struct UnwindTable {
    // The entries that begin a function, ascending, none overlapping another.
    std::vector<FunctionExtent> functions;
    // The chained entries, ascending, overlapping neither a function nor
    // another part.
    std::vector<UnwindPart> parts;
    std::size_t entries = 0;  // entries the directory holds
    std::size_t dropped = 0;  // of those: left out (empty, outside the image, overlapping one kept)
};

// Reads the exception directory of the image at base (its headers as they
// lie in memory) and each entry's unwind information. Every RVA is checked
// against the image; the work is at most max_chain_depth reads per entry.
// Empty when the image has no exception directory or it cannot be read.
UnwindTable read_unwind_table(const MemorySource& memory, std::uint64_t base);
