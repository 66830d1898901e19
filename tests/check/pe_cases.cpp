#include "pe_cases.h"

#include <functional>

#include "pe_builder.h"

namespace {

using BuilderChange = std::function<void(PeBuilder&)>;
using ByteChange = std::function<void(std::vector<std::uint8_t>&)>;

BadPeCase make(std::string name, const BuilderChange& builder_change, const ByteChange& byte_change,
               std::string expected) {
    PeBuilder b = PeBuilder::typical();
    if (builder_change) builder_change(b);
    std::vector<std::uint8_t> file = b.build();
    if (byte_change) byte_change(file);
    return {std::move(name), std::move(file), std::move(expected)};
}

ByteChange cut_at(std::size_t size) {
    return [size](std::vector<std::uint8_t>& f) { f.resize(size); };
}

constexpr std::size_t first_section = section_table_offset;

}  // namespace

std::vector<BadPeCase> bad_pe_cases() {
    return {
        {"empty", {}, "the file is empty"},
        {"text_file", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a PE file (no MZ header)"},
        make("mz_only", nullptr, cut_at(2), "truncated headers (the file ends inside the MZ header)"),
        make("pe_offset_past_end", nullptr, [](auto& f) { poke<std::uint32_t>(f, 0x3C, 0x7FFFFFF0); },
             "its PE header offset 0x7ffffff0 lies past the end of the file"),
        make("pe_offset_wraps", nullptr, [](auto& f) { poke<std::uint32_t>(f, 0x3C, 0xFFFFFFFE); },
             "lies past the end of the file"),
        make("no_pe_signature", nullptr, [](auto& f) { poke<std::uint32_t>(f, pe_offset, 0x12345678); },
             "no PE signature"),
        make("truncated_coff_header", nullptr, cut_at(coff_offset + 10), "the file ends inside the COFF header"),
        make("truncated_optional_header", nullptr, cut_at(optional_offset + 40),
             "the file ends inside the optional header"),
        make("pe32_image", [](PeBuilder& b) { b.magic = 0x10B; }, nullptr, "a 32-bit (PE32) image"),
        make("unknown_magic", [](PeBuilder& b) { b.magic = 0x107; }, nullptr, "optional header magic 0x107"),
        make("arm64_image", [](PeBuilder& b) { b.machine = 0xAA64; }, nullptr, "not an x86-64 image (machine 0xaa64)"),
        make("tiny_optional_header", nullptr, [](auto& f) { poke<std::uint16_t>(f, coff_offset + 16, 16); },
             "an optional header of 16 bytes"),
        make("no_sections", nullptr, [](auto& f) { poke<std::uint16_t>(f, coff_offset + 2, 0); }, "no sections"),
        // No limit of its own: a count past what the file holds.
        make("absurd_section_count", nullptr, [](auto& f) { poke<std::uint16_t>(f, coff_offset + 2, 60000); },
             "the section table runs past the end of the file"),
        make("section_table_past_end", nullptr,
             [](auto& f) {
                 poke<std::uint16_t>(f, coff_offset + 2, 90);
                 f.resize(0x600);
             },
             "the section table runs past the end of the file"),
        make("section_table_past_headers", nullptr, [](auto& f) { poke<std::uint16_t>(f, coff_offset + 2, 40); },
             "the section table runs past the headers' size"),
        make("absurd_image_size", [](PeBuilder& b) { b.size_of_image = 0xFFFFF000; }, nullptr,
             "absurd image size 0xfffff000"),
        make("zero_image_size", nullptr, [](auto& f) { poke<std::uint32_t>(f, optional_offset + 56, 0); },
             "absurd image size 0x0"),
        make("absurd_image_base", [](PeBuilder& b) { b.image_base = 0xFFFFFFFFFFFF0000; }, nullptr,
             "absurd image base"),
        make("unaligned_image_base", [](PeBuilder& b) { b.image_base = 0x140001000; }, nullptr, "absurd image base"),
        make("bad_alignment", [](PeBuilder& b) { b.section_alignment = 0x1001; }, nullptr, "absurd alignment"),
        make("file_alignment_above_section", [](PeBuilder& b) { b.file_alignment = 0x2000; }, nullptr,
             "absurd alignment"),
        make("headers_larger_than_image", nullptr,
             [](auto& f) { poke<std::uint32_t>(f, optional_offset + 60, 0x10000000); }, "absurd header size"),
        make("section_outside_file", nullptr, [](auto& f) { poke<std::uint32_t>(f, first_section + 20, 0x7FFFFF00); },
             "the file is incomplete (it ends at 8704 bytes; its sections need 2147489536 bytes): copy it again"),
        make("section_raw_size_absurd", nullptr,
             [](auto& f) { poke<std::uint32_t>(f, first_section + 40 + 16, 0xFFFFFE00); },
             "the file is incomplete (it ends at 8704 bytes; its sections need 11264 bytes): copy it again"),
        make("file_cut_inside_a_section", nullptr, [](auto& f) { f.resize(f.size() - 0x100); },
             "the file is incomplete (it ends at 8448 bytes; its sections need 8704 bytes): copy it again"),
        make("section_outside_image", nullptr, [](auto& f) { poke<std::uint32_t>(f, first_section + 8, 0xFFFFF000); },
             "section \".text\" lies outside the image"),
        make("overlapping_sections", [](PeBuilder& b) { b.sections[1].virtual_address = 0x2000; }, nullptr,
             "overlapping sections (\".text\" and \".rdata\")"),
        make("sections_out_of_order", [](PeBuilder& b) { std::swap(b.sections[0], b.sections[2]); }, nullptr,
             "sections out of order"),
        make("unaligned_section", [](PeBuilder& b) { b.sections[1].virtual_address = 0x3100; }, nullptr,
             "section \".rdata\" is not aligned"),
        make("section_over_headers", [](PeBuilder& b) { b.sections[0].virtual_address = 0; }, nullptr,
             "section \".text\" overlaps the headers"),
        make("image_size_inside_a_section_64k",
             [](PeBuilder& b) {
                 b.section_alignment = 0x10000;
                 for (std::size_t i = 0; i < b.sections.size(); ++i) {
                     b.sections[i].virtual_address = 0x10000 * static_cast<std::uint32_t>(i + 1);
                 }
                 b.size_of_image = 0x31000;  // .data's second page lies past it
             },
             nullptr, "section \".data\" lies outside the image (it ends at 0x32000"),
        make("below_page_with_other_file_alignment",
             [](PeBuilder& b) {
                 b.section_alignment = 0x800;
                 b.file_alignment = 0x200;
             },
             nullptr, "Windows refuses to load such an image (error 193)"),
        make("below_page_offset_not_address",
             [](PeBuilder& b) {
                 b.section_alignment = 0x200;
                 b.file_alignment = 0x200;
             },
             nullptr, "section \".text\" of an image aligned below a page lies at file offset 0x400, not at its address 0x1000"),
        make("section_name_escaped", [](PeBuilder& b) { b.sections[1].name = "a\nb\x1b[1m\xff"; },
             [](auto& f) {
                 poke<std::uint32_t>(f, first_section + 40 + 8, 0);
                 poke<std::uint32_t>(f, first_section + 40 + 16, 0);
             },
             "section \"a\\nb\\x1b[1m\\xff\" is empty"),
        make("empty_section", nullptr,
             [](auto& f) {
                 poke<std::uint32_t>(f, first_section + 40 + 8, 0);
                 poke<std::uint32_t>(f, first_section + 40 + 16, 0);
             },
             "section \".rdata\" is empty"),
    };
}
