#include "image/pe_headers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint16_t dos_magic = 0x5A4D;         // "MZ"
constexpr std::uint32_t pe_signature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::size_t coff_header_size = 20;
constexpr std::size_t section_header_size = 40;
// The PE32+ optional header up to and including NumberOfRvaAndSizes.
constexpr std::size_t optional_header_fixed_size = 112;

template <typename T>
bool read_at(std::span<const std::uint8_t> bytes, std::uint64_t offset, T& value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

bool is_power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string quoted(const PeSection& section) { return "section \"" + printable(section.name) + "\""; }

std::string read_headers(std::span<const std::uint8_t> file, PeHeaders& headers, bool mapped) {
    headers = PeHeaders{};
    if (file.empty()) return "the file is empty";
    std::uint16_t mz = 0;
    if (!read_at(file, 0, mz) || mz != dos_magic) return "not a PE file (no MZ header)";
    std::uint32_t pe_offset = 0;
    if (!read_at(file, 0x3C, pe_offset)) return "truncated headers (the file ends inside the MZ header)";
    std::uint32_t signature = 0;
    if (!read_at(file, pe_offset, signature)) {
        return "not a PE file (its PE header offset " + hex(pe_offset) + " lies past the end of the file)";
    }
    if (signature != pe_signature) return "not a PE file (no PE signature at " + hex(pe_offset) + ")";

    const std::uint64_t coff = std::uint64_t{pe_offset} + 4;
    std::uint16_t machine = 0;
    std::uint16_t section_count = 0;
    std::uint16_t optional_size = 0;
    if (!read_at(file, coff, machine) || !read_at(file, coff + 2, section_count) ||
        !read_at(file, coff + 16, optional_size)) {
        return "truncated headers (the file ends inside the COFF header)";
    }
    const std::uint64_t optional = coff + coff_header_size;
    std::uint16_t magic = 0;
    if (!read_at(file, optional, magic)) return "truncated headers (the file ends before the optional header)";
    if (magic == pe32_magic) return "a 32-bit (PE32) image; the games are 64-bit (PE32+) executables";
    if (magic != pe32_plus_magic) return "not a PE32+ image (optional header magic " + hex(magic) + ")";
    if (machine != machine_amd64) return "not an x86-64 image (machine " + hex(machine) + ")";
    if (optional_size < optional_header_fixed_size) {
        return "truncated headers (an optional header of " + std::to_string(optional_size) + " bytes)";
    }
    if (file.size() - optional < optional_size) return "truncated headers (the file ends inside the optional header)";

    std::uint32_t entry_point = 0;
    read_at(file, optional + 16, entry_point);
    read_at(file, optional + 24, headers.image_base);
    read_at(file, optional + 32, headers.section_alignment);
    read_at(file, optional + 36, headers.file_alignment);
    read_at(file, optional + 56, headers.size_of_image);
    read_at(file, optional + 60, headers.size_of_headers);
    headers.entry_point = entry_point;

    if (!is_power_of_two(headers.section_alignment) || !is_power_of_two(headers.file_alignment) ||
        headers.file_alignment > headers.section_alignment) {
        return "absurd alignment (sections " + hex(headers.section_alignment) + ", file " +
               hex(headers.file_alignment) + ")";
    }
    if (headers.image_base % 0x10000 != 0 || headers.image_base > UINT64_MAX - max_image_size) {
        return "absurd image base " + hex(headers.image_base);
    }
    if (headers.size_of_image == 0 || headers.size_of_image > max_image_size) {
        return "absurd image size " + hex(headers.size_of_image);
    }
    if (headers.size_of_headers == 0 || headers.size_of_headers > headers.size_of_image) {
        return "absurd header size " + hex(headers.size_of_headers) + " for an image of " + hex(headers.size_of_image) +
               " bytes";
    }
    // The count has no limit of its own beyond its 16 bits: the table must
    // fit in the headers, checked below.
    if (section_count == 0) return "no sections";
    const bool below_page = headers.section_alignment < page_size;
    if (below_page && headers.file_alignment != headers.section_alignment) {
        return "sections aligned below a page (" + hex(headers.section_alignment) +
               ") with another file alignment (" + hex(headers.file_alignment) +
               "); Windows refuses to load such an image (error 193)";
    }
    const std::uint64_t table = optional + optional_size;
    const std::uint64_t table_end = table + std::uint64_t{section_count} * section_header_size;
    if (table_end > file.size()) return "truncated headers (the section table runs past the end of the file)";
    if (table_end > headers.size_of_headers) {
        return "truncated headers (the section table runs past the headers' size " + hex(headers.size_of_headers) + ")";
    }

    for (std::uint16_t i = 0; i < section_count; ++i) {
        const std::uint64_t at = table + std::uint64_t{i} * section_header_size;
        PeSection s;
        const auto* name = reinterpret_cast<const char*>(file.data() + at);
        s.name.assign(name, static_cast<std::size_t>(std::find(name, name + 8, '\0') - name));
        read_at(file, at + 8, s.virtual_size);
        read_at(file, at + 12, s.virtual_address);
        read_at(file, at + 16, s.raw_size);
        read_at(file, at + 20, s.raw_offset);
        read_at(file, at + 36, s.characteristics);
        if (s.virtual_size == 0) s.virtual_size = s.raw_size;
        headers.sections.push_back(s);
    }

    const std::uint64_t headers_end = align_up(headers.size_of_headers, headers.section_alignment);
    const PeSection* previous = nullptr;
    for (const PeSection& s : headers.sections) {
        if (s.virtual_size == 0) return quoted(s) + " is empty";
        if (below_page && s.raw_offset != s.virtual_address) {
            return quoted(s) + " of an image aligned below a page lies at file offset " + hex(s.raw_offset) +
                   ", not at its address " + hex(s.virtual_address) + "; Windows refuses to load such an image (error 193)";
        }
        if (s.virtual_address % headers.section_alignment != 0) {
            return quoted(s) + " is not aligned (address " + hex(s.virtual_address) + ", alignment " +
                   hex(headers.section_alignment) + ")";
        }
        if (s.virtual_address < headers_end) return quoted(s) + " overlaps the headers";
        if (previous != nullptr) {
            const std::uint64_t previous_end = std::uint64_t{previous->virtual_address} + mapped_size(headers, *previous);
            if (s.virtual_address < previous->virtual_address) {
                return "sections out of order (\"" + printable(s.name) + "\" after \"" + printable(previous->name) + "\")";
            }
            if (s.virtual_address < previous_end) {
                return "overlapping sections (\"" + printable(previous->name) + "\" and \"" + printable(s.name) + "\")";
            }
        }
        // The loader maps a section's pages (with finer alignment, its
        // aligned size) and refuses an image whose size ends before them,
        // whatever the section alignment.
        const std::uint64_t granule = std::min(headers.section_alignment, page_size);
        const std::uint64_t end = std::uint64_t{s.virtual_address} + align_up(s.virtual_size, granule);
        if (end > align_up(headers.size_of_image, granule)) {
            return quoted(s) + " lies outside the image (it ends at " + hex(end) + ", the image at " +
                   hex(headers.size_of_image) + "; Windows refuses to load it)";
        }
        if (!mapped) {
            // The raw data must lie in the file (the loader then reads it in
            // whole sectors, the last of which may run past the file's end).
            const auto raw_end = [&](const PeSection& section) {
                if (section_file_bytes(headers, section).size == 0) return std::uint64_t{0};
                return std::uint64_t{section.raw_offset} +
                       std::min<std::uint64_t>(section.raw_size, align_up(section.virtual_size, page_size));
            };
            if (raw_end(s) > file.size()) {
                std::uint64_t needed = 0;
                for (const PeSection& section : headers.sections) needed = std::max(needed, raw_end(section));
                return "the file is incomplete (it ends at " + std::to_string(file.size()) +
                       " bytes; its sections need " + std::to_string(needed) + " bytes): copy it again";
            }
        }
        previous = &s;
    }
    return {};
}

}  // namespace

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

std::uint64_t mapped_size(const PeHeaders& headers, const PeSection& section) {
    return align_up(section.virtual_size, headers.section_alignment);
}

FileBytes section_file_bytes(const PeHeaders& headers, const PeSection& section) {
    if (section.raw_offset == 0 || section.raw_size == 0) return {};
    if (headers.section_alignment < page_size) {
        return {section.raw_offset, std::min<std::uint64_t>(section.raw_size, mapped_size(headers, section))};
    }
    const std::uint64_t start = section.raw_offset & ~std::uint64_t{sector_size - 1};
    const std::uint64_t size = align_up(std::uint64_t{section.raw_size} + (section.raw_offset - start), sector_size);
    return {start, std::min(size, align_up(section.virtual_size, page_size))};
}

std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string read_pe_headers(std::span<const std::uint8_t> file, PeHeaders& headers) {
    return read_headers(file, headers, false);
}

std::string read_mapped_pe_headers(std::span<const std::uint8_t> image, PeHeaders& headers) {
    return read_headers(image, headers, true);
}
