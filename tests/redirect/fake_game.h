#pragma once
// A stand-in for the game's file functions, installed where the detours call
// the game: in the trampoline pointers and the PathToHash slot. Each fake
// remembers, per thread, what it was given and what it answered.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "scan/game_functions.h"

// What one fake saw at its last call on this thread, and how often it ran.
struct FakeCall {
    int calls = 0;
    void* object = nullptr;  // loadFile, CheckFileInPak; a1 of LookForPathInPAK
    GamePath path = nullptr;
    std::int32_t value = 0;  // loadFile
    PathHash hash = 0;       // CheckFileInPak
    void* a2 = nullptr;      // PathToHash
    void* a3 = nullptr;      // PathToHash, LookForPathInPAK
    void* a4 = nullptr;      // PathToHash, LookForPathInPAK
    std::uintptr_t answer = 0;  // the fake's result, widened
};

struct FakeCalls {
    FakeCall loadFile, CheckFileInPak, PathToHash, LookForPathInPAK;
};

// This thread's record; cleared by forget_calls().
FakeCalls& fake_calls();
void forget_calls();

// Points every trampoline and the PathToHash slot at the fakes, packs nothing
// and clears this thread's record. The process's path registry keeps its
// entries, so each test uses paths of its own.
void install_fake_game();

// The paths the fake PAK holds. Not to be changed while requests run.
void pack(std::initializer_list<std::wstring> paths);
void pack(const std::wstring& path);

// The fake's hash of a path (case-insensitive FNV-1a over the UTF-16 units).
PathHash fake_hash(const wchar_t* path);

// The fakes' answers: CheckFileInPak and LookForPathInPAK give the PAK slot
// (100 and up) of a packed file and not_in_pak otherwise; LookForPathInPAK
// gives null_path_answer for a null path; PathToHash gives null_path_hash for
// a null path; loadFile gives load_result.
inline constexpr std::int32_t null_path_answer = 77;
inline constexpr PathHash null_path_hash = 0xDEADBEEFULL;
void* load_result();

// Whether the fake loadFile, like the game, asks CheckFileInPak (through its
// detour) about the path it loads; on by default, per thread.
void set_load_checks_inside(bool on);

// What the game ends up reading, by load method.
enum class Source { packed, disk };
const char* source_name(Source source);

// One whole file request of the game as each load method sees it, from a
// thread of the game, through the detours:
//   Mhr      loadFile -> (inside) CheckFileInPak(hash): not_in_pak -> disk
//   Dmc5     LookForPathInPAK(path): not_in_pak -> disk
//   MhrAlt2  PathToHash(path) -> hash held by the PAK -> packed, else disk
Source request_mhr(GamePath path);
Source request_dmc5(GamePath path);
Source request_mhr_alt2(GamePath path);

// The arguments the requests pass besides the path.
void* request_object();
inline constexpr std::int32_t request_value = 0x2468;
