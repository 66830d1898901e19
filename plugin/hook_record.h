#pragma once
// What the plugin's hooks overwrite, kept in the plugin's own data where a
// tool outside the game can read it: brambleclock-check --process finds this
// block in the memory of Brambleclock.dll in the game and puts the bytes
// back in the copy of the game's image it checks and saves, so that an image
// saved from a game running with the plugin is the image as the game shipped
// it.
//
//   marker "BrambleclockHook" | version | entry size | capacity | count
//   entries[capacity]: target, detour, trampoline, kept, name, original bytes
//
// The worker writes an entry once the hook is created and before it can go
// live (creating a hook never writes to its target; switching it on does),
// each entry whole before the count that shows it. Nothing in the plugin
// reads it. Plain data of fixed layout: the reader is another program, which
// reads it with this header.
#include <cstddef>
#include <cstdint>

// The block's first bytes, by which a reader finds it.
struct HookRecordMarker {
    std::uint8_t bytes[16];
};
inline constexpr HookRecordMarker hook_record_marker = {
    {'B', 'r', 'a', 'm', 'b', 'l', 'e', 'c', 'l', 'o', 'c', 'k', 'H', 'o', 'o', 'k'}};
inline constexpr std::uint32_t hook_record_version = 1;
// Bytes kept of each target: more than any hook writes there (a jump of at
// most 14 bytes and the rest of the last instruction it covers).
inline constexpr std::size_t hook_record_bytes = 32;
// Entries the block holds: one per row of the hook plan, and room to spare.
inline constexpr std::size_t hook_record_capacity = 8;
inline constexpr std::size_t hook_record_name_size = 32;

struct HookRecordEntry {
    std::uint64_t target;      // the hooked function's first byte
    std::uint64_t detour;      // the replacement its hook sends calls to
    std::uint64_t trampoline;  // the way back to the function, as the hooking library made it
    std::uint32_t kept;        // bytes of original that could be read (at most hook_record_bytes)
    std::uint32_t reserved;
    char name[hook_record_name_size];          // the target's slot name, NUL-terminated
    std::uint8_t original[hook_record_bytes];  // the target's first bytes before its hook
};
static_assert(sizeof(HookRecordEntry) == 96 && offsetof(HookRecordEntry, original) == 64);

struct HookRecord {
    HookRecordMarker marker;
    std::uint32_t version;
    std::uint32_t entry_size;  // sizeof(HookRecordEntry)
    std::uint32_t capacity;    // hook_record_capacity
    std::uint32_t count;       // entries[0, count) are whole
    HookRecordEntry entries[hook_record_capacity];
};
static_assert(offsetof(HookRecord, entries) == 32 && sizeof(HookRecord) == 32 + 96 * hook_record_capacity);

// The block of this process; written only by the worker, before the hooks go live.
extern HookRecord hook_record;

// Adds the hook of target (named by its slot) to the block: the target's
// first bytes as they are now (as many of hook_record_bytes as can be read),
// with its detour and trampoline. A target already in the block, or one more
// than the block holds, is left out. Call after creating the hook and before
// queueing it. Never faults, allocates nothing.
void record_hook(const char* name, void* target, void* detour, void* trampoline) noexcept;
