#pragma once
// Two versions of a function's code aligned instruction by instruction: the
// longest common run of instructions alike in form (registers, sizes and
// addresses left out; of equal runs, the one with most instructions the
// same to the byte), and between them what one build changed, inserted or
// removed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class StepKind : std::uint8_t {
    kept,      // an instruction of each, alike in form and of one length
    changed,   // an instruction of each in the same place, not kept: another form or another length
    inserted,  // an instruction only the new code has
    removed,   // an instruction only the old code has
    rest,      // the bytes of each past the last instruction decoded (either may be empty)
};

// A stretch of both codes, as bytes from each one's first.
struct CodeStep {
    StepKind kind = StepKind::kept;
    std::size_t old_begin = 0, old_length = 0;
    std::size_t new_begin = 0, new_length = 0;
};

struct CodeAlignment {
    std::vector<CodeStep> steps;  // in order, together covering both codes whole
    // Bytes of the new code from its first that lie at the same places as
    // the old code's: up to the first step of two lengths.
    std::size_t shared = 0;
};

// At most this many instructions of each code are aligned; the bytes after
// them are the last step's.
inline constexpr std::size_t max_aligned_instructions = 512;

CodeAlignment align_code(std::span<const std::uint8_t> old_code, std::span<const std::uint8_t> new_code);
