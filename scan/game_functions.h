#pragma once
// What the plugin relies on of the game functions it calls or replaces: their
// argument lists and results (the platform's standard x64 convention), and the
// records that reqPlayer's request leads to.
#include <cstddef>
#include <cstdint>

// The game's path: a NUL-terminated UTF-16 string in the game's own buffer.
// May be null. The game reads it from this buffer after the call begins.
using GamePath = wchar_t*;

// A path hash as the game's PathToHash computes it; depends on the path alone.
using PathHash = std::uint64_t;

// "Not in the PAK archives", as CheckFileInPak and LookForPathInPAK answer it.
inline constexpr std::int32_t not_in_pak = -1;

// The hash that makes the game find no packed copy of a path.
inline constexpr PathHash loose_file_hash = 0x100000000ULL;

// object, path, value -> pointer-sized result.
using loadFile_fn = void* (*)(void* object, GamePath path, std::int32_t value);
// object, path hash -> -1 when the file is not packed, anything else when it is.
using CheckFileInPak_fn = std::int32_t (*)(void* object, PathHash hash);
// path, then three further arguments -> the path's hash.
using PathToHash_fn = PathHash (*)(GamePath path, void* a2, void* a3, void* a4);
// four arguments, the second the path -> -1 when the path is not packed.
using LookForPathInPAK_fn = std::int32_t (*)(void* a1, GamePath path, void* a3, void* a4);
// three arguments, the third the request record; the result is passed back.
using reqPlayer_fn = void* (*)(void* a1, void* a2, void* request);

// reqPlayer's request record: a pointer to the armour record at offset 16.
inline constexpr std::size_t request_armor_offset = 16;

// The armour record: five 32-bit armour model ids, one per piece.
inline constexpr std::size_t armor_id_offsets[5] = {36, 40, 44, 48, 52};

// Calls through a code address held as an integer or untyped pointer.
template <typename Function>
Function as_function(std::uint64_t address) {
    return reinterpret_cast<Function>(static_cast<std::uintptr_t>(address));
}
template <typename Function>
Function as_function(void* address) {
    return reinterpret_cast<Function>(address);
}
