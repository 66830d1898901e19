#pragma once
// The pace of the worker's retries, shared by the detection loop and the
// hook installation's later tries: a pause after each try, slept on the
// monotonic clock.
#include <chrono>

// Trying takes at most one part in this many of the time while it keeps failing.
inline constexpr int attempts_share = 25;

// The pause after a failed try that took attempt: one second, or
// attempts_share - 1 times the try when that is longer.
std::chrono::steady_clock::duration pause_after_attempt(std::chrono::steady_clock::duration attempt);

// Sleeps until the monotonic clock has gone on by pause, sleeping again
// whenever the thread wakes early.
void sleep_on_monotonic_clock(std::chrono::steady_clock::duration pause);
