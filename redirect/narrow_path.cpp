#include "redirect/narrow_path.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// The game path's length in units as the conversion takes it, or 0 for an
// empty path or one too long for it.
int convertible_units(const wchar_t* game_path) {
    const std::size_t units = std::wcslen(game_path);
    if (units > static_cast<std::size_t>(INT_MAX)) return 0;
    return static_cast<int>(units);
}

// Converts into a string of the exact size; empty when the conversion fails.
std::string convert_to_string(const wchar_t* game_path, int length) {
    const int bytes = WideCharToMultiByte(CP_OEMCP, 0, game_path, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    const int written = WideCharToMultiByte(CP_OEMCP, 0, game_path, length, narrow.data(), bytes, nullptr, nullptr);
    if (written <= 0) return {};
    narrow.resize(static_cast<std::size_t>(written));
    return narrow;
}

}  // namespace

std::string to_narrow_path(const wchar_t* game_path) {
    NarrowPathBuffer narrow;
    narrow.convert(game_path);
    return std::string(narrow.view());
}

void NarrowPathBuffer::convert(const wchar_t* game_path) {
    size_ = 0;
    on_heap_ = false;
    // Every code page the file APIs use holds ASCII as it is: a plain ASCII
    // path, by far the most common, needs no conversion call.
    std::size_t ascii = 0;
    while (ascii < inline_capacity && game_path[ascii] != L'\0' && game_path[ascii] < 0x80) {
        inline_[ascii] = static_cast<char>(game_path[ascii]);
        ++ascii;
    }
    if (ascii < inline_capacity && game_path[ascii] == L'\0') {
        size_ = ascii;
        return;
    }
    const int length = convertible_units(game_path);
    if (length == 0) return;
    // Most paths fit here, which spares the separate size query.
    const int bytes = WideCharToMultiByte(CP_OEMCP, 0, game_path, length, inline_,
                                          static_cast<int>(inline_capacity), nullptr, nullptr);
    if (bytes > 0) {
        size_ = static_cast<std::size_t>(bytes);
        return;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
    heap_ = convert_to_string(game_path, length);
    on_heap_ = true;
}

void NarrowPathBuffer::assign(std::string_view text) {
    if (text.size() <= inline_capacity) {
        if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
        size_ = text.size();
        on_heap_ = false;
        return;
    }
    heap_.assign(text);
    on_heap_ = true;
}

bool WidePathBuffer::decode(std::string_view narrow) noexcept {
    heap_.reset();
    inline_[0] = L'\0';
    // A zero byte would cut the text short and name another entry.
    if (!narrow.empty() && std::memchr(narrow.data(), 0, narrow.size()) != nullptr) return false;
    if (narrow.size() > static_cast<std::size_t>(INT_MAX) - 1) return false;
    const int inline_room = static_cast<int>(inline_capacity) - 1;

    // Every OEM code page holds ASCII as it is: a plain ASCII path, by far
    // the most common, needs no conversion call.
    if (narrow.size() <= static_cast<std::size_t>(inline_room)) {
        std::size_t ascii = 0;
        while (ascii < narrow.size() && static_cast<unsigned char>(narrow[ascii]) < 0x80) {
            inline_[ascii] = static_cast<wchar_t>(narrow[ascii]);
            ++ascii;
        }
        if (ascii == narrow.size()) {
            inline_[ascii] = L'\0';
            return true;
        }
    }

    const int length = static_cast<int>(narrow.size());
    int units = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, narrow.data(), length, inline_, inline_room);
    if (units > 0) {
        inline_[units] = L'\0';
        return true;
    }
    inline_[0] = L'\0';
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;

    units = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (units <= 0) return false;
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<std::size_t>(units) + 1]);
    if (!wide) return false;
    units = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, narrow.data(), length, wide.get(), units);
    if (units <= 0) return false;
    wide[static_cast<std::size_t>(units)] = L'\0';
    heap_ = std::move(wide);
    return true;
}

bool narrow_path_names(std::string_view narrow_path, const wchar_t* game_path) noexcept {
    WidePathBuffer wide;
    return wide.decode(narrow_path) && std::wcscmp(wide.c_str(), game_path) == 0;
}
