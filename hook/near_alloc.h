#pragma once
// Executable memory near a hooked function: trampolines and relays must lie
// within reach of a rel32 jump from the target and of the RIP-relative data
// their copied instructions address.
#include <cstddef>
#include <cstdint>

namespace near_alloc {

// Bytes of one slot: a trampoline with its relay.
constexpr std::size_t slot_size = 128;

// A slot of executable memory. Slots are never freed: hooks live as long as
// the process.
struct Slot {
    std::uint8_t* address = nullptr;
    std::uint8_t* block = nullptr;  // the start of the block it lies in
};

// Finds a free slot whose whole extent lies in [lo, hi], reusing a block
// made for an earlier hook when one is in range, else allocating a new block
// in the free region nearest to around (searched in both directions at
// allocation granularity). Returns a null address when none is found.
// Not thread safe: the engine calls it under its lock.
Slot allocate(std::uint64_t around, std::uint64_t lo, std::uint64_t hi);

// Writes bytes into a slot and leaves its pages executable and read-only.
// The page is made writable only for the copy, and stays executable meanwhile
// because other trampolines in the same block may be running; the instruction
// cache is flushed for the bytes written. Returns false
// when a protection change fails. Under the engine lock.
bool write(Slot slot, const std::uint8_t* bytes, std::size_t size);

}  // namespace near_alloc
