#pragma once
// A reader-writer lock of one atomic word and two semaphores, for locks that
// game threads take inside the replacement functions. Every wait ends when
// the holder lets go, never when a timer fires: a thread spins a little,
// then waits on a semaphore of the lock that the release signals. A sleep
// (1 ms is a 15.6 ms timer tick on Windows unless the game raised the timer's
// resolution) would turn every contended request into a frame spike.
//
// It never waits through the platform's wait-on-address queues: Wine's slim
// reader-writer locks and critical sections wait and wake through one
// process-wide table of queues, each with a spin lock (an SRW lock at every
// last release, even with nobody waiting), and a thread killed by the
// process's end while holding one leaves the ending thread spinning there
// for ever. A semaphore is a kernel object of the lock's own: its wait holds
// nothing that another thread's wait passes through.
//
// Writers go first, without a convoy: a writer that finds the lock taken
// keeps new readers off while it spins for it and while it waits for the
// readers inside to leave; the last of them wakes it. A writer's release
// wakes one waiting writer, or else every waiting reader. A woken thread
// contends again at once, and a release never hands the lock to a thread
// that is not yet running: whoever runs may take it. So no thread waits
// while the lock is free for it, but for a woken writer to run. Holders keep it for a few
// map operations only. It meets the standard's shared-mutex requirements,
// so std::lock_guard and std::shared_lock hold it.
#include <atomic>
#include <cstdint>

// The calls the lock makes once it stops spinning; a test or a bench puts
// others in their place to count them or to give them Windows' costs.
struct LockWaitCalls {
    void* (*make)();                               // a semaphore with no count, or null
    void (*wait)(void* semaphore);                 // takes one count, waiting as long as it takes
    void (*release)(void* semaphore, long count);  // adds count
    void (*close)(void* semaphore);
};
extern LockWaitCalls lock_wait_calls;

// The sleep the lock's waits make, Sleep by default (0: give the processor
// to another ready thread). Only a lock that could make no semaphore sleeps,
// and then for 0 ms, never a tick. A test or a bench puts one with Windows'
// costs in its place (a timer tick for a sleep of 1 ms or more) to count the
// sleeps.
extern void (*lock_sleep)(unsigned long milliseconds);

class RwSpinLock {
public:
    RwSpinLock() = default;
    RwSpinLock(const RwSpinLock&) = delete;
    RwSpinLock& operator=(const RwSpinLock&) = delete;
    ~RwSpinLock();

    void lock_shared() noexcept;
    void unlock_shared() noexcept;
    void lock() noexcept;
    void unlock() noexcept;

    // True while a writer holds it (for checks; it may change at once).
    bool held_exclusively() const noexcept { return (state_.load(std::memory_order_relaxed) & writer) != 0; }

private:
    // The state word: readers inside, readers waiting, writers waiting (each
    // waiting thread counted in before it waits), whether a writer holds it,
    // and writers spinning for it.
    static constexpr std::uint64_t reader_one = 1;
    static constexpr std::uint64_t readers_mask = 0xFFFFull;
    static constexpr std::uint64_t waiting_reader_one = 1ull << 16;
    static constexpr std::uint64_t waiting_readers_mask = 0xFFFFull << 16;
    static constexpr int waiting_readers_shift = 16;
    static constexpr std::uint64_t waiting_writer_one = 1ull << 32;
    static constexpr std::uint64_t waiting_writers_mask = 0xFFFFull << 32;
    static constexpr std::uint64_t writer = 1ull << 48;
    static constexpr std::uint64_t spinning_writer_one = 1ull << 49;
    static constexpr std::uint64_t spinning_writers_mask = 0x7FFFull << 49;
    static constexpr std::uint64_t readers_kept_off = writer | waiting_writers_mask | spinning_writers_mask;

    // The semaphore in slot, made at its first need; null when none can be made.
    static void* semaphore(std::atomic<void*>& slot) noexcept;
    // Waits on a semaphore until a release signals it.
    void wait_for_wake(void* semaphore) noexcept;

    std::atomic<std::uint64_t> state_{0};
    std::atomic<void*> readers_wake_{nullptr};
    std::atomic<void*> writers_wake_{nullptr};
};
