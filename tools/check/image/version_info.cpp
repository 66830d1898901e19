#include "image/version_info.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "image/image_directory.h"

namespace {

constexpr std::uint32_t version_type = 16;  // RT_VERSION
constexpr std::uint32_t subdirectory_flag = 0x80000000u;
constexpr std::uint32_t fixed_info_signature = 0xFEEF04BDu;
// Where the fixed part may begin: after the header and the key
// "VS_VERSION_INFO", aligned to four bytes.
constexpr std::size_t fixed_info_search = 64;
constexpr std::size_t fixed_info_size = 52;

bool read_bytes(const MemorySource& memory, std::uint64_t address, void* into, std::size_t size) {
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = bytes_at(memory, address, size, scratch);
    if (bytes.size() < size) return false;
    std::memcpy(into, bytes.data(), size);
    return true;
}

// The entry of the resource directory at `directory` (an offset into the
// resource section) with this id, or, when id is 0, its first entry of any
// id. Returns the entry's offset field, 0 when there is none.
std::uint32_t directory_entry(const MemorySource& memory, std::uint64_t section, std::uint32_t directory,
                              std::uint32_t id) {
    std::uint16_t named = 0, ids = 0;
    if (!read_value(memory, section + directory + 12, named) || !read_value(memory, section + directory + 14, ids)) return 0;
    const unsigned total = static_cast<unsigned>(named) + ids;
    for (unsigned i = 0; i < total && i < 4096; ++i) {
        const std::uint64_t entry = section + directory + 16 + 8ull * i;
        std::uint32_t name = 0, offset = 0;
        if (!read_value(memory, entry, name) || !read_value(memory, entry + 4, offset)) return 0;
        if (id == 0 || (!(name & subdirectory_flag) && name == id)) return offset;
    }
    return 0;
}

std::string version_text(std::uint32_t high, std::uint32_t low) {
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
    return text;
}

}  // namespace

VersionInfo read_version_info(const MemorySource& memory, std::uint64_t base) {
    VersionInfo info;
    std::uint32_t rva = 0, size = 0;
    if (!image_data_directory(memory, base, resource_directory, rva, size) || size == 0) return info;
    const std::uint64_t section = base + rva;
    // Type, then name, then language: the first two levels are directories,
    // the third leads to the data entry.
    std::uint32_t at = directory_entry(memory, section, 0, version_type);
    if (!(at & subdirectory_flag)) return info;
    at = directory_entry(memory, section, at & ~subdirectory_flag, 0);
    if (!(at & subdirectory_flag)) return info;
    at = directory_entry(memory, section, at & ~subdirectory_flag, 0);
    if (at == 0 || (at & subdirectory_flag)) return info;
    std::uint32_t data_rva = 0, data_size = 0;
    if (!read_value(memory, section + at, data_rva) || !read_value(memory, section + at + 4, data_size)) return info;
    std::uint8_t data[fixed_info_search + fixed_info_size] = {};
    const std::size_t available = data_size < sizeof data ? data_size : sizeof data;
    if (available < fixed_info_size || !read_bytes(memory, base + data_rva, data, available)) return info;
    for (std::size_t offset = 0; offset + fixed_info_size <= available; offset += 4) {
        std::uint32_t fields[6];
        std::memcpy(fields, data + offset, sizeof fields);
        if (fields[0] != fixed_info_signature) continue;
        info.present = true;
        info.file_version = version_text(fields[2], fields[3]);
        info.product_version = version_text(fields[4], fields[5]);
        break;
    }
    return info;
}
