#include "image/relocation_fields.h"

#include <algorithm>

#include "image/image_directory.h"

namespace {

// SizeOfImage and SizeOfHeaders, from the start of the optional header.
constexpr std::size_t size_of_image_field = 56;
constexpr std::size_t size_of_headers_field = 60;

}  // namespace

ImageSpan image_span(const MemorySource& memory, std::uint64_t base) {
    const std::uint64_t optional = pe32_plus_optional_header(memory, base);
    std::uint32_t image_size = 0;
    std::uint32_t headers_size = 0;
    if (optional == 0 || !read_value(memory, optional + size_of_image_field, image_size) ||
        !read_value(memory, optional + size_of_headers_field, headers_size) || headers_size >= image_size) {
        return {};
    }
    return {headers_size, image_size};
}

bool image_relative(const decoder::Instruction& instruction, const ImageSpan& image) {
    const std::uint32_t value = static_cast<std::uint32_t>(instruction.disp);
    return instruction.indexed_disp && value >= image.begin && value < image.end;
}

std::vector<bool> relocation_fields(std::span<const std::uint8_t> code, const ImageSpan& image) {
    std::vector<bool> fields(code.size(), false);
    auto mark = [&](std::size_t from, std::size_t size) {
        std::fill(fields.begin() + static_cast<std::ptrdiff_t>(std::min(from, code.size())),
                  fields.begin() + static_cast<std::ptrdiff_t>(std::min(from + size, code.size())), true);
    };
    std::size_t at = 0;
    while (at < code.size()) {
        decoder::Instruction instruction;
        if (decoder::decode(code.data() + at, code.size() - at, instruction) != decoder::Status::ok) break;
        if (instruction.rel_size == 4) mark(at + instruction.rel_offset, 4);
        if (instruction.rip_relative || image_relative(instruction, image)) mark(at + instruction.disp_offset, 4);
        at += instruction.length;
    }
    return fields;
}
