/*
 * Plays the game's side of a file request, so that the detours can be tested without the game. A
 * request enters through a detour, which can reach a fake through its trampoline, and the fakes
 * answer from one table of packed hashes. That table is shared by all threads, while call records
 * and flags are per thread, so a test must read its records on the thread that made the request.
 * install_fake_game() has to run before the first request, and pack() after it, because installing
 * empties the table.
 */
#include "redirect/fake_game.h"

#include <cwctype>
#include <map>

#include "plugin/hook_plan.h"
#include "redirect/direct_detours.h"
#include "redirect/mhr_detours.h"
#include "scan/signatures.h"

namespace {

// A thread_local with a destructor is destroyed after its storage is freed
// with this toolchain: each of these is a pointer or a flag. A thread's
// record is made at its first call and kept to the end of the process.
thread_local FakeCalls* thread_calls = nullptr;
thread_local bool load_checks_inside = true;
thread_local bool last_load_from_disk = false;

FakeCalls& calls_of_this_thread() {
    if (thread_calls == nullptr) thread_calls = new FakeCalls{};
    return *thread_calls;
}
std::map<PathHash, std::int32_t> packed;  // hash -> PAK slot

// Only its address is used, as an object pointer that tests can recognise.
int object_tag;

void* fake_loadFile(void* object, GamePath path, std::int32_t value) {
    FakeCall& call = calls_of_this_thread().loadFile;
    ++call.calls;
    call.object = object;
    call.path = path;
    call.value = value;
    call.answer = reinterpret_cast<std::uintptr_t>(load_result());
    // fake_hash reads through its argument, so a null path skips the check and leaves
    // last_load_from_disk as it was.
    if (load_checks_inside && path != nullptr) {
        const bool not_packed = detour_CheckFileInPak(object, fake_hash(path)) == not_in_pak;
        last_load_from_disk = not_packed;
    }
    return load_result();
}

// Reads the table directly instead of calling fake_CheckFileInPak, so a path look-up leaves the
// CheckFileInPak record untouched.
std::int32_t pak_answer(GamePath path) {
    const auto found = packed.find(fake_hash(path));
    return found == packed.end() ? not_in_pak : found->second;
}

std::int32_t fake_CheckFileInPak(void* object, PathHash hash) {
    FakeCall& call = calls_of_this_thread().CheckFileInPak;
    ++call.calls;
    call.object = object;
    call.hash = hash;
    const auto found = packed.find(hash);
    const std::int32_t answer = found == packed.end() ? not_in_pak : found->second;
    // The step through uint32_t keeps the upper bits zero: -1 would be stored as 0xFFFFFFFF, not
    // sign-extended.
    call.answer = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(answer));
    return answer;
}

PathHash fake_PathToHash(GamePath path, void* a2, void* a3, void* a4) {
    FakeCall& call = calls_of_this_thread().PathToHash;
    ++call.calls;
    call.path = path;
    call.a2 = a2;
    call.a3 = a3;
    call.a4 = a4;
    const PathHash hash = path == nullptr ? null_path_hash : fake_hash(path);
    call.answer = hash;
    return hash;
}

std::int32_t fake_LookForPathInPAK(void* a1, GamePath path, void* a3, void* a4) {
    FakeCall& call = calls_of_this_thread().LookForPathInPAK;
    ++call.calls;
    call.object = a1;
    call.path = path;
    call.a3 = a3;
    call.a4 = a4;
    const std::int32_t answer = path == nullptr ? null_path_answer : pak_answer(path);
    call.answer = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(answer));
    return answer;
}

template <typename Function>
void* code_address(Function* function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

FakeCalls& fake_calls() { return calls_of_this_thread(); }
// Overwrites the record in place, so a reference obtained earlier from fake_calls() stays valid
// and then reads as cleared.
void forget_calls() { calls_of_this_thread() = FakeCalls{}; }

void install_fake_game() {
    trampoline_loadFile = code_address(&fake_loadFile);
    trampoline_CheckFileInPak = code_address(&fake_CheckFileInPak);
    trampoline_PathToHash = code_address(&fake_PathToHash);
    trampoline_LookForPathInPAK = code_address(&fake_LookForPathInPAK);
    game_functions.PathToHash = reinterpret_cast<std::uintptr_t>(&fake_PathToHash);
    packed.clear();
    forget_calls();
    // Resets the flag of the calling thread only; another thread keeps its own setting.
    load_checks_inside = true;
}

void pack(std::initializer_list<std::wstring> paths) {
    for (const std::wstring& path : paths) pack(path);
}

void pack(const std::wstring& path) {
    // The slot follows the table's size: the first three paths get 100, 101 and 102. Packing a
    // path again keeps its first slot, since emplace does not overwrite.
    packed.emplace(fake_hash(path.c_str()), static_cast<std::int32_t>(100 + packed.size()));
}

PathHash fake_hash(const wchar_t* path) {
    PathHash hash = 0xcbf29ce484222325ULL;
    for (; *path != L'\0'; ++path) {
        // Folding separators and case makes "A\B" and "a/b" hash alike. The path must not be null;
        // an empty one gives the starting value.
        const wchar_t unit = *path == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(*path));
        hash = (hash ^ static_cast<PathHash>(unit)) * 0x100000001b3ULL;
    }
    return hash;
}

void* load_result() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5EED0000ABCDULL)); }

void set_load_checks_inside(bool on) { load_checks_inside = on; }

const char* source_name(Source source) { return source == Source::disk ? "disk" : "packed"; }

void* request_object() { return &object_tag; }

Source request_mhr(GamePath path) {
    // Cleared first because a load that makes no inner check never writes the flag, and an earlier
    // request's result would show through. Such a load counts as packed.
    last_load_from_disk = false;
    detour_loadFile(request_object(), path, request_value);
    return last_load_from_disk ? Source::disk : Source::packed;
}

Source request_dmc5(GamePath path) {
    const std::int32_t answer = detour_LookForPathInPAK(request_object(), path, nullptr, nullptr);
    return answer == not_in_pak ? Source::disk : Source::packed;
}

Source request_mhr_alt2(GamePath path) {
    const PathHash hash = detour_PathToHash(path, nullptr, nullptr, nullptr);
    // Judges the hash the detour returned, so a detour that redirects must return one the table
    // lacks.
    return packed.count(hash) != 0 ? Source::packed : Source::disk;
}
