#pragma once
// A game function that another library hooked before us: its first bytes
// replaced by that library's jump, the rest intact. Such a place counts as a
// match of the function's pattern. Platform-neutral.
//
//   pattern:   [ instr ][ instr ][instr][ instr ... rest of the pattern ]
//   hooked:    [ E9 rel32       ][pad ][ instr ... rest of the pattern ]
//              0                 5     b = first boundary at or past the jump
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/memory_source.h"
#include "scan/pattern.h"

// The ways another library writes its jump over a function's start.
enum class ForeignJump : std::uint8_t {
    rel32,     // jmp rel32: E9 and a 32-bit displacement from its end
    absolute,  // jmp [rip+0]: FF 25 00 00 00 00, then the 8-byte address
};

inline constexpr ForeignJump foreign_jumps[] = {ForeignJump::rel32, ForeignJump::absolute};

// The bytes of the jump itself.
std::size_t foreign_jump_size(ForeignJump jump);

// Fewer fixed bytes than this after the jump cannot tell the hooked function
// from any other code behind a jump.
inline constexpr std::size_t min_fixed_after_jump = 8;

// The offsets at which the pattern's instructions begin, 0 first, as far as
// they decode whole inside the pattern; the pattern's length is among them
// when its last instruction ends with it. Wildcards stand for displacement
// and immediate bytes, which do not change an instruction's length.
std::vector<std::size_t> instruction_boundaries(const Pattern& pattern);

// The pattern of a place where jump replaced pattern's start: the jump's
// fixed bytes (an E9's displacement and an FF 25's address are wildcards),
// wildcards as padding up to the first instruction boundary at or past the
// jump's end (nops, int3 or what is left of the replaced instructions: any
// byte), then the pattern's bytes from that boundary. Empty when there is no
// such boundary, or fewer than min_fixed_after_jump fixed bytes follow it.
Pattern hooked_pattern(const Pattern& pattern, const std::vector<std::size_t>& boundaries, ForeignJump jump);

// Where the jump whose bytes are at bytes (foreign_jump_size of them) leads
// when they stand at address.
std::uint64_t foreign_jump_target_of(const std::uint8_t* bytes, std::uint64_t address, ForeignJump jump);

// Where the jump at address (a place hooked_pattern found) leads, read from
// memory; false when its bytes cannot be read.
bool foreign_jump_target(const MemorySource& memory, std::uint64_t address, ForeignJump jump, std::uint64_t& target);

// True when the jump at address leads to memory the source says is
// executable (never when the source cannot tell).
bool jump_leads_to_code(const MemorySource& memory, std::uint64_t address, ForeignJump jump);
