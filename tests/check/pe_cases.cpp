#include "pe_cases.h"

#include <functional>

#include "scan/signatures.h"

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

namespace {

// A builder whose .text holds every signature once, 0x100 bytes apart
// (of CheckFileInPak's alternatives the first), ret between them.
PeBuilder with_signatures(std::uint32_t text_size = 0x2000) {
    PeBuilder b = PeBuilder::typical();
    std::vector<std::uint8_t> text(text_size, 0xC3);
    std::size_t at = 0;
    for (std::size_t row = 0; row < signature_count; ++row) {
        if (row == 3 || row == 4) continue;
        const std::vector<std::uint8_t> bytes = signature_bytes(signature_table[row].text);
        std::copy(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
        at += 0x100;
    }
    b.sections[0] = {".text", 0x1000, text_size, scn_text, text};
    const std::uint32_t after = 0x1000 + text_size;
    b.sections[1].virtual_address = after;
    b.sections[2].virtual_address = after + 0x1000;
    return b;
}

// An exception directory of one entry per signature, the last one's end as given.
std::vector<std::uint8_t> entries(std::uint32_t end_of_last) {
    std::vector<std::uint8_t> table(12 * 7);
    for (std::uint32_t i = 0; i < 7; ++i) {
        poke<std::uint32_t>(table, 12 * i, 0x1000 + 0x100 * i);
        poke<std::uint32_t>(table, 12 * i + 4, i == 6 ? end_of_last : 0x1000 + 0x100 * i + 0x80);
    }
    return table;
}

}  // namespace

std::vector<HostilePeCase> hostile_pe_cases() {
    std::vector<HostilePeCase> cases;
    {
        // An executable section of 256 MiB with no file bytes, as a .bss is.
        PeBuilder b = with_signatures();
        b.sections.push_back({".bss", 0x10000, 256u << 20, scn_text, {}});
        cases.push_back({"bss_256mib_executable", b.build()});
    }
    {
        // An exception directory of 1 GiB in a section of zeros that takes
        // no byte of the file.
        PeBuilder b = with_signatures();
        b.sections.push_back({".pdata", 0x10000, 1u << 30, scn_rdata, {}});
        b.exception_rva = 0x10000;
        b.exception_size = 1u << 30;
        cases.push_back({"exception_directory_1gib_of_zeros", b.build()});
    }
    {
        // The last signature's function claims 1 GiB, over a section of zeros.
        PeBuilder b = with_signatures();
        const std::vector<std::uint8_t> table = entries(0x1000 + (1u << 30));
        std::copy(table.begin(), table.end(), b.sections[1].bytes.begin());
        b.exception_rva = b.sections[1].virtual_address;
        b.exception_size = static_cast<std::uint32_t>(table.size());
        b.sections.push_back({".big", 0x10000, 1u << 30, scn_text, {}});
        cases.push_back({"function_of_1gib", b.build()});
    }
    {
        // 65,536 exception entries, each reaching to the end of the code:
        // every one holds all that follow it.
        PeBuilder b = with_signatures(0x100000);
        std::vector<std::uint8_t> table(12u * 65536);
        for (std::uint32_t i = 0; i < 65536; ++i) {
            poke<std::uint32_t>(table, 12 * i, 0x1000 + 16 * i);
            poke<std::uint32_t>(table, 12 * i + 4, 0x1000 + 0x100000);
        }
        b.sections[1].bytes = table;
        b.sections[1].virtual_size = static_cast<std::uint32_t>(table.size());
        b.sections[2].virtual_address = 0x200000;
        b.exception_rva = b.sections[1].virtual_address;
        b.exception_size = static_cast<std::uint32_t>(table.size());
        cases.push_back({"nested_exception_entries", b.build()});
    }
    {
        // 4096 import descriptors that share one lookup table of 8191 names.
        PeBuilder b = with_signatures();
        constexpr std::uint32_t rva = 0x10000;
        constexpr std::uint32_t lookup = 0x100;
        constexpr std::uint32_t descriptors = lookup + 8192 * 8;
        std::vector<std::uint8_t> idata(descriptors + 4097 * 20, 0);
        const char name[] = "\0\0CreateFileW";
        std::copy(std::begin(name), std::end(name), idata.begin());
        for (std::uint32_t s = 0; s < 8191; ++s) poke<std::uint64_t>(idata, lookup + 8 * s, rva);
        for (std::uint32_t d = 0; d < 4096; ++d) {
            poke<std::uint32_t>(idata, descriptors + 20 * d, rva + lookup);
            poke<std::uint32_t>(idata, descriptors + 20 * d + 12, rva + 2);
            poke<std::uint32_t>(idata, descriptors + 20 * d + 16, rva + lookup);
        }
        b.sections.push_back({".idata", rva, static_cast<std::uint32_t>(idata.size()), scn_rdata, idata});
        std::vector<std::uint8_t> file = b.build();
        poke<std::uint32_t>(file, optional_offset + 112 + 8, rva + descriptors);
        poke<std::uint32_t>(file, optional_offset + 112 + 12, 4096 * 20);
        cases.push_back({"import_descriptors_sharing_a_lookup_table", file});
    }
    return cases;
}
