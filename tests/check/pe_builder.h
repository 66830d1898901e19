#pragma once
// Small PE32+ files made to measure, for the tests of the PE reader, the
// loader's layout and the check tool: valid ones and ones broken in one
// chosen way.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct BuiltSection {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t characteristics = 0;
    std::vector<std::uint8_t> bytes;  // its raw data; raw size is its size rounded up to the file alignment
};

// IMAGE_SCN_* characteristics of the usual sections.
inline constexpr std::uint32_t scn_text = 0x60000020;   // code, execute, read
inline constexpr std::uint32_t scn_rdata = 0x40000040;  // initialised data, read
inline constexpr std::uint32_t scn_data = 0xC0000040;   // initialised data, read, write

struct PeBuilder {
    std::uint16_t machine = 0x8664;
    std::uint16_t magic = 0x20B;
    std::uint64_t image_base = 0x140000000;
    std::uint32_t section_alignment = 0x1000;
    std::uint32_t file_alignment = 0x200;
    std::uint32_t size_of_headers = 0x400;
    std::uint32_t size_of_image = 0;  // 0: just past the last section
    std::uint32_t entry_point = 0;    // 0: the first section's address
    bool has_entry_point = true;      // false: AddressOfEntryPoint is 0
    std::uint32_t exception_rva = 0;  // the exception directory (.pdata); 0: none
    std::uint32_t exception_size = 0;
    std::vector<BuiltSection> sections;

    // A builder with .text (holding text_bytes at its start), .rdata and .data.
    static PeBuilder typical(const std::vector<std::uint8_t>& text_bytes = {});

    // The file's bytes.
    std::vector<std::uint8_t> build() const;
};

// File offsets of header fields in what PeBuilder builds.
inline constexpr std::size_t pe_offset = 0x40;
inline constexpr std::size_t coff_offset = pe_offset + 4;
inline constexpr std::size_t optional_offset = coff_offset + 20;
inline constexpr std::size_t optional_size = 0xF0;
inline constexpr std::size_t section_table_offset = optional_offset + optional_size;

// Writes value at offset into bytes (which must be large enough).
template <typename T>
void poke(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The bytes of a signature text with each wildcard as 0xCC.
std::vector<std::uint8_t> signature_bytes(const char* text);
