#include "redirect/loose_file.h"

#include <windows.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <memory>
#include <new>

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

}  // namespace

LooseFilePresence loose_file_presence(const wchar_t* path) noexcept {
    if (path[0] == L'\0') return LooseFilePresence::absent;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return presence_after_failure(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return LooseFilePresence::present;

    // The attributes are the link's own; opening it with no access rights
    // follows it to its target (backup semantics let a directory be opened).
    const HANDLE target = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return presence_after_failure(GetLastError());
    CloseHandle(target);
    return LooseFilePresence::present;
}

unsigned file_system_code_page() noexcept {
    if (___lc_codepage_func() == CP_UTF8) return CP_UTF8;
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

LooseFilePresence loose_file_presence(std::string_view narrow_path) noexcept {
    if (narrow_path.empty()) return LooseFilePresence::absent;
    // A zero byte would cut the decoded name short and test another entry.
    if (std::memchr(narrow_path.data(), 0, narrow_path.size()) != nullptr) return LooseFilePresence::error;
    if (narrow_path.size() > static_cast<std::size_t>(INT_MAX) - 1) return LooseFilePresence::error;

    // Most paths fit here, so the common case allocates nothing.
    wchar_t inline_buffer[512];
    const int inline_room = static_cast<int>(sizeof inline_buffer / sizeof inline_buffer[0]) - 1;

    // Every code page the file APIs use holds ASCII as it is: a plain ASCII
    // path, by far the most common, needs no conversion call.
    if (narrow_path.size() <= static_cast<std::size_t>(inline_room)) {
        std::size_t ascii = 0;
        while (ascii < narrow_path.size() && static_cast<unsigned char>(narrow_path[ascii]) < 0x80) {
            inline_buffer[ascii] = static_cast<wchar_t>(narrow_path[ascii]);
            ++ascii;
        }
        if (ascii == narrow_path.size()) {
            inline_buffer[ascii] = L'\0';
            return loose_file_presence(inline_buffer);
        }
    }

    const UINT code_page = file_system_code_page();
    const int length = static_cast<int>(narrow_path.size());
    int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, narrow_path.data(), length,
                                    inline_buffer, inline_room);
    if (units > 0) {
        inline_buffer[units] = L'\0';
        return loose_file_presence(inline_buffer);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LooseFilePresence::error;

    units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, narrow_path.data(), length, nullptr, 0);
    if (units <= 0) return LooseFilePresence::error;
    const std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<std::size_t>(units) + 1]);
    if (!wide) return LooseFilePresence::error;
    units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, narrow_path.data(), length, wide.get(), units);
    if (units <= 0) return LooseFilePresence::error;
    wide[static_cast<std::size_t>(units)] = L'\0';
    return loose_file_presence(wide.get());
}

bool loose_file_exists(const wchar_t* path) noexcept {
    return loose_file_presence(path) == LooseFilePresence::present;
}

bool loose_file_exists(std::string_view narrow_path) noexcept {
    return loose_file_presence(narrow_path) == LooseFilePresence::present;
}
