#include "pe_builder.h"

#include <algorithm>

#include "scan/pattern.h"

namespace {

std::uint32_t round_up(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

PeBuilder PeBuilder::typical(const std::vector<std::uint8_t>& text_bytes) {
    PeBuilder b;
    std::vector<std::uint8_t> text(0x1800, 0xCC);
    std::copy(text_bytes.begin(), text_bytes.end(), text.begin());
    b.sections.push_back({".text", 0x1000, 0x1800, scn_text, text});
    b.sections.push_back({".rdata", 0x3000, 0x300, scn_rdata, std::vector<std::uint8_t>(0x300, 0x11)});
    b.sections.push_back({".data", 0x4000, 0x2000, scn_data, std::vector<std::uint8_t>(0x200, 0x22)});
    return b;
}

std::vector<std::uint8_t> PeBuilder::build() const {
    std::vector<std::uint8_t> file(size_of_headers, 0);
    std::uint32_t image_end = round_up(size_of_headers, section_alignment);
    std::vector<std::uint32_t> raw_offsets;
    for (const BuiltSection& s : sections) {
        raw_offsets.push_back(static_cast<std::uint32_t>(file.size()));
        file.insert(file.end(), s.bytes.begin(), s.bytes.end());
        file.resize(round_up(static_cast<std::uint32_t>(file.size()), file_alignment), 0);
        image_end = std::max(image_end, round_up(s.virtual_address + s.virtual_size, section_alignment));
    }
    const std::size_t headers_needed = section_table_offset + 40 * sections.size();
    if (file.size() < headers_needed) file.resize(headers_needed, 0);

    poke<std::uint16_t>(file, 0, 0x5A4D);
    poke<std::uint32_t>(file, 0x3C, pe_offset);
    poke<std::uint32_t>(file, pe_offset, 0x00004550);
    poke<std::uint16_t>(file, coff_offset, machine);
    poke<std::uint16_t>(file, coff_offset + 2, static_cast<std::uint16_t>(sections.size()));
    poke<std::uint16_t>(file, coff_offset + 16, static_cast<std::uint16_t>(optional_size));
    poke<std::uint16_t>(file, coff_offset + 18, 0x0022);  // executable, large-address aware
    poke<std::uint16_t>(file, optional_offset, magic);
    const std::uint32_t first = sections.empty() ? 0 : sections.front().virtual_address;
    poke<std::uint32_t>(file, optional_offset + 16, !has_entry_point ? 0 : entry_point != 0 ? entry_point : first);
    poke<std::uint64_t>(file, optional_offset + 24, image_base);
    poke<std::uint32_t>(file, optional_offset + 32, section_alignment);
    poke<std::uint32_t>(file, optional_offset + 36, file_alignment);
    poke<std::uint16_t>(file, optional_offset + 48, 6);  // subsystem version
    poke<std::uint32_t>(file, optional_offset + 56, size_of_image != 0 ? size_of_image : image_end);
    poke<std::uint32_t>(file, optional_offset + 60, size_of_headers);
    poke<std::uint16_t>(file, optional_offset + 68, 3);  // console subsystem
    poke<std::uint32_t>(file, optional_offset + 108, 16);
    poke<std::uint32_t>(file, optional_offset + 112 + 3 * 8, exception_rva);
    poke<std::uint32_t>(file, optional_offset + 112 + 3 * 8 + 4, exception_size);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const BuiltSection& s = sections[i];
        const std::size_t at = section_table_offset + 40 * i;
        std::memcpy(file.data() + at, s.name.data(), std::min<std::size_t>(s.name.size(), 8));
        poke<std::uint32_t>(file, at + 8, s.virtual_size);
        poke<std::uint32_t>(file, at + 12, s.virtual_address);
        poke<std::uint32_t>(file, at + 16, round_up(static_cast<std::uint32_t>(s.bytes.size()), file_alignment));
        poke<std::uint32_t>(file, at + 20, s.bytes.empty() ? 0 : raw_offsets[i]);
        poke<std::uint32_t>(file, at + 36, s.characteristics);
    }
    return file;
}

std::vector<std::uint8_t> signature_bytes(const char* text) {
    std::vector<std::uint8_t> bytes = parse_pattern(text);
    for (std::uint8_t& b : bytes) {
        if (b == wildcard_byte) b = 0xCC;
    }
    return bytes;
}
