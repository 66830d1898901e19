#pragma once
// A reader-writer lock made of one atomic word, for locks that game threads
// take inside the replacement functions. It never waits through the
// platform's wait-on-address queues: Wine's slim reader-writer locks and
// critical sections wait and wake through one process-wide table of queues,
// each with a spin lock (an SRW lock at every last release, even with nobody
// waiting), and a thread killed by the process's end while holding one
// leaves the ending thread spinning there for ever. A waiting thread spins
// a little, then yields its processor, then sleeps a moment. Holders keep it
// for a few map operations only. Writers go first: once one waits, new
// readers wait too. It meets the standard's shared-mutex requirements, so
// std::lock_guard and std::shared_lock hold it.
#include <atomic>
#include <cstdint>

// The sleep the lock's waits make, Sleep by default: a test or a bench puts
// one with Windows' costs in its place (a timer tick for a sleep of 1 ms or
// more) to count the sleeps.
extern void (*lock_sleep)(unsigned long milliseconds);

class RwSpinLock {
public:
    void lock_shared() noexcept;
    void unlock_shared() noexcept;
    void lock() noexcept;
    void unlock() noexcept;

private:
    static constexpr std::uint32_t writer = 1u << 31;          // a writer holds it
    static constexpr std::uint32_t writer_waiting = 1u << 30;  // a writer waits for the readers to leave
    std::atomic<std::uint32_t> state_{0};                      // the flags and the number of readers
};
