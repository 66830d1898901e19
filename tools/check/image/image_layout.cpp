#include "image/image_layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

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
    // Sections aligned more finely than a page share pages: such an image is
    // mapped as one run of pages that can be read, written and run.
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

// Appends the input bytes at data for size bytes at offset, after zeros from
// the end of the last piece.
void add_piece(LaidOutImage& image, std::uint64_t offset, const std::uint8_t* data, std::uint64_t size) {
    const std::uint64_t reached = image.pieces.empty() ? 0 : image.pieces.back().offset + image.pieces.back().size;
    if (offset > reached) image.pieces.push_back({reached, offset - reached, nullptr});
    if (size != 0) image.pieces.push_back({offset, size, data});
}

// The file's bytes [from, from + size), as far as the file has them.
void add_file_bytes(LaidOutImage& image, std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t from,
                    std::uint64_t size) {
    if (from >= file.size()) return;
    add_piece(image, offset, file.data() + from, std::min<std::uint64_t>(size, file.size() - from));
}

void end_pieces(LaidOutImage& image) { add_piece(image, image.size, nullptr, 0); }

// The piece holding offset (which lies in the image).
std::vector<ImagePiece>::const_iterator piece_at(const LaidOutImage& image, std::uint64_t offset) {
    return std::prev(std::upper_bound(image.pieces.begin(), image.pieces.end(), offset,
                                      [](std::uint64_t at, const ImagePiece& piece) { return at < piece.offset; }));
}

bool read_image(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    const auto* image = static_cast<const LaidOutImage*>(context);
    return address >= image->base && image->read(address - image->base, into, size);
}

// Where another library's jump may lead. Inside the image, by its regions'
// protection. Outside it, the code of the library whose jump leads there was
// in the running game, where the plugin sees it; a file or a dump of the
// image cannot show it, so it is taken to be there.
bool image_target_is_executable(void* context, std::uint64_t address) {
    const auto& image = *static_cast<const LaidOutImage*>(context);
    if (address < image.base || address - image.base >= image.size) return true;
    const std::uint64_t offset = address - image.base;
    for (const ImageRegion& region : image.regions) {
        if (offset >= region.offset && offset - region.offset < region.size) {
            return protection_is_executable(region.protection);
        }
    }
    return false;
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

// Execute-only pages are searched too: the plugin reads them through its
// safe read, as any page, and passes over only what that read refuses.
bool protection_is_readable(Protection protection) { return protection != Protection::NoAccess; }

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

bool LaidOutImage::read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
    if (offset > size || size - offset < count) return false;
    if (count == 0) return true;
    for (auto piece = piece_at(*this, offset); count != 0; ++piece) {
        const std::uint64_t skip = offset - piece->offset;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, piece->size - skip));
        if (piece->data != nullptr) {
            std::memcpy(into, piece->data + skip, take);
        } else {
            std::memset(into, 0, take);
        }
        into += take;
        offset += take;
        count -= take;
    }
    return true;
}

std::vector<std::uint8_t> image_bytes(const LaidOutImage& image) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(image.size));
    image.read(0, bytes.data(), bytes.size());
    return bytes;
}

MemorySource image_memory(const LaidOutImage& image) {
    MemorySource memory;
    memory.read = read_image;
    memory.executable = image_target_is_executable;
    memory.context = const_cast<LaidOutImage*>(&image);
    for (const ImageRegion& region : image.regions) {
        if (!protection_is_readable(region.protection) || region.offset >= image.size) continue;
        const std::uint64_t size = std::min(region.size, image.size - region.offset);
        const ImagePiece& piece = *piece_at(image, region.offset);
        const bool in_place = piece.data != nullptr && region.offset + size <= piece.offset + piece.size;
        memory.regions.push_back(
            {image.base + region.offset, size, in_place ? piece.data + (region.offset - piece.offset) : nullptr});
    }
    return memory;
}

LaidOutImage lay_out_file(std::span<const std::uint8_t> file, const PeHeaders& headers) {
    LaidOutImage image;
    image.base = headers.image_base;
    if (headers.section_alignment < page_size) {
        // The loader maps the file whole (its sections lie at their
        // addresses), as far as the image reaches.
        image.size = std::min(align_up(headers.size_of_image, page_size), align_up(file.size(), page_size));
        add_file_bytes(image, file, 0, 0, image.size);
    } else {
        image.size = align_up(headers.size_of_image, page_size);
        add_file_bytes(image, file, 0, 0, headers.size_of_headers);
        for (const PeSection& s : headers.sections) {
            const FileBytes bytes = section_file_bytes(headers, s);
            if (bytes.size == 0 || s.virtual_address >= image.size) continue;
            add_file_bytes(image, file, s.virtual_address, bytes.offset,
                           std::min(bytes.size, image.size - s.virtual_address));
        }
    }
    end_pieces(image);
    image.regions = regions_of(headers, image.size);
    return image;
}

LaidOutImage lay_out_dump(std::span<const std::uint8_t> dump, std::uint64_t base, std::string& headers_error) {
    LaidOutImage image;
    image.base = base;
    image.size = dump.size();
    add_piece(image, 0, dump.data(), dump.size());
    image.regions = dump_regions(dump, headers_error);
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

bool is_executable_file(std::span<const std::uint8_t> bytes, PeHeaders& headers) {
    if (!read_pe_headers(bytes, headers).empty()) return false;
    const std::uint64_t first_address = headers.sections.front().virtual_address;
    for (const PeSection& s : headers.sections) {
        const FileBytes in_file = section_file_bytes(headers, s);
        if (in_file.size == 0 || s.raw_offset == s.virtual_address) continue;
        if (bytes.size() < s.virtual_address || bytes.size() - s.virtual_address < in_file.size) return true;
        if (s.raw_offset < headers.size_of_headers || s.raw_offset >= first_address) continue;
        const std::uint64_t end = std::min({std::uint64_t{s.raw_offset} + in_file.size, first_address,
                                            static_cast<std::uint64_t>(bytes.size())});
        if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(s.raw_offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end), [](std::uint8_t b) { return b != 0; })) {
            return true;
        }
    }
    return false;
}
