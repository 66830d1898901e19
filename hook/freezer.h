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
    cannot_hold,      // a live thread could not be held or located, or the threads could not be listed
    no_watchdog,      // the watchdog thread is not running (it cannot start while the loader lock is held)
    no_memory,        // no memory for the system's thread list
};

// The system call that kept the last freeze (or move_threads) from holding
// or moving every thread: what it was, the thread it was about and what it
// answered. call is null when no call refused (the freeze held, or failed
// for another reason).
struct Failure {
    enum class Kind : std::uint8_t {
        error,      // code is the call's error code (GetLastError)
        status,     // code is the NTSTATUS the call returned
        timed_out,  // the call did not return within code milliseconds
    };
    const char* call = nullptr;
    DWORD thread = 0;  // 0 when not about one known thread
    Kind kind = Kind::error;
    std::uint32_t code = 0;
};

Failure last_failure();

// The failure in plain words, such as "SuspendThread failed for thread 1234:
// error 5", into text (always NUL-terminated); empty when call is null.
void describe(const Failure& failure, char* text, std::size_t size);

// Starts the watchdog thread that guards every freeze, and waits a short
// while for it to run. Returns false when it could not be created. Called
// once before the first freeze, on a thread that may start threads; a
// watchdog that has ended is replaced by the next freeze.
bool start();

// Suspends every other thread of the process (but the freezer's own
// watchdog), enumerating again until a pass finds no thread it has not seen,
// and records where each one stands. Threads are walked with NtGetNextThread
// where the system has it, and every freeze ends with the system's own list
// of the process's threads, which names every thread whatever its security
// descriptor: a thread that the walk passed over or could not open is
// opened by its id from there. A thread that refuses the full rights is
// opened with only those that holding and locating it need. Only threads
// that have ended are passed over; any live thread that cannot be opened,
// suspended, or whose position cannot be read makes the freeze fail, and
// last_failure says which call refused. Allocates nothing once a thread is
// held. Never waits on another thread without a limit. Unless it returns
// held, every thread runs again.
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
// context could not be set (through its handle, nor through one opened for
// that alone; last_failure says so); threads moved until then stay moved.
bool move_threads(Frozen& frozen, const Move* moves, std::size_t count);

// Resumes and releases every held thread.
void thaw(Frozen& frozen);

// The thread id of the watchdog, 0 when there is none; for tests.
DWORD watchdog_thread_id();

// How threads are enumerated: "NtGetNextThread, then the system's thread
// list" or "the system's thread list".
const char* enumeration_method();

}  // namespace freezer
