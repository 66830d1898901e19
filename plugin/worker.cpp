#include "plugin/worker.h"

#include <chrono>
#include <thread>

#include "plugin/hook_install.h"
#include "plugin/log_file.h"
#include "scan/signatures.h"

std::chrono::steady_clock::duration pause_after_attempt(std::chrono::steady_clock::duration attempt) {
    // A search that keeps failing must not cost the game a core: a long scan
    // (a big image read at a slow copy) is followed by a pause long enough
    // that scanning takes at most a twenty-fifth of the worker's time.
    const std::chrono::steady_clock::duration share = attempt * (attempts_share - 1);
    return share > std::chrono::seconds(1) ? share : std::chrono::seconds(1);
}

void wait_between_attempts(std::chrono::steady_clock::duration attempt) {
    sleep_on_monotonic_clock(pause_after_attempt(attempt));
}

void sleep_on_monotonic_clock(std::chrono::steady_clock::duration pause) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + pause;
    // A sleep may end early; go on sleeping until the deadline is really reached.
    for (clock::time_point now = clock::now(); now < deadline; now = clock::now()) {
        std::this_thread::sleep_for(deadline - now);
    }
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
