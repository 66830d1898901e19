#include "game/detection.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "game/hooks.h"
#include "game/late.h"
#include "game/output.h"
#include "game/variant_info.h"

namespace {

using clock = std::chrono::steady_clock;

double seconds_since(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

// Keeps what the log held before the restore, byte for byte, beside it, and
// shows its lines.
void report_log_before_restore() {
    const std::optional<std::string> log = read_plugin_log();
    if (!log) {
        say("log before restore: unreadable");
        return;
    }
    if (std::FILE* copy = std::fopen("standin-early.log", "wb")) {
        std::fwrite(log->data(), 1, log->size(), copy);
        std::fclose(copy);
    }
    say("log before restore: " + std::to_string(log->size()) + " bytes");
    std::size_t begin = 0;
    while (begin < log->size()) {
        std::size_t end = log->find('\n', begin);
        if (end == std::string::npos) end = log->size();
        std::string line = log->substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        say("log before restore: " + line);
        begin = end + 1;
    }
}

}  // namespace

namespace {

// The log's last write before the plugin was loaded; a log from an earlier
// run is not taken for this run's until the plugin has written it.
bool old_log_seen = false;
FILETIME old_log_written{};

std::optional<FILETIME> log_written() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(L"Brambleclock.log", GetFileExInfoStandard, &data)) return std::nullopt;
    return data.ftLastWriteTime;
}

// This run's log: the plugin has written it since it was loaded.
std::optional<std::string> read_fresh_log() {
    if (old_log_seen) {
        const std::optional<FILETIME> written = log_written();
        if (!written || CompareFileTime(&*written, &old_log_written) == 0) return std::nullopt;
    }
    return read_plugin_log();
}

}  // namespace

void note_old_log() {
    const std::optional<FILETIME> written = log_written();
    old_log_seen = written.has_value();
    if (written) old_log_written = *written;
}

std::optional<std::string> read_plugin_log() {
    HANDLE file = CreateFileW(L"Brambleclock.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
}

std::string method_in_log(const std::string& log) {
    if (log.find("Found functions for MHR load method with additional MHR functions\r\n") != std::string::npos)
        return "MHR";
    if (log.find("Found function for MHR alt2 load method\r\n") != std::string::npos) return "MHR alt2";
    if (log.find("Found function for DMC5 load method\r\n") != std::string::npos) return "DMC5";
    return "";
}

std::string wait_for_detection(double timeout_seconds) {
    const clock::time_point start = clock::now();
    bool restore_pending = has_scrambled_entries;
    std::string method;
    for (;;) {
        if (restore_pending && seconds_since(start) >= restore_after_seconds) {
            report_log_before_restore();
            restore_scrambled_entries();
            restore_pending = false;
        }
        if (const std::optional<std::string> log = read_fresh_log()) {
            method = method_in_log(*log);
            if (!method.empty()) {
                say("method " + method);
                break;
            }
        }
        const std::string hooked = hooked_entry_names();
        if (hooked != "none") {
            say("method not in the log; hooks seen: " + hooked);
            break;
        }
        if (!restore_pending && seconds_since(start) >= timeout_seconds) {
            say("method none seen");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The game never runs its scrambled code.
    if (restore_pending) restore_scrambled_entries();
    // The plugin writes its method line before it hooks; all its hooks go
    // live in one step, so the first hooked entry shows that they are all on.
    if (!method.empty()) {
        const clock::time_point seen = clock::now();
        while (hooked_entry_names() == "none" && seconds_since(seen) < 30) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (hooked_entry_names() == "none") say("hooks none seen");
    }
    return method;
}
