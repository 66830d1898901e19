#pragma once
// The command line of a program that a test starts, and where the build's
// programs are.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The build tree the test runs from (BRAMBLECLOCK_BIN, set by CTest).
inline std::filesystem::path test_build_root() {
    const char* bin = std::getenv("BRAMBLECLOCK_BIN");
    return std::filesystem::path(bin ? bin : ".");
}

// UTF-8 to UTF-16.
inline std::wstring wide_from_utf8(const std::string& text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
    return out;
}

// One argument in quotes, as the C runtime splits a command line: a quote
// is escaped, and so are the backslashes before a quote or the closing one.
inline std::wstring quoted_argument(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// exe and its arguments (UTF-8), each quoted.
inline std::wstring command_line(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    std::wstring command = quoted_argument(exe.wstring());
    for (const std::string& arg : args) command += L" " + quoted_argument(wide_from_utf8(arg));
    return command;
}
