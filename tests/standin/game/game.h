#pragma once
// The stand-in game's own working: its PAK archive, its path hash, and the
// objects its functions take.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <windows.h>

// When set, the game's loadFile writes over the path it was handed once it
// has loaded the file (where that memory is writable), as a game may reuse
// a buffer it was given.
extern std::atomic<bool> scribble_loaded_paths;

// The game's path hash: 64-bit FNV-1a over the UTF-16 units, never the hash
// that marks a loose file (0x100000000). A null path hashes to 0.
std::uint64_t game_path_hash(const wchar_t* path);

// The stand-in's PAK archive: the paths it holds packed, found by hash.
// Adding a path that is there already keeps its index.
std::int32_t pak_add(const std::wstring& path);
// The index of the packed file with that hash, or -1.
std::int32_t pak_find(std::uint64_t hash);

// The object loadFile fills: the entry code writes the vtable at 0 and
// clears 0x98..0xAF; the implementation notes the outcome in between.
struct FileObject {
    const void* vtable;
    std::int32_t source;  // FileSource of the load
    std::int32_t value;   // the value argument
    unsigned char rest[0xC0 - 16];
};
static_assert(sizeof(FileObject) >= 0xB0);

// The object _CloseHandle takes: a handle at 0x50, 0 when none.
struct HandleObject {
    unsigned char head[0x50];
    HANDLE handle;
    unsigned char tail[0x10];
};
static_assert(offsetof(HandleObject, handle) == 0x50);

// The game's PAK manager, the object it passes to CheckFileInPak (read at 0xA8).
struct PakManager {
    unsigned char fields[0x100];
};
extern PakManager pak_manager;

// The armour record that a player request leads to: five ids at 36..52.
struct ArmorRecord {
    unsigned char head[36];
    std::int32_t ids[5];
    unsigned char tail[12];
};
static_assert(offsetof(ArmorRecord, ids) == 36);

// A player request: the armour record's address at 16.
struct PlayerRequest {
    unsigned char head[16];
    const ArmorRecord* armor;
    unsigned char tail[16];
};
static_assert(offsetof(PlayerRequest, armor) == 16);

// What reqPlayer's second argument points to: read at 0x50.
struct PlayerContext {
    unsigned char head[0x50];
    std::uint64_t field_50;
    unsigned char tail[8];
};
static_assert(offsetof(PlayerContext, field_50) == 0x50);

// A result that only reqPlayer gives: 0x5EED0000_00000000 plus the call's number.
inline constexpr std::uint64_t player_result_tag = 0x5EED000000000000ULL;
