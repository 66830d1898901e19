#include "image/image_directory.h"

#include <algorithm>

namespace {

// PE32+ header fields, from the start of the optional header.
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::size_t image_size_field = 56;
constexpr std::size_t directory_count_field = 108;
constexpr std::size_t first_directory = 112;

}  // namespace

std::uint64_t pe32_plus_optional_header(const MemorySource& memory, std::uint64_t base) {
    std::uint16_t mz = 0;
    std::uint32_t pe_at = 0;
    std::uint32_t signature = 0;
    std::uint16_t magic = 0;
    if (!read_value(memory, base, mz) || mz != 0x5A4D || !read_value(memory, base + 0x3C, pe_at)) return 0;
    const std::uint64_t optional = base + pe_at + 24;
    if (!read_value(memory, base + pe_at, signature) || signature != 0x00004550 ||
        !read_value(memory, optional, magic) || magic != pe32_plus_magic) {
        return 0;
    }
    return optional;
}

bool image_data_directory(const MemorySource& memory, std::uint64_t base, std::size_t index, std::uint32_t& rva,
                          std::uint32_t& size) {
    const std::uint64_t optional = pe32_plus_optional_header(memory, base);
    std::uint32_t directories = 0;
    if (optional == 0 || !read_value(memory, optional + directory_count_field, directories) || directories <= index) {
        return false;
    }
    const std::uint64_t entry = optional + first_directory + 8 * index;
    std::uint32_t image_size = 0;
    if (!read_value(memory, entry, rva) || !read_value(memory, entry + 4, size) || rva == 0 ||
        !read_value(memory, optional + image_size_field, image_size) || rva >= image_size) {
        return false;
    }
    // What lies past the image is not the directory's, whatever its size says.
    size = std::min(size, image_size - rva);
    return true;
}
