#pragma once
// The stand-in game's functions as the plugin finds them: assembly entries
// (entries.S) whose code begins with the signature bytes, and the C++
// implementations they call.
#include <cstdint>
#include <string_view>

extern "C" {
// Entries, ordinary functions of the standard x64 convention.
std::uint64_t standin_PathToHash(const wchar_t* path, void* a2, void* a3, void* a4);
std::int32_t standin_LookForPathInPAK(void* a1, const wchar_t* path, void* a3, void* a4);
std::int32_t standin_CheckFileInPak(void* object, std::uint64_t hash);
std::int32_t standin_CheckFileInPak_decoy1(void* object, std::uint64_t hash);
std::int32_t standin_CheckFileInPak_decoy2(void* object, std::uint64_t hash);
void* standin_loadFile(void* object, const wchar_t* path, std::int32_t value);
void standin__CloseHandle(void* object);
void* standin_reqPlayer(void* a1, void* a2, void* request);
void* standin_reqPlayer_twin(void* a1, void* a2, void* request);
// reqPlayer's signature form in read-only data: found, never called.
extern const unsigned char standin_reqPlayer_data[];
void standin_loadFile_step2(void* object, const wchar_t* path, std::int32_t value);

// Another library's detour, its count of calls and the trampoline it goes on
// to (game/foreign_hook.h).
void standin_foreign_detour();
extern volatile std::uint64_t standin_foreign_calls;
extern const void* standin_foreign_trampoline;

// What loadFile stores at offset 0 of the object it fills.
extern const void* const standin_file_vtable[4];

// Implementations, in game.cpp.
std::uint64_t standin_PathToHash_impl(const wchar_t* path, void* a2, void* a3, void* a4) noexcept;
std::int32_t standin_LookForPathInPAK_impl(void* a1, const wchar_t* path, void* a3, void* a4) noexcept;
std::int32_t standin_CheckFileInPak_impl(void* object, std::uint64_t hash) noexcept;
void standin_loadFile_impl(void* object, const wchar_t* path, std::int32_t value) noexcept;
void standin_CloseHandle_impl(void* object) noexcept;
void standin_reqPlayer_peek(void* a1, void* a2_field, std::uint8_t* flag) noexcept;
void* standin_reqPlayer_impl(void* a1, void* a2, void* request) noexcept;
void standin_loadFile_step2_impl(void* object, const wchar_t* path, std::int32_t value) noexcept;
}

// One entry of this build: its name in the stand-in's output, its address,
// and the form of its entry code (variant.h).
struct GameEntry {
    const char* name;
    const void* address;
    int form;
};

// The entries that this build holds, main functions first.
struct GameEntries {
    const GameEntry* begin;
    const GameEntry* end;
};
GameEntries game_entries();

// The entry of that name, or null.
const GameEntry* find_entry(std::string_view name);

// The name of a form, as the output shows it.
const char* form_name(int form);
