#include "plugin/worker.h"

#include <chrono>

#include "plugin/hook_install.h"
#include "plugin/log_file.h"
#include "plugin/pacing.h"
#include "scan/signatures.h"

void wait_between_attempts(std::chrono::steady_clock::duration attempt) {
    sleep_on_monotonic_clock(pause_after_attempt(attempt));
}

bool attempt_succeeded(bool (*attempt)()) noexcept {
    // An exception leaving the worker's thread would end the game: an attempt
    // that throws (memory exhausted while scanning) is a failed attempt, and
    // the next one comes after the usual pause.
    try {
        return attempt();
    } catch (...) {
        return false;
    }
}

void run_detection_loop() {
    using clock = std::chrono::steady_clock;
    for (;;) {
        const clock::time_point start = clock::now();
        if (attempt_succeeded(scan_signatures)) return;
        wait_between_attempts(clock::now() - start);
    }
}

void worker_main() {
    open_log_file();
    run_detection_loop();
    install_hooks();
}
