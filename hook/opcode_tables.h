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

// Mandatory-prefix and operand-form rules of rows of the 0F map: which of no prefix,
// 66, F3 and F2 select a defined instruction, and whether ModRM must name a
// register or memory. The prefix in force is the last of F2 / F3, else 66.
enum PrefixMask : std::uint8_t {
    np = 1,     // no mandatory prefix
    p66 = 2,
    pf3 = 4,
    pf2 = 8,
    any_prefix = np | p66 | pf3 | pf2,
};

enum class Form : std::uint8_t { any, register_only, memory_only };

struct SseRule {
    std::uint8_t prefixes = any_prefix;
    Form form = Form::any;
};

// The rule of an opcode of the 0F map (any prefix, any form where none applies).
SseRule two_byte_sse_rule(std::uint8_t opcode);

// The rule of a VEX-encoded opcode of map 0F (VEX.pp as the mandatory
// prefix), or nullptr for an opcode this decoder does not know; and its
// mnemonic.
const SseRule* vex_map1_rule(std::uint8_t opcode);
const char* vex_map1_mnemonic(std::uint8_t opcode);

// The three-byte maps 0F 38 (every opcode has ModRM) and 0F 3A (ModRM and an
// 8-bit immediate): the mnemonic of a known legacy-encoded opcode, or
// nullptr for an opcode this decoder does not know.
const char* map_0f38_mnemonic(std::uint8_t opcode);
const char* map_0f3a_mnemonic(std::uint8_t opcode);

// The mandatory prefixes (PrefixMask) that select a known opcode of map 2
// (0F 38) or 3 (0F 3A); 0 for an unknown one.
std::uint8_t three_byte_prefixes(std::uint8_t map, std::uint8_t opcode);

// Mnemonic of an opcode for reports: map 0-3 as in Instruction::map.
const char* opcode_mnemonic(std::uint8_t map, std::uint8_t opcode);

}  // namespace decoder
