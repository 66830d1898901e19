#include "image/relocation_fields.h"

#include <algorithm>

#include "hook/decoder.h"

std::vector<bool> relocation_fields(std::span<const std::uint8_t> code) {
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
        if (instruction.rip_relative) mark(at + instruction.disp_offset, 4);
        at += instruction.length;
    }
    return fields;
}
