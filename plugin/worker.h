#pragma once
// The plugin's one thread of its own: opens the log, detects the game
// functions until a load method is chosen, installs the hooks.
#include <chrono>

// Body of the worker thread; runs once per process.
void worker_main();

// Detection attempts until one chooses a load method: the first at once,
// each later one after wait_between_attempts.
void run_detection_loop();

// The attempt's result; false when it throws.
bool attempt_succeeded(bool (*attempt)()) noexcept;

// Scanning takes at most one part in this many of the time while no method
// is found.
inline constexpr int attempts_share = 25;

// The pause after a failed attempt that took attempt: one second, or
// attempts_share - 1 times the attempt when that is longer.
std::chrono::steady_clock::duration pause_after_attempt(std::chrono::steady_clock::duration attempt);

// Sleeps, on the monotonic clock, for pause_after_attempt(attempt).
void wait_between_attempts(std::chrono::steady_clock::duration attempt);

// Sleeps until the monotonic clock has gone on by pause, sleeping again
// whenever the thread wakes early.
void sleep_on_monotonic_clock(std::chrono::steady_clock::duration pause);
