// The work behind the stand-in game's entries.
#include "game/game.h"

#include <mutex>
#include <vector>

#include "game/entries.h"
#include "game/records.h"
#include "game/variant_info.h"

PakManager pak_manager{};
std::atomic<bool> scribble_loaded_paths{false};

namespace {

// Guards pak_hashes, which loads on several threads may search at once.
std::mutex pak_mutex;
// A hash's position is the file's index. Entries are only appended, so an index once given stays
// valid.
std::vector<std::uint64_t> pak_hashes;

std::uint64_t raw(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Carries the value from standin_reqPlayer_peek to standin_reqPlayer_impl. Being per thread, it
// cannot mix up requests made on different threads.
thread_local std::uint64_t pending_peek = 0;

// Copy-on-write and guard pages count as not writable, so a path there is left as it is.
bool writable(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
    return (info.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) != 0 && (info.Protect & PAGE_GUARD) == 0;
}

void scribble_over(const wchar_t* path) {
    auto* units = const_cast<wchar_t*>(path);
    // Each unit is checked by itself because the text may run on into a page with another
    // protection. The terminator stays, so "a/b.tex" becomes seven X and keeps its length.
    for (; *units != L'\0'; ++units) {
        if (writable(units)) *units = L'X';
    }
}

}  // namespace

std::uint64_t game_path_hash(const wchar_t* path) {
    if (path == nullptr) return 0;
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const wchar_t* unit = path; *unit != L'\0'; ++unit) {
        // A whole 16-bit unit goes in before each multiplication, so a byte-wise FNV-1a over the
        // same text gives another hash. Neither case nor slashes are normalised: the caller's
        // spelling counts.
        hash ^= static_cast<std::uint16_t>(*unit);
        hash *= 0x100000001B3ULL;
    }
    // The marked hash means "no packed copy"; a real path must never get it.
    if (hash == 0x100000000ULL) hash ^= 1;
    return hash;
}

std::int32_t pak_add(const std::wstring& path) {
    const std::uint64_t hash = game_path_hash(path.c_str());
    std::lock_guard lock(pak_mutex);
    // Adding paths A, B and A again gives 0, 1 and 0. Only hashes are compared, so two paths with
    // the same hash would share an index.
    for (std::size_t i = 0; i < pak_hashes.size(); ++i) {
        if (pak_hashes[i] == hash) return static_cast<std::int32_t>(i);
    }
    pak_hashes.push_back(hash);
    return static_cast<std::int32_t>(pak_hashes.size() - 1);
}

std::int32_t pak_find(std::uint64_t hash) {
    std::lock_guard lock(pak_mutex);
    for (std::size_t i = 0; i < pak_hashes.size(); ++i) {
        if (pak_hashes[i] == hash) return static_cast<std::int32_t>(i);
    }
    return -1;
}

extern "C" {

std::uint64_t standin_PathToHash_impl(const wchar_t* path, void* a2, void* a3, void* a4) noexcept {
    CallRecord& record = begin_call(GameFunction::PathToHash, {raw(path), raw(a2), raw(a3), raw(a4)}, path);
    record.result = game_path_hash(path);
    return record.result;
}

std::int32_t standin_LookForPathInPAK_impl(void* a1, const wchar_t* path, void* a3, void* a4) noexcept {
    CallRecord& record = begin_call(GameFunction::LookForPathInPAK, {raw(a1), raw(path), raw(a3), raw(a4)}, path);
    // A null path is never looked up, although it has a hash of 0.
    const std::int32_t index = path == nullptr ? -1 : pak_find(game_path_hash(path));
    // Going through 32 bits records -1 as 0xFFFFFFFF, without extending the sign into the upper
    // half of the 64-bit result.
    record.result = static_cast<std::uint32_t>(index);
    return index;
}

std::int32_t standin_CheckFileInPak_impl(void* object, std::uint64_t hash) noexcept {
    CallRecord& record = begin_call(GameFunction::CheckFileInPak, {raw(object), hash, 0, 0}, nullptr);
    // The hash is used as it arrives, so whatever the caller or a hook passes decides the answer.
    // The object is only recorded.
    const std::int32_t index = pak_find(hash);
    record.result = static_cast<std::uint32_t>(index);
    return index;
}

void standin_loadFile_impl(void* object, const wchar_t* path, std::int32_t value) noexcept {
    // The record is completed before the game asks its other functions,
    // whose own records are separate.
    CallRecord& record = begin_call(GameFunction::loadFile,
                                    {raw(object), raw(path), static_cast<std::uint32_t>(value), 0}, path);
    FileSource source = FileSource::none;
    if (path != nullptr) {
        // The game asks through its own entries, so that hooked entries are the ones asked.
        std::int32_t index;
        // One family asks by path in a single call, the other first gets a hash and then asks with
        // it. Only the second fills record.hash.
        if (family_dmc5) {
            index = standin_LookForPathInPAK(nullptr, path, nullptr, nullptr);
        } else {
            record.hash = standin_PathToHash(path, nullptr, nullptr, nullptr);
            index = standin_CheckFileInPak(&pak_manager, record.hash);
        }
        // Any index other than -1 means packed, and the disk is not consulted. With -1 the path
        // itself must exist on disk, relative to the current directory unless it is absolute.
        if (index != -1) {
            source = FileSource::pak;
        } else {
            source = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? FileSource::loose : FileSource::missing;
        }
    }
    // A null path reaches this point with FileSource::none.
    record.source = source;
    auto* file = static_cast<FileObject*>(object);
    file->source = static_cast<std::int32_t>(source);
    file->value = value;
    // Must come last, because the lookups and the disk check above still read the path.
    if (path != nullptr && scribble_loaded_paths.load()) scribble_over(path);
}

void standin_CloseHandle_impl(void* object) noexcept {
    const auto* handles = static_cast<const HandleObject*>(object);
    CallRecord& record = begin_call(GameFunction::_CloseHandle, {raw(object), 0, 0, 0}, nullptr);
    // The handle is only noted as the result; nothing is closed here.
    record.result = raw(handles->handle);
}

void standin_reqPlayer_peek(void*, void* a2_field, std::uint8_t* flag) noexcept {
    // Has to run before standin_reqPlayer_impl on the same thread, which copies this value into
    // its record.
    pending_peek = raw(a2_field);
    *flag = 1;
}

void* standin_reqPlayer_impl(void* a1, void* a2, void* request) noexcept {
    CallRecord& record = begin_call(GameFunction::reqPlayer, {raw(a1), raw(a2), raw(request), 0}, nullptr);
    record.peeked = pending_peek;
    const auto* player_request = static_cast<const PlayerRequest*>(request);
    // armor_read is set only when both pointers were there and the five ids were copied.
    if (player_request != nullptr && player_request->armor != nullptr) {
        for (int i = 0; i < 5; ++i) record.armor[i] = player_request->armor->ids[i];
        record.armor_read = true;
    }
    // A count of 3 gives 0x5EED000000000003. The value is a mark to compare, not an address to
    // follow.
    record.result = player_result_tag | call_count(GameFunction::reqPlayer);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(record.result));
}

void standin_loadFile_step2_impl(void* object, const wchar_t* path, std::int32_t value) noexcept {
    CallRecord& record = begin_call(GameFunction::loadFile_step2,
                                    {raw(object), raw(path), static_cast<std::uint32_t>(value), 0}, path);
    record.result = 0;
}

}  // extern "C"
