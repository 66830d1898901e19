/*
 * Prints whole lines under one lock and converts text between UTF-16 and UTF-8. say_mismatch also
 * sets a flag that is never cleared, so any_mismatch still reports it at the end of the run.
 */
#include "game/output.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::mutex output_mutex;
std::atomic<bool> mismatch_seen{false};

}  // namespace

void say(std::string_view line) {
    // Held over text, newline and flush, so lines from different threads do not mix.
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void say_mismatch(std::string_view line) {
    mismatch_seen = true;
    say("MISMATCH " + std::string(line));
}

bool any_mismatch() { return mismatch_seen; }

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures. With an explicit length no terminator is counted: one unit "é"
    // gives 2 bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), units);
    return out;
}

std::string path_text(const wchar_t* path) { return path == nullptr ? "(null)" : utf8(path); }
