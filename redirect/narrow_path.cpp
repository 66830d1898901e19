#include "redirect/narrow_path.h"

#include <windows.h>

#include <climits>
#include <cwchar>

std::string to_narrow_path(const wchar_t* game_path) {
    const std::size_t units = std::wcslen(game_path);
    if (units == 0 || units > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(units);

    // Most paths fit here, which spares the separate size query.
    char inline_buffer[512];
    int bytes = WideCharToMultiByte(CP_OEMCP, 0, game_path, length, inline_buffer,
                                    static_cast<int>(sizeof inline_buffer), nullptr, nullptr);
    if (bytes > 0) return std::string(inline_buffer, static_cast<std::size_t>(bytes));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};

    bytes = WideCharToMultiByte(CP_OEMCP, 0, game_path, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    const int written = WideCharToMultiByte(CP_OEMCP, 0, game_path, length, narrow.data(), bytes,
                                            nullptr, nullptr);
    if (written <= 0) return {};
    narrow.resize(static_cast<std::size_t>(written));
    return narrow;
}
