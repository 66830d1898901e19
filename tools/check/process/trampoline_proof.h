#pragma once
// Another library's hook seen through by its trampoline. A hooking library
// moves a function's first whole instructions to a trampoline of its own,
// followed by a jump back to the first instruction it left in place, and
// writes its jump over them:
//
//   target:      [ jump to the detour ][leftover or padding][ rest ... ]
//                0                     J                    N
//   trampoline:  [ moved instructions, N bytes ][ jmp target+N ]
//
// Where the moved instructions hold nothing bound to their address (no
// relative branch, no RIP-relative operand), they are the target's N bytes
// as they were. Platform-neutral: bytes and addresses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/memory_source.h"

// The most bytes a trampoline is taken to have moved.
inline constexpr std::size_t max_moved_bytes = 32;

// A jump, outside the module, that leads into it: maybe a trampoline's way back.
struct JumpBack {
    std::uint64_t at = 0;  // the jump's address
    std::uint64_t to = 0;  // where it leads
    std::uint8_t before[max_moved_bytes] = {};  // the bytes just before the jump, the last before_size of them
    std::size_t before_size = 0;
};

// Appends to out the jumps in code (which lies at address) that lead into
// [begin, end): jmp rel32, and jmp [rip+0] followed by its 8-byte address.
// Only jumps whose first byte lies at from or later are taken; the bytes
// before from are only their context.
void find_jump_backs(std::span<const std::uint8_t> code, std::uint64_t address, std::size_t from, std::uint64_t begin,
                     std::uint64_t end, std::vector<JumpBack>& out);

// The jumps back into [begin, end) in the regions of code (read through its
// reader, chunk by chunk), reading at most most_bytes of them and keeping at
// most most_backs jumps; cut_short tells that either limit was reached.
std::vector<JumpBack> jump_backs_into(const MemorySource& code, std::uint64_t begin, std::uint64_t end,
                                      std::uint64_t most_bytes, std::size_t most_backs, bool& cut_short);

// The size of the hook's jump at the start of code (which lies at address)
// and where it leads: jmp rel32 (5 bytes), or jmp [rip+0] and its address (14
// bytes). 0 when code does not start with one.
std::size_t hook_jump_at(std::span<const std::uint8_t> code, std::uint64_t address, std::uint64_t& destination);

// A hooked place that trampolines show the bytes of.
struct TrampolineProof {
    std::uint64_t target = 0;
    std::vector<std::uint8_t> bytes;  // the target's first bytes before the hook
    bool disagree = false;            // trampolines show other bytes for it: bytes is empty
};

// The places of the module (image, its bytes from base, module_size of
// them) that start with a hook's jump to executable memory (as executable
// says, with context) and that a jump back leads behind, with the bytes the
// trampoline before that jump back moved: when they are whole instructions
// bound to no address that end exactly at the jump back, and the bytes
// between the hook's jump and the jump back's place are theirs or padding
// (int3 or nop). A hook's jump leads out of the module, but at the places
// in hooked (ascending), which the plugin's detection found behind a jump:
// inside it, a jmp rel32 is the module's own (a tail call). A jump back
// that fits more than one place proves none. In ascending order of target.
std::vector<TrampolineProof> prove_by_trampolines(std::span<const std::uint8_t> image, std::uint64_t base,
                                                  std::uint64_t module_size, const std::vector<std::uint64_t>& hooked,
                                                  const std::vector<JumpBack>& backs, IsExecutable executable,
                                                  void* context);

// The offset of the first instruction boundary of code at or past at_least:
// how many bytes a hook whose jump takes at_least bytes replaces. 0 when the
// instructions do not decode that far.
std::size_t instructions_covering(std::span<const std::uint8_t> code, std::size_t at_least);
