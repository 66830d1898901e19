#pragma once
// The signatures a mod author's tool makes for the functions a DLL exports,
// and what became of each in a new build of the same library.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/image_layout.h"
#include "image/input_file.h"
#include "image/pe_headers.h"
#include "scan/pattern.h"

// A DLL laid out as the loader maps it, with its function exports and the
// bytes its base relocations rewrite.
struct DllImage {
    MappedFile file;
    PeHeaders headers;
    LaidOutImage layout;
    std::vector<std::uint8_t> bytes;               // the whole laid-out image
    std::map<std::string, std::uint32_t> exports;  // exports into code: name -> RVA
    std::set<std::uint32_t> relocated;             // RVAs of bytes base relocations cover
};

// Reads the DLL at path. Returns an empty string on success, otherwise why
// it cannot be used.
std::string load_dll(const char* path, DllImage& image);

// MSVC's incremental linking exports a function through a table of 5-byte
// `jmp rel32` thunks: each export that is an entry of such a table (a jump
// with another jump right before or after it) is moved to its target, the
// function itself. Returns how many exports moved.
std::size_t follow_incremental_thunks(DllImage& image);

// The shortest and longest signature the tool makes, in bytes.
inline constexpr std::size_t shortest_signature = 16;
inline constexpr std::size_t longest_signature = 48;

// The prefixes a signature of the function at rva may have, shortest first:
// whole instructions from its first byte, up to each instruction boundary
// from 16 to 48 bytes, with the call and jump targets, the RIP-relative
// displacements and the bytes the base relocations cover as wildcards.
std::vector<Pattern> signature_prefixes(const DllImage& image, std::uint32_t rva);

// The signature text of a pattern: hex bytes and '?', space-separated.
std::string signature_text(const Pattern& pattern);

// One exported function of the old build with its signature: the shortest
// prefix that the plugin's scan finds exactly once in the old image, at the
// function.
struct CorpusRow {
    std::string name;
    Pattern signature;
    std::uint32_t old_rva = 0;
    std::optional<std::uint32_t> new_rva;  // the new build's export of that name
    std::size_t new_matches = 0;           // in the new image, counted up to 2
    std::uint64_t new_match = 0;           // the first one's RVA
    bool drifted = false;                  // not matched once, at new_rva
};

struct CorpusCounts {
    std::size_t exports = 0;
    std::size_t unsigned_exports = 0;  // no prefix unique in the old image
    std::size_t folded_names = 0;      // names that share an old function with a name before them
    std::size_t ambiguous_names = 0;   // names of an old function whose names part in the new build
    std::size_t retyped_names = 0;     // C++ names gone from the new build, found there under new types
};

struct CorpusOptions {
    // Several export names at one address (MSVC's identical-function
    // folding, or aliases) are one function: one row, under the first of
    // its names, whose truth is where those names are in the new build.
    // When they are at different places there, the truth is ambiguous and
    // the function gets no row. Otherwise every name is a row of its own.
    bool one_row_per_address = false;
    // An MSVC-decorated C++ name that the new build no longer exports, whose
    // qualified name (up to the parameter types, "?Fetch@Result@db") is the
    // only one of its kind in both builds, is the same function with its
    // types changed: its truth is the new build's export of that name.
    bool follow_retyped_names = false;
};

// The qualified name of an MSVC-decorated C++ name: everything before the
// "@@" that ends the scopes ("?Fetch@Result@db@@QEAAXH@Z" gives
// "?Fetch@Result@db"); empty for an undecorated name or one whose scopes
// hold a template.
std::string qualified_name(const std::string& decorated);

// The rows of every function the old build exports that has a signature,
// in name order.
std::vector<CorpusRow> corpus_rows(const DllImage& old_image, const DllImage& new_image, CorpusCounts& counts,
                                   const CorpusOptions& options = {});
