#pragma once
// Whether a loose file is on disk at a path, asked afresh at every call.
#include <cstdint>
#include <string_view>

// What the file system says of the entry at a path.
enum class LooseFilePresence {
    present,      // a regular file with its data on this disk, or a link that leads to one
    not_a_file,   // an entry of another kind: a folder, a device (con, nul, com1, ...)
    not_on_disk,  // a file whose data is elsewhere: offline, or fetched when opened or read
    absent,      // Windows errors 2, 3, 53 and 123, and the empty path
    error,       // any other failure, or a narrow path that cannot be decoded
};

// Queries the entry at a UTF-16 path (NUL-terminated, never null), tested
// unchanged: a relative path resolves against the current directory and no
// prefix is added. A symbolic link or junction counts as its target; other
// reparse points (compressed, deduplicated, cloud files) are files. Only a
// regular file whose data is on this disk is present: the game can open
// nothing else as its file without waiting for a download.
LooseFilePresence loose_file_presence(const wchar_t* path) noexcept;

// The same for a narrow path, turned back into UTF-16 in the OEM code page
// it was made in (WidePathBuffer); bytes that are no text of it are an error.
LooseFilePresence loose_file_presence(std::string_view narrow_path) noexcept;

// True only when a regular file is present. Every other answer is false, so
// that a failed test leaves the game's own answer in force.
bool loose_file_exists(const wchar_t* path) noexcept;
bool loose_file_exists(std::string_view narrow_path) noexcept;

// The two queries of an entry's attributes that the test makes before it
// opens anything: GetFileAttributesW's, and its folder's listing
// (FindFirstFileExW), which gives the reparse tag too. Each leaves a
// failure's Windows error as the last error. A test puts others in their
// place for entries that Wine cannot make (it shows no compressed file,
// cloud placeholder or file link); nothing else changes them.
struct EntryQueries {
    // The attributes, or INVALID_FILE_ATTRIBUTES (0xFFFFFFFF) on failure.
    std::uint32_t (*attributes)(const wchar_t* path) noexcept;
    // The attributes and, for a reparse point, its tag (else 0); false on failure.
    bool (*listing)(const wchar_t* path, std::uint32_t& attributes, std::uint32_t& tag) noexcept;
};
extern EntryQueries entry_queries;
