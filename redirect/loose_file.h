#pragma once
// Whether a loose file is on disk at a path, asked afresh at every call.
#include <string_view>

// What the file system says of the entry at a path.
enum class LooseFilePresence {
    present,  // an entry of any kind (file, directory, ...), links followed
    absent,   // Windows errors 2, 3, 53 and 123, and the empty path
    error,    // any other failure, or a narrow path that cannot be decoded
};

// Queries the entry at a UTF-16 path (NUL-terminated, never null), tested
// unchanged: a relative path resolves against the current directory and no
// prefix is added. A symbolic link or junction counts as its target.
LooseFilePresence loose_file_presence(const wchar_t* path) noexcept;

// The same for a narrow path, decoded in the file-system code page: UTF-8
// when the C runtime's locale uses code page 65001, else the ANSI code page
// while the file APIs are in ANSI mode, else the OEM code page.
LooseFilePresence loose_file_presence(std::string_view narrow_path) noexcept;

// True only when an entry is present. Absent and error both answer false, so
// that a failed test leaves the game's own answer in force.
bool loose_file_exists(const wchar_t* path) noexcept;
bool loose_file_exists(std::string_view narrow_path) noexcept;

// The code page in which narrow paths are decoded right now.
unsigned file_system_code_page() noexcept;
