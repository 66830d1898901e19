#include "image_layout.h"

#include <algorithm>
#include <cstring>

namespace {

// The loader's page size; sections aligned more finely share pages, and such
// an image is mapped as one run of pages that can be read, written and run.
constexpr std::uint32_t page_size = 0x1000;

void add_region(std::vector<ImageRegion>& regions, std::uint64_t offset, std::uint64_t size, Protection protection) {
    if (size == 0) return;
    if (!regions.empty()) {
        ImageRegion& last = regions.back();
        if (last.protection == protection && last.offset + last.size == offset) {
            last.size += size;
            return;
        }
    }
    regions.push_back({offset, size, protection});
}

std::vector<ImageRegion> regions_of(const PeHeaders& headers, std::uint64_t image_size) {
    std::vector<ImageRegion> regions;
    if (headers.section_alignment < page_size) {
        add_region(regions, 0, image_size, Protection::ExecuteWriteCopy);
        return regions;
    }
    const auto clipped = [image_size](std::uint64_t offset, std::uint64_t size) {
        if (offset >= image_size) return std::uint64_t{0};
        return std::min(size, image_size - offset);
    };
    add_region(regions, 0, clipped(0, align_up(headers.size_of_headers, headers.section_alignment)),
               Protection::ReadOnly);
    for (const PeSection& s : headers.sections) {
        add_region(regions, s.virtual_address, clipped(s.virtual_address, mapped_size(headers, s)),
                   section_protection(s.characteristics));
    }
    return regions;
}

}  // namespace

const char* protection_name(Protection protection) {
    switch (protection) {
        case Protection::NoAccess: return "PAGE_NOACCESS";
        case Protection::ReadOnly: return "PAGE_READONLY";
        case Protection::WriteCopy: return "PAGE_WRITECOPY";
        case Protection::Execute: return "PAGE_EXECUTE";
        case Protection::ExecuteRead: return "PAGE_EXECUTE_READ";
        case Protection::ExecuteWriteCopy: return "PAGE_EXECUTE_WRITECOPY";
    }
    return "?";
}

bool protection_is_readable(Protection protection) {
    return protection != Protection::NoAccess && protection != Protection::Execute;
}

bool protection_is_executable(Protection protection) {
    return protection == Protection::Execute || protection == Protection::ExecuteRead ||
           protection == Protection::ExecuteWriteCopy;
}

Protection section_protection(std::uint32_t characteristics) {
    const bool execute = (characteristics & section_executable) != 0;
    const bool read = (characteristics & section_readable) != 0;
    const bool write = (characteristics & section_writable) != 0;
    // Writable image pages start out copy-on-write.
    if (execute) return write ? Protection::ExecuteWriteCopy : read ? Protection::ExecuteRead : Protection::Execute;
    if (write) return Protection::WriteCopy;
    return read ? Protection::ReadOnly : Protection::NoAccess;
}

LaidOutImage lay_out_file(std::span<const std::uint8_t> file, const PeHeaders& headers) {
    LaidOutImage image;
    const std::uint64_t size = align_up(headers.size_of_image, std::min(headers.section_alignment, page_size));
    image.bytes.assign(size, 0);
    const std::size_t header_bytes = std::min<std::size_t>(headers.size_of_headers, file.size());
    std::memcpy(image.bytes.data(), file.data(), header_bytes);
    for (const PeSection& s : headers.sections) {
        const std::uint64_t backed = std::min(file_backed_size(headers, s), size - s.virtual_address);
        if (backed != 0) std::memcpy(image.bytes.data() + s.virtual_address, file.data() + s.raw_offset, backed);
    }
    image.regions = regions_of(headers, size);
    return image;
}

std::vector<ImageRegion> dump_regions(std::span<const std::uint8_t> dump, std::string& headers_error) {
    PeHeaders headers;
    headers_error = read_mapped_pe_headers(dump, headers);
    if (!headers_error.empty()) {
        std::vector<ImageRegion> whole;
        add_region(whole, 0, dump.size(), Protection::ExecuteWriteCopy);
        return whole;
    }
    return regions_of(headers, dump.size());
}
