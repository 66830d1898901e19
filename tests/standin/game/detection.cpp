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
    for (;;) {
        if (restore_pending && seconds_since(start) >= restore_after_seconds) {
            report_log_before_restore();
            restore_scrambled_entries();
            restore_pending = false;
        }
        if (const std::optional<std::string> log = read_plugin_log()) {
            const std::string method = method_in_log(*log);
            if (!method.empty()) {
                say("method " + method);
                return method;
            }
        }
        const std::string hooked = hooked_entry_names();
        if (hooked != "none") {
            say("method not in the log; hooks seen: " + hooked);
            return "";
        }
        if (!restore_pending && seconds_since(start) >= timeout_seconds) {
            say("method none seen");
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
