#pragma once
// Holding every other thread of the process still while code is patched, and
// moving the threads that stand inside patched bytes to the trampolines.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace freezer {

// One thread held by freeze().
struct Thread {
    DWORD id = 0;
    HANDLE handle = nullptr;   // null for a thread seen after it had ended
    std::uint64_t rip = 0;     // where it stands
};

// The threads of one freeze. The table is sized before any thread stops, so
// that nothing allocates while a held thread might own the heap's lock.
struct Frozen {
    std::vector<Thread> threads;
    std::size_t count = 0;
    bool overflow = false;
};

enum class Result : std::uint8_t {
    held,             // every other thread stands still
    table_too_small,  // grow frozen.threads and call again
    not_answering,    // a thread did not stop in time; call again a moment later
    cannot_hold,      // a live thread could not be held or located, or the thread list could not be walked
    no_watchdog,      // the watchdog thread is not running (it cannot start while the loader lock is held)
};

// Starts the watchdog thread that guards every freeze, and waits a short
// while for it to run. Returns false when it could not be created. Called
// once before the first freeze, on a thread that may start threads; a
// watchdog that has ended is replaced by the next freeze.
bool start();

// Suspends every other thread of the process (but the freezer's own
// watchdog), enumerating again until a pass finds no thread it has not seen,
// and records where each one stands. Only threads that have ended are passed
// over; any live thread that cannot be suspended or whose position cannot
// be read makes the freeze fail. Allocates nothing once a thread is held.
// Never waits on another thread without a limit. Unless it returns held,
// every thread runs again.
Result freeze(Frozen& frozen);

// A patched range [begin, end) and, for each offset in it that starts a moved
// instruction, the matching address in the trampoline (0 elsewhere).
struct Move {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    const std::uint64_t* to = nullptr;  // end - begin entries
};

// Moves every held thread whose instruction pointer lies in one of the ranges
// past its first byte to the matching place in the trampoline; the code
// there does the same, so this may run before the patch is written. Returns
// false when such a thread stands where no moved instruction starts, or its
// context could not be set; threads moved until then stay moved.
bool move_threads(Frozen& frozen, const Move* moves, std::size_t count);

// Resumes and releases every held thread.
void thaw(Frozen& frozen);

// The thread id of the watchdog, 0 when there is none; for tests.
DWORD watchdog_thread_id();

// How threads are enumerated: "NtGetNextThread" or "Toolhelp snapshot".
const char* enumeration_method();

}  // namespace freezer
