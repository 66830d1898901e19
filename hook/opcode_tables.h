#pragma once
// Opcode tables of the instruction-length decoder: for each opcode of the
// one-byte map and the 0F map, what follows the opcode byte.
#include <cstdint>

#include "hook/decoder.h"

namespace decoder {

// What follows an opcode byte (before any group-specific rule).
enum class Operands : std::uint8_t {
    none,         // nothing: the opcode is the whole instruction
    modrm,        // ModRM (+ SIB + displacement)
    modrm_ib,     // ModRM, then an 8-bit immediate
    modrm_iz,     // ModRM, then a 16-bit (66) or 32-bit immediate
    ib,           // 8-bit immediate
    iw,           // 16-bit immediate
    iz,           // 16-bit (66) or 32-bit immediate
    iv,           // 16-bit (66), 32-bit or 64-bit (REX.W) immediate: mov r, imm
    iw_ib,        // enter: 16-bit then 8-bit immediate
    moffs,        // absolute address: 8 bytes, 4 with 67
    rel8,         // 8-bit relative branch target
    rel32,        // 32-bit relative branch target
    group,        // ModRM whose reg field selects the form: decoded by special rule
    prefix,       // a legacy or REX prefix (handled before the table is consulted)
    escape,       // 0F, 0F 38, 0F 3A, VEX, EVEX, XOP: decoded by special rule
    invalid,      // undefined in 64-bit mode
    unsupported,  // defined, but this decoder does not take it
};

// One opcode: its operand layout, where control goes, whether a LOCK
// prefix is allowed (with a memory operand), and its mnemonic for reports.
struct OpcodeRow {
    Operands operands;
    Flow flow;
    bool lockable;
    const char* mnemonic;
};

// The one-byte map, indexed by opcode.
extern const OpcodeRow one_byte_map[256];
// The two-byte map (0F xx), indexed by the second opcode byte.
extern const OpcodeRow two_byte_map[256];

// The three-byte maps 0F 38 (every opcode has ModRM) and 0F 3A (ModRM and an
// 8-bit immediate): the mnemonic of a known legacy-encoded opcode, or
// nullptr for an opcode this decoder does not know.
const char* map_0f38_mnemonic(std::uint8_t opcode);
const char* map_0f3a_mnemonic(std::uint8_t opcode);

// Mnemonic of an opcode for reports: map 0-3 as in Instruction::map.
const char* opcode_mnemonic(std::uint8_t map, std::uint8_t opcode);

}  // namespace decoder
