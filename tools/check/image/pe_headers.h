#pragma once
// The headers of a 64-bit Windows executable (PE32+) read from its file, with
// every value the loader relies on checked, so that laying the image out can
// trust them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// IMAGE_SCN_MEM_* bits of a section's characteristics.
inline constexpr std::uint32_t section_executable = 0x20000000;
inline constexpr std::uint32_t section_readable = 0x40000000;
inline constexpr std::uint32_t section_writable = 0x80000000;
inline constexpr std::uint32_t section_code = 0x00000020;

// One row of the section table.
struct PeSection {
    std::string name;                  // as in the table, at most 8 characters
    std::uint32_t virtual_address = 0;  // RVA of its first byte
    std::uint32_t virtual_size = 0;     // bytes in memory (the raw size when the table gives 0)
    std::uint32_t raw_offset = 0;       // where its bytes begin in the file
    std::uint32_t raw_size = 0;         // bytes in the file
    std::uint32_t characteristics = 0;
};

// What laying out the image needs of its headers.
struct PeHeaders {
    std::uint64_t image_base = 0;       // the preferred base address
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t section_alignment = 0;
    std::uint32_t file_alignment = 0;
    std::uint32_t entry_point = 0;      // RVA; 0 when the image has none
    std::vector<PeSection> sections;    // in ascending address order
};

// The loader's page size: sections aligned more finely share pages, and such
// an image is mapped as the file itself.
inline constexpr std::uint32_t page_size = 0x1000;
// The loader reads a section's file bytes in whole sectors of this size: its
// raw-data pointer is rounded down to one, its end up.
inline constexpr std::uint32_t sector_size = 0x200;
// The largest image laid out; larger ones are taken for damaged headers.
inline constexpr std::uint32_t max_image_size = 0x80000000u;

// Rounds value up to a multiple of alignment (a power of two).
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment);

// Bytes a section occupies in memory: its virtual size rounded up to the
// section alignment.
std::uint64_t mapped_size(const PeHeaders& headers, const PeSection& section);

// Where in the file the loader takes a section's bytes from and how many:
// none for a raw-data pointer of 0 or a raw size of 0; otherwise from the
// pointer rounded down to a sector, to the end of the raw data rounded up to
// one, but no more than its pages in memory hold. (An image aligned below a
// page is mapped as the file itself: there the section's raw data as it
// stands, no more than its size in memory.)
struct FileBytes {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
FileBytes section_file_bytes(const PeHeaders& headers, const PeSection& section);

// A section name (or any header text) fit to print on one line and in JSON:
// printable ASCII as it is, a backslash or a quote escaped, a newline, tab or
// carriage return as \n \t \r, and any other byte as \xNN.
std::string printable(const std::string& text);

// Reads and checks the headers of a PE32+ file. Returns an empty string on
// success, otherwise one line saying what is wrong with the file.
std::string read_pe_headers(std::span<const std::uint8_t> file, PeHeaders& headers);

// Reads the headers as they stand at the start of a loaded image (sections at
// their virtual addresses, so raw offsets are not checked against the file).
std::string read_mapped_pe_headers(std::span<const std::uint8_t> image, PeHeaders& headers);
