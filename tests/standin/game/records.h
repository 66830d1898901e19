#pragma once
// What each stand-in game function received and answered, so that callers
// can check that arguments reach the game exactly as they were passed.
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <string_view>

enum class GameFunction : int {
    PathToHash,
    LookForPathInPAK,
    CheckFileInPak,
    loadFile,
    _CloseHandle,
    reqPlayer,
    loadFile_step2,
    count
};

// Where a loadFile took its file from.
enum class FileSource : std::int32_t { none = 0, pak = 1, loose = 2, missing = 3 };

// The source as the driver prints it: "PAK", "loose", "missing" or "none".
const char* source_name(FileSource source);

// The longest path text a record keeps; a longer one is kept cut short and
// marked, so that it never compares equal to what was passed.
inline constexpr std::size_t record_path_capacity = 2048;

// One call of a game function, as its implementation saw it. Each thread's
// records are reached through a thread_local pointer.
struct CallRecord {
    std::uint64_t args[4] = {};           // raw argument registers (unused ones 0)
    bool path_present = false;            // the path argument was not null
    wchar_t path_units[record_path_capacity] = {};  // the text at the path pointer
    std::size_t path_length = 0;
    bool path_cut = false;                // the text was longer than the record holds
    std::uint64_t result = 0;             // raw result
    std::uint64_t hash = 0;               // loadFile: the hash it asked about (MHR family)
    FileSource source = FileSource::none; // loadFile: where the file came from
    std::int32_t armor[5] = {};           // reqPlayer: the ids read through the request
    bool armor_read = false;
    std::uint64_t peeked = 0;             // reqPlayer: the field at a2+0x50

    // The path text as received (cut short when path_cut).
    std::wstring_view path() const { return {path_units, path_length}; }
    // Whether the path received is exactly text.
    bool path_is(std::wstring_view text) const { return !path_cut && path() == text; }
};

// The last call of a function made on the calling thread; threads do not see
// each other's records, so concurrent callers can each check their own call.
CallRecord& last_call(GameFunction function);

// How often a function ran, over all threads.
std::uint64_t call_count(GameFunction function);

// Starts a record of a call on this thread: clears the last one, counts the
// call, copies the path text. Returns the record to complete.
CallRecord& begin_call(GameFunction function, const std::uint64_t (&args)[4], const wchar_t* path);
