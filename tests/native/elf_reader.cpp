#include "elf_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file_bytes.h"

namespace elf {
namespace {

constexpr std::uint32_t sht_symtab = 2;
constexpr std::uint32_t sht_nobits = 8;
constexpr std::uint32_t sht_dynsym = 11;
constexpr std::uint64_t shf_execinstr = 0x4;
constexpr std::uint8_t stt_func = 2;
constexpr std::size_t section_header_size = 64;
constexpr std::size_t symbol_size = 24;
constexpr std::size_t archive_header_size = 60;

struct Header {
    std::uint32_t type = 0;
    std::uint64_t flags = 0, address = 0, offset = 0, size = 0;
};

bool is_elf64(const std::vector<std::uint8_t>& file, std::uint64_t base) {
    static const std::uint8_t magic[] = {0x7F, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */};
    std::uint16_t machine = 0;
    return base + 64 <= file.size() && std::memcmp(file.data() + base, magic, sizeof magic) == 0 &&
           read_at(file, base + 0x12, machine) && machine == 62 /* x86-64 */;
}

// Adds the executable sections and function symbols of the ELF file that
// starts at file offset base.
bool add_elf(const std::vector<std::uint8_t>& file, std::uint64_t base, pe::Image& image) {
    std::uint64_t section_offset = 0;
    std::uint16_t section_count = 0;
    if (!read_at(file, base + 0x28, section_offset) || !read_at(file, base + 0x3C, section_count)) return false;
    std::vector<Header> headers;
    for (std::uint16_t i = 0; i < section_count; ++i) {
        const std::uint64_t at = base + section_offset + i * section_header_size;
        Header h;
        if (!read_at(file, at + 4, h.type) || !read_at(file, at + 8, h.flags) || !read_at(file, at + 16, h.address) ||
            !read_at(file, at + 24, h.offset) || !read_at(file, at + 32, h.size)) {
            return false;
        }
        headers.push_back(h);
        if ((h.flags & shf_execinstr) != 0 && h.type != sht_nobits && base + h.offset + h.size <= file.size()) {
            pe::Section s;
            s.virtual_address = s.raw_offset = static_cast<std::uint32_t>(base + h.offset);
            s.virtual_size = s.raw_size = static_cast<std::uint32_t>(h.size);
            s.characteristics = static_cast<std::uint32_t>(h.flags);
            image.sections.push_back(s);
        }
    }
    for (const Header& h : headers) {
        if (h.type != sht_symtab && h.type != sht_dynsym) continue;
        for (std::uint64_t at = base + h.offset; at + symbol_size <= base + h.offset + h.size; at += symbol_size) {
            std::uint8_t info = 0;
            std::uint16_t section = 0;
            std::uint64_t value = 0;
            std::uint64_t size = 0;
            if (!read_at(file, at + 4, info) || !read_at(file, at + 6, section) || !read_at(file, at + 8, value) ||
                !read_at(file, at + 16, size)) {
                break;
            }
            if ((info & 0x0F) != stt_func || size == 0 || section == 0 || section >= headers.size()) continue;
            const Header& code = headers[section];
            if ((code.flags & shf_execinstr) == 0 || value < code.address || value - code.address + size > code.size) continue;
            const std::uint64_t begin = base + code.offset + (value - code.address);
            image.functions.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(begin + size)});
        }
    }
    return true;
}

}  // namespace

bool load_image(const std::string& path, pe::Image& image, std::string& error) {
    if (!read_file(path, image.file, error)) return false;
    const auto& file = image.file;
    if (file.size() >= 0xFFFFFFFFu) {
        error = path + " is too large";
        return false;
    }
    if (is_elf64(file, 0)) {
        if (!add_elf(file, 0, image)) {
            error = path + ": section table runs past the end of the file";
            return false;
        }
    } else if (file.size() >= 8 && std::memcmp(file.data(), "!<arch>\n", 8) == 0) {
        // Members: a 60-byte header (size in decimal at 48), data padded to even.
        std::uint64_t at = 8;
        while (at + archive_header_size <= file.size()) {
            const std::string size_text(reinterpret_cast<const char*>(file.data() + at + 48), 10);
            const std::uint64_t size = std::strtoull(size_text.c_str(), nullptr, 10);
            const std::uint64_t data = at + archive_header_size;
            if (data + size > file.size()) break;
            if (is_elf64(file, data)) add_elf(file, data, image);
            at = data + size + (size & 1);
        }
    } else {
        error = path + " is not an x86-64 ELF file or archive";
        return false;
    }
    std::sort(image.functions.begin(), image.functions.end(), [](const pe::Function& a, const pe::Function& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    image.functions.erase(std::unique(image.functions.begin(), image.functions.end(),
                                      [](const pe::Function& a, const pe::Function& b) { return a.begin == b.begin; }),
                          image.functions.end());
    return true;
}

}  // namespace elf
