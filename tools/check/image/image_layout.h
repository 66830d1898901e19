#pragma once
// A game executable laid out the way the Windows loader maps it, and the
// memory regions that a walk with VirtualQuery would meet in it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/pe_headers.h"
#include "scan/memory_source.h"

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

// A stretch of the laid-out image: bytes of the input, in place, or zeros.
struct ImagePiece {
    std::uint64_t offset = 0;             // from the image base
    std::uint64_t size = 0;
    const std::uint8_t* data = nullptr;   // null: zeros
};

// An image as the loader maps it, without a copy: pieces that point into the
// input (which must outlive it) and cover the image from its base for its
// whole size, in ascending order, and its regions in ascending order.
struct LaidOutImage {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::vector<ImagePiece> pieces;
    std::vector<ImageRegion> regions;

    // Copies size bytes from offset into `into`; false (and nothing copied)
    // when they do not all lie in the image.
    bool read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;
};

// The whole image in one buffer, for tests and small images.
std::vector<std::uint8_t> image_bytes(const LaidOutImage& image);

// The memory a scan of the image's readable regions searches: a region that
// lies in one piece of input bytes is read in place, any other through
// image.read. The image must outlive it.
MemorySource image_memory(const LaidOutImage& image);

// The protection the loader gives a section of these characteristics.
Protection section_protection(std::uint32_t characteristics);

// Lays out a PE file whose headers read_pe_headers accepted, at its
// preferred base: the headers, then each section at its virtual address, its
// file bytes (section_file_bytes) followed by zeros up to its size in memory.
// An image aligned below a page is the file itself, up to the image's size.
// Regions split where the protection changes.
LaidOutImage lay_out_file(std::span<const std::uint8_t> file, const PeHeaders& headers);

// A raw memory dump of a loaded image at base: its bytes as they are, its
// regions by its own headers when they can be read (headers_error says why
// not), otherwise the whole dump as one readable region.
LaidOutImage lay_out_dump(std::span<const std::uint8_t> dump, std::uint64_t base, std::string& headers_error);

// True when bytes given as a memory dump are an executable file as it lies on
// disk: its headers read as a file's (into headers), some section's bytes lie
// at a file offset other than its address, and the bytes are too few to hold
// that section at its address, or that section's bytes fill the stretch
// between the headers and the first section, which a loaded image leaves
// zero. (A file whose sections lie at their addresses is its own image and is
// a dump of it as well.)
bool is_executable_file(std::span<const std::uint8_t> bytes, PeHeaders& headers);

// The regions of a raw memory dump (those of lay_out_dump).
std::vector<ImageRegion> dump_regions(std::span<const std::uint8_t> dump, std::string& headers_error);
