#include "redirect/loose_file.h"

#include <windows.h>

#include <cwchar>

#include "redirect/entry_kind.h"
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

// What an entry that was opened is: only a regular file with its data on
// this disk (a file on a local disk or a share, not a folder, nor a device,
// which is of another type) is present.
LooseFilePresence opened_entry_presence(HANDLE entry) {
    if (GetFileType(entry) != FILE_TYPE_DISK) return LooseFilePresence::not_a_file;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(entry, &information)) return LooseFilePresence::not_a_file;
    // Opening followed every link, so a reparse point still there keeps the
    // data in a way of its own (compressed, a cloud file): only the other
    // attributes decide.
    switch (entry_kind(information.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT}, 0)) {
        case EntryKind::file: return LooseFilePresence::present;
        case EntryKind::not_on_disk: return LooseFilePresence::not_on_disk;
        case EntryKind::folder:
        case EntryKind::link: break;
    }
    return LooseFilePresence::not_a_file;
}

// What a symbolic link leads to. Its attributes are its own: opening it
// with no access rights follows it to its target (backup semantics let a
// folder be opened) and reads none of the target's data.
LooseFilePresence link_target_presence(const wchar_t* path) {
    const HANDLE target = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return presence_after_failure(GetLastError());
    const LooseFilePresence presence = opened_entry_presence(target);
    CloseHandle(target);
    return presence;
}

std::uint32_t file_attributes(const wchar_t* path) noexcept { return GetFileAttributesW(path); }

// The attributes and reparse tag of the entry at path, from its folder's
// listing: one query that opens the folder, not the entry (a cloud file
// opened could start its download). GetFileAttributesW has already refused
// a name with wildcards (error 123), so the listing matches the name alone.
bool listed_attributes_and_tag(const wchar_t* path, std::uint32_t& attributes, std::uint32_t& tag) noexcept {
    WIN32_FIND_DATAW entry;
    const HANDLE listing = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return false;
    FindClose(listing);
    attributes = entry.dwFileAttributes;
    // The listing gives the tag in dwReserved0, for a reparse point only.
    tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry.dwReserved0 : 0;
    return true;
}

}  // namespace

EntryQueries entry_queries = {file_attributes, listed_attributes_and_tag};

// One query for an entry that is no reparse point (every plain file, folder
// and absent name): its attributes. A reparse point that they do not decide
// adds the listing of its folder for its tag; only a link is then opened.
LooseFilePresence loose_file_presence(const wchar_t* path) noexcept {
    if (path[0] == L'\0') return LooseFilePresence::absent;
    std::uint32_t attributes = entry_queries.attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return presence_after_failure(GetLastError());
    std::uint32_t tag = 0;
    if (entry_kind_needs_tag(attributes) && !entry_queries.listing(path, attributes, tag)) {
        return presence_after_failure(GetLastError());
    }
    switch (entry_kind(attributes, tag)) {
        case EntryKind::link: return link_target_presence(path);
        case EntryKind::folder: return LooseFilePresence::not_a_file;
        case EntryKind::not_on_disk: return LooseFilePresence::not_on_disk;
        case EntryKind::file: break;
    }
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
