#include "console_wait.h"

#ifdef _WIN32
#include <windows.h>
#endif

bool should_wait_before_closing(unsigned long console_processes, bool stdout_is_console, bool stdin_is_console) {
    return console_processes == 1 && stdout_is_console && stdin_is_console;
}

#ifdef _WIN32

namespace {

bool is_console(DWORD which) {
    DWORD mode = 0;
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void wait_before_closing_if_alone() {
    DWORD processes[2] = {};
    const DWORD count = GetConsoleProcessList(processes, 2);
    if (!should_wait_before_closing(count, is_console(STD_OUTPUT_HANDLE), is_console(STD_INPUT_HANDLE))) return;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const wchar_t prompt[] = L"\nPress Enter to close\n";
    DWORD written = 0;
    WriteConsoleW(out, prompt, static_cast<DWORD>(sizeof prompt / sizeof prompt[0] - 1), &written, nullptr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t line[256];
    DWORD read = 0;
    ReadConsoleW(in, line, 256, &read, nullptr);
}

#else

void wait_before_closing_if_alone() {}

#endif
