#pragma once
// Planning and building of a trampoline: the first instructions of a target,
// moved elsewhere so that the target can still be called once its entry is
// replaced by a jump. Plain C++ over bytes and addresses, so that it also runs
// on code read from files (the hookability report).
#include <cstddef>
#include <cstdint>

#include "hook/decoder.h"

namespace trampoline {

// Bytes of the entry jump written over the target (jmp rel32).
constexpr std::size_t patch_size = 5;
// At most the patch plus one more whole instruction is copied.
constexpr std::size_t max_copied = patch_size - 1 + 15;
constexpr int max_instructions = static_cast<int>(patch_size);
// Bytes of memory one trampoline with its relay may take.
constexpr std::size_t capacity = 128;

// A readable window of code: size bytes at bytes, which hold what lies at
// address in the process being hooked.
struct Code {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t address = 0;
    std::size_t size = 0;
};

// The function holding the target, [begin, end), when known (from the
// exception table); end == 0 when not known. unwind holds the function's
// unwind information (UNWIND_INFO and its codes) when it could be read.
struct Extent {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    const std::uint8_t* unwind = nullptr;
    std::size_t unwind_size = 0;
};

// Without an exception-table extent, the code after the patch is swept for
// branches into it up to the function's apparent end, at most this far.
constexpr std::size_t leaf_sweep_limit = 1024;

// Most unwind code slots a trampoline's unwind information holds.
constexpr int max_unwind_slots = 24;

// Why and where a target was refused; reason is null when it was not.
struct Refusal {
    const char* reason = nullptr;
    std::uint64_t address = 0;
};

// The instructions to move and where their new home may lie.
struct Plan {
    Refusal refusal;
    std::uint64_t target = 0;
    std::uint8_t copied = 0;  // bytes of the target moved
    // Bytes overwritten by the patch: copied, or patch_size when the function
    // ends sooner and is followed by padding the jump may take.
    std::uint8_t patched = 0;
    int count = 0;            // instructions moved
    std::uint8_t offsets[max_instructions] = {};
    decoder::Instruction instructions[max_instructions] = {};
    // The trampoline's first and last byte must lie in [lo, hi] so that the
    // entry jump reaches its relay and every moved RIP-relative operand still
    // reaches its data.
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    // The unwind codes of the function's prologue that the moved
    // instructions carry out, as UNWIND_CODE slots in the exception table's
    // order (latest first), with code offsets still those of the target and
    // save offsets made relative to the trampoline's frame. A trampoline
    // with codes gets unwind information of its own, so that a stack walk
    // from a callee of a moved call (or from a fault in a moved
    // instruction) finds the frame of the trampoline's caller.
    int unwind_slots = 0;
    std::uint16_t unwind_codes[max_unwind_slots] = {};
    std::uint8_t frame_register = 0;  // with its scaled offset, when the moved prologue sets one
    std::uint8_t frame_offset = 0;
};

// Decides whether target can be hooked: decodes whole instructions until the
// patch is covered, refuses what cannot be moved safely, and checks that no
// branch in the function's extent leads into the patched bytes past the
// first. Without a known extent the code after the patch is swept instead,
// up to the first return or jump past which nothing seen branches (at most
// leaf_sweep_limit bytes). A moved call must be the last moved instruction,
// so that no return address points into the patch, and its frame must be
// one the trampoline's unwind information can describe. code must hold the
// bytes from target on, and the whole extent when one is given. A function that ends before the patch
// is covered is accepted only when int3 or nop padding fills the rest of the
// patch and no other function starts there: next_function is the start of
// the nearest function known to begin after target within the patch (0 when
// none is known).
Plan plan(Code code, std::uint64_t target, Extent extent, std::uint64_t next_function = 0);

// A trampoline ready to be written at its address.
struct Built {
    Refusal refusal;
    std::uint8_t bytes[capacity] = {};
    std::size_t size = 0;
    std::size_t relay = 0;  // offset of the relay (jmp to the detour)
    // Whether the entry jump (jmp rel32 at the target) reaches the relay; an
    // address inside the plan's [lo, hi] always does.
    bool entry_reaches = false;
    // For each offset of the target that starts a moved instruction, the
    // matching offset in the trampoline; 0xFF elsewhere.
    std::uint8_t moved_to[max_copied] = {};
    // Unwind information, when the plan has unwind codes: the moved code is
    // [0, relay); the UNWIND_INFO lies at unwind, and function_entry leaves
    // room (12 bytes, 4-aligned) for the RUNTIME_FUNCTION that the caller
    // fills with addresses relative to its own base. Both 0 without codes.
    std::size_t unwind = 0;
    std::size_t function_entry = 0;
};

// Builds the trampoline of plan for the address at, with a relay to detour.
// target_bytes are the plan.copied original bytes of the target. Relative
// branches are re-encoded as rel32 where that reaches and as absolute forms
// otherwise; a RIP-relative operand that would no longer reach is a refusal.
Built build(const Plan& plan, const std::uint8_t* target_bytes, std::uint64_t at, std::uint64_t detour);

}  // namespace trampoline
