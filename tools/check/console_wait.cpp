#include "console_wait.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

bool should_wait_before_closing(unsigned long console_processes, bool stdout_is_console, bool stdin_is_console) {
    return console_processes == 1 && stdout_is_console && stdin_is_console;
}

namespace {

// A line read from a stream of bytes, its line end (LF or CR LF) removed.
bool read_byte_line(std::FILE* in, std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

#ifdef _WIN32

namespace {

bool is_console(DWORD which) {
    DWORD mode = 0;
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool started_alone() {
    DWORD processes[2] = {};
    const DWORD count = GetConsoleProcessList(processes, 2);
    return should_wait_before_closing(count, is_console(STD_OUTPUT_HANDLE), is_console(STD_INPUT_HANDLE));
}

void wait_before_closing_if_alone() {
    if (!started_alone()) return;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const wchar_t prompt[] = L"\nPress Enter to close\n";
    DWORD written = 0;
    WriteConsoleW(out, prompt, static_cast<DWORD>(sizeof prompt / sizeof prompt[0] - 1), &written, nullptr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t line[256];
    DWORD read = 0;
    ReadConsoleW(in, line, 256, &read, nullptr);
}

bool read_typed_line(std::string& line) {
    std::fflush(stdout);
    if (!is_console(STD_INPUT_HANDLE)) return read_byte_line(stdin, line);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring typed;
    // A long path comes in several reads; the line ends with its CR LF.
    for (;;) {
        wchar_t chunk[1024];
        DWORD read = 0;
        if (!ReadConsoleW(in, chunk, 1024, &read, nullptr) || read == 0) {
            if (typed.empty()) return false;
            break;
        }
        typed.append(chunk, read);
        if (typed.back() == L'\n') break;
    }
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
    const int size = WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), nullptr, 0, nullptr, nullptr);
    line.assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), line.data(), size, nullptr, nullptr);
    return true;
}

#else

bool started_alone() { return false; }

void wait_before_closing_if_alone() {}

bool read_typed_line(std::string& line) {
    std::fflush(stdout);
    return read_byte_line(stdin, line);
}

#endif
