#pragma once
// The bytes of machine code that change when the code moves or what it
// refers to moves: the 32-bit targets of calls and jumps, the displacements
// of RIP-relative operands, and displacements that are RVAs of the image
// (added to an index register with the image base in another, as MSVC reads
// its switch tables: mov ecx, [rdx+rax*4+RVA]; or with no base at all).
#include <cstdint>
#include <span>
#include <vector>

#include "hook/decoder.h"
#include "scan/memory_source.h"

// The RVAs an image's contents span, past its headers: [begin, end). A
// 32-bit displacement in it is taken for an RVA. Empty: none is.
struct ImageSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The span of the image at base (from its headers as they lie in memory);
// empty when they cannot be read.
ImageSpan image_span(const MemorySource& memory, std::uint64_t base);

// True when the instruction's displacement is an RVA of the image: added to
// an index register or to no base (decoder::Instruction::indexed_disp), and
// inside image.
bool image_relative(const decoder::Instruction& instruction, const ImageSpan& image);

// Per byte of code (decoded from its first byte on, as far as it decodes):
// true for the bytes of such fields; image-relative displacements only with
// the image's span.
std::vector<bool> relocation_fields(std::span<const std::uint8_t> code, const ImageSpan& image = {});
