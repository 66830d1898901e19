#include "pe_reader.h"

#include <cstring>

#include "file_bytes.h"

namespace pe {
namespace {

constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint32_t exception_directory = 3;
constexpr std::size_t runtime_function_size = 12;

}  // namespace

const std::uint8_t* Image::bytes_at(std::uint32_t rva, std::uint32_t size) const {
    for (const Section& s : sections) {
        if (rva < s.virtual_address) continue;
        const std::uint64_t delta = rva - s.virtual_address;
        if (delta + size > s.raw_size) continue;
        const std::uint64_t offset = s.raw_offset + delta;
        if (offset + size > file.size()) return nullptr;
        return file.data() + offset;
    }
    return nullptr;
}

bool load_image(const std::string& path, Image& image, std::string& error) {
    if (!read_file(path, image.file, error)) return false;
    const auto& file = image.file;

    std::uint16_t mz = 0;
    std::uint32_t pe_offset = 0;
    std::uint32_t signature = 0;
    if (!read_at(file, 0, mz) || mz != 0x5A4D || !read_at(file, 0x3C, pe_offset) ||
        !read_at(file, pe_offset, signature) || signature != 0x00004550) {
        error = path + " is not a PE image";
        return false;
    }
    const std::size_t coff = pe_offset + 4u;
    std::uint16_t section_count = 0;
    std::uint16_t optional_size = 0;
    std::uint16_t magic = 0;
    if (!read_at(file, coff + 2, section_count) || !read_at(file, coff + 16, optional_size) ||
        !read_at(file, coff + 20, magic) || magic != pe32_plus_magic) {
        error = path + " is not a PE32+ image";
        return false;
    }
    const std::size_t optional = coff + 20;
    std::uint32_t directory_count = 0;
    read_at(file, optional + 108, directory_count);
    std::uint32_t pdata_rva = 0;
    std::uint32_t pdata_size = 0;
    if (directory_count > exception_directory) {
        read_at(file, optional + 112 + exception_directory * 8, pdata_rva);
        read_at(file, optional + 112 + exception_directory * 8 + 4, pdata_size);
    }

    const std::size_t table = optional + optional_size;
    for (std::uint16_t i = 0; i < section_count; ++i) {
        const std::size_t at = table + i * 40u;
        if (at + 40 > file.size()) {
            error = path + ": section table runs past the end of the file";
            return false;
        }
        Section s;
        s.name.assign(reinterpret_cast<const char*>(file.data() + at), strnlen(reinterpret_cast<const char*>(file.data() + at), 8));
        read_at(file, at + 8, s.virtual_size);
        read_at(file, at + 12, s.virtual_address);
        read_at(file, at + 16, s.raw_size);
        read_at(file, at + 20, s.raw_offset);
        read_at(file, at + 36, s.characteristics);
        image.sections.push_back(s);
    }

    if (pdata_size != 0) {
        const std::uint8_t* pdata = image.bytes_at(pdata_rva, pdata_size);
        if (pdata == nullptr) {
            error = path + ": the exception directory lies outside the file's sections";
            return false;
        }
        for (std::size_t at = 0; at + runtime_function_size <= pdata_size; at += runtime_function_size) {
            Function f;
            std::memcpy(&f.begin, pdata + at, 4);
            std::memcpy(&f.end, pdata + at + 4, 4);
            std::memcpy(&f.unwind, pdata + at + 8, 4);
            if (f.begin == 0 && f.end == 0) continue;
            image.functions.push_back(f);
        }
    }
    return true;
}

}  // namespace pe
