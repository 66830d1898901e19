#pragma once
// x86-64 instruction-length decoder. Plain C++: no Windows headers, so it
// also builds natively for differential tests.
#include <cstddef>
#include <cstdint>

namespace decoder {

// Where control goes after an instruction.
enum class Flow : std::uint8_t {
    next,           // falls through to the following instruction
    jump,           // jmp rel8/rel32: unconditional relative branch
    cond_jump,      // jcc rel8/rel32, jrcxz, loop/loope/loopne
    call,           // call rel32
    ret,            // ret, ret imm16, retf, iret
    indirect_jump,  // jmp r/m (including jmp [rip+disp])
    indirect_call,  // call r/m
    stop,           // int3, ud2, hlt, int: nothing known follows
};

enum class Status : std::uint8_t {
    ok,
    truncated,    // the bytes ended before the instruction did
    too_long,     // more than 15 bytes
    invalid,      // not a valid instruction in 64-bit mode
    unsupported,  // valid, but not known to this decoder: never guess a length
};

struct Instruction {
    std::uint8_t length = 0;        // total bytes, prefixes included
    Flow flow = Flow::next;

    // Relative branch target operand (jmp/jcc/call/loop/jrcxz): its offset
    // within the instruction and size (1 or 4); 0 when there is none.
    std::uint8_t rel_offset = 0;
    std::uint8_t rel_size = 0;
    std::int32_t rel = 0;           // its value, sign-extended

    // Memory operand addressed relative to RIP (ModRM mod=00, rm=101).
    // The displacement is measured from the end of the instruction.
    bool rip_relative = false;
    std::uint8_t disp_offset = 0;   // offset of the 32-bit displacement
    std::int32_t disp = 0;

    // Memory operand whose 32-bit displacement is added to an index register
    // or stands with no base register ([base+index*scale+disp32],
    // [index*scale+disp32], [disp32]: a SIB byte). Such a displacement is an
    // address, or with the image base in a register an image-relative one
    // (MSVC's switch tables), rather than an offset into a structure or the
    // stack frame. disp_offset and disp hold it, as for RIP-relative ones.
    bool indexed_disp = false;

    // The opcode as decoded: map 0 = one-byte, 1 = 0F, 2 = 0F 38, 3 = 0F 3A
    // (VEX/EVEX maps use the same numbers), and the opcode byte itself.
    std::uint8_t map = 0;
    std::uint8_t opcode = 0;
    bool has_modrm = false;
    std::uint8_t modrm = 0;
    bool vex = false;               // VEX or EVEX encoded
    bool evex = false;
};

// Decodes the instruction at code, reading at most available bytes.
// On a status other than ok, out is unspecified (map and opcode are filled
// as far as they were read, for reports).
//
// Choices where the processors or the manuals leave room:
// - A 66 prefix on a relative branch (jmp, jcc, call, loop, jrcxz) is
//   unsupported: Intel ignores it in 64-bit mode, AMD shrinks the operand to
//   16 bits, so the length depends on the processor.
// - xbegin is unsupported (its fallback address is a relative operand that a
//   relocating caller would have to rewrite); xabort decodes and falls through.
// - 3DNow! (0F 0F, 0F 0E), XOP (8F with a map of 8 or more) and AMD's SSE4a
//   extrq / insertq (66 / F2 0F 78, 0F 79) are unsupported.
// - ud0 (0F FF) and ud1 (0F B9) stop, like ud2; sysret and sysexit stop.
// - 0F 1A / 0F 1B naming a bound register above bnd3 are unsupported: #UD
//   where MPX exists, a hint NOP where it does not.
// - VEX and EVEX instructions are decoded by their encoding's layout (ModRM
//   always, an 8-bit immediate on map 3 and on the few map 1 opcodes that
//   have one). VEX map 1 opcodes are checked against a table (unknown ones
//   are unsupported, a wrong VEX.pp or operand form is invalid); reserved
//   values of the L, vvvv and mask fields are not checked, so a few
//   undefined encodings decode, with their true length.
Status decode(const std::uint8_t* code, std::size_t available, Instruction& out);

// A short name of the status, for reports and refusal reasons.
const char* status_name(Status status);

}  // namespace decoder
