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

// Sleeps, on the monotonic clock, for pause_after_attempt(attempt).
void wait_between_attempts(std::chrono::steady_clock::duration attempt);
