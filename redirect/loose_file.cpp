#include "redirect/loose_file.h"

#include <windows.h>

#include <cwchar>

#include "redirect/narrow_path.h"

namespace {

LooseFilePresence presence_after_failure(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:    // 2
        case ERROR_PATH_NOT_FOUND:    // 3
        case ERROR_BAD_NETPATH:       // 53
        case ERROR_INVALID_NAME:      // 123
            return LooseFilePresence::absent;
        default:
            return LooseFilePresence::error;
    }
}

bool is_separator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// "\\.\" (or with slashes): the namespace of devices.
bool in_device_namespace(const wchar_t* path) {
    return is_separator(path[0]) && is_separator(path[1]) && path[2] == L'.' && is_separator(path[3]);
}

wchar_t ascii_lower(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit + 32) : unit; }

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix != L'\0'; ++text, ++prefix) {
        if (ascii_lower(*text) != *prefix) return false;
    }
    return true;
}

bool ends_a_device_name(wchar_t unit) { return unit == L'\0' || unit == L'.' || unit == L':' || unit == L' '; }

// Whether the path's last component begins like a DOS device name: con,
// prn, aux, nul, conin$ or conout$, or com or lpt and a digit, then its end,
// an extension, a colon or spaces. Only such a name can lead to a device.
bool may_name_a_device(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* unit = path; *unit != L'\0'; ++unit) {
        if (is_separator(*unit)) name = unit + 1;
    }
    for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"}) {
        if (starts_with(name, device) && ends_a_device_name(name[std::wcslen(device)])) return true;
    }
    for (const wchar_t* port : {L"com", L"lpt"}) {
        if (!starts_with(name, port)) continue;
        const wchar_t digit = name[3];
        const bool numbered = (digit >= L'0' && digit <= L'9') || digit == L'\x00B9' || digit == L'\x00B2' ||
                              digit == L'\x00B3';
        if (numbered && ends_a_device_name(name[4])) return true;
    }
    return false;
}

// Whether the path leads into the device namespace. A DOS device name (con,
// aux, nul, prn, com1, lpt1, conin$, ..., also with extensions: con.tex) in
// any folder does: the full form of the path is then "\\.\" and the name.
// That form comes from the platform's own path rules, the ones that opening
// the path follows, so a name they take for a file name is left alone. They
// are asked only for a name that may be a device's: the full form is made
// under a process-wide lock, which many game threads would contend for.
bool leads_to_a_device(const wchar_t* path) {
    if (in_device_namespace(path)) return true;
    if (!may_name_a_device(path)) return false;
    wchar_t full[16];
    const DWORD units = GetFullPathNameW(path, 16, full, nullptr);
    // A full form that does not fit is longer than any device name's.
    return units > 0 && units < 16 && in_device_namespace(full);
}

// Whether an open entry is a regular file: a file on a disk (local or on a
// share) that is not a folder. A device is of another type.
bool is_regular_file(HANDLE entry) {
    if (GetFileType(entry) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(entry, &information)) return false;
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// What a symbolic link or junction leads to. Its attributes are its own:
// opening it with no access rights follows it to its target (backup
// semantics let a folder be opened).
LooseFilePresence link_target_presence(const wchar_t* path) {
    const HANDLE target = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return presence_after_failure(GetLastError());
    const bool regular_file = is_regular_file(target);
    CloseHandle(target);
    return regular_file ? LooseFilePresence::present : LooseFilePresence::not_a_file;
}

}  // namespace

LooseFilePresence loose_file_presence(const wchar_t* path) noexcept {
    if (path[0] == L'\0') return LooseFilePresence::absent;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return presence_after_failure(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return link_target_presence(path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return LooseFilePresence::not_a_file;
    // A device name in an existing folder gets the attributes of a plain
    // file (under Wine: FILE_ATTRIBUTE_ARCHIVE), so only its path tells.
    // A regular file is never opened here: a handle of ours, however short,
    // would hold up its deletion by someone else.
    if (leads_to_a_device(path)) return LooseFilePresence::not_a_file;
    return LooseFilePresence::present;
}

LooseFilePresence loose_file_presence(std::string_view narrow_path) noexcept {
    WidePathBuffer wide;
    if (!wide.decode(narrow_path)) return LooseFilePresence::error;
    return loose_file_presence(wide.c_str());
}

bool loose_file_exists(const wchar_t* path) noexcept {
    return loose_file_presence(path) == LooseFilePresence::present;
}

bool loose_file_exists(std::string_view narrow_path) noexcept {
    return loose_file_presence(narrow_path) == LooseFilePresence::present;
}
