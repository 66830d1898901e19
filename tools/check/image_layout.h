#pragma once
// A game executable laid out the way the Windows loader maps it, and the
// memory regions that a walk with VirtualQuery would meet in it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe_headers.h"

// Page protection values, as VirtualQuery reports them.
enum class Protection : std::uint32_t {
    NoAccess = 0x01,
    ReadOnly = 0x02,
    WriteCopy = 0x08,
    Execute = 0x10,
    ExecuteRead = 0x20,
    ExecuteWriteCopy = 0x80,
};

// Its name as Windows spells it (PAGE_READONLY ...).
const char* protection_name(Protection protection);

// True when a page of this protection can be read.
bool protection_is_readable(Protection protection);

// True when code in a page of this protection can run.
bool protection_is_executable(Protection protection);

// A run of pages of one protection, as offsets from the image base. Pages
// between sections are reserved, not committed, and are not listed.
struct ImageRegion {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    Protection protection = Protection::NoAccess;
};

// The image's bytes from its base for its whole size, and its regions in
// ascending order.
struct LaidOutImage {
    std::vector<std::uint8_t> bytes;
    std::vector<ImageRegion> regions;
};

// The protection the loader gives a section of these characteristics.
Protection section_protection(std::uint32_t characteristics);

// Lays out a PE file whose headers read_pe_headers accepted: the headers,
// then each section at its virtual address, its file bytes followed by zeros
// up to its size in memory. Regions split where the protection changes.
LaidOutImage lay_out_file(std::span<const std::uint8_t> file, const PeHeaders& headers);

// The regions of a raw memory dump of a loaded image: by its own headers
// when they can be read (headers_error says why not), otherwise the whole
// dump as one readable region.
std::vector<ImageRegion> dump_regions(std::span<const std::uint8_t> dump, std::string& headers_error);
