#include "redirect/rw_spin_lock.h"

#include <windows.h>

#include <climits>

namespace {

void* make_semaphore() { return CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr); }

void wait_semaphore(void* semaphore) {
    // Only a handle that is not a semaphore fails; the lock's handle is
    // valid for its life. Try again rather than go on without the count.
    while (WaitForSingleObject(semaphore, INFINITE) != WAIT_OBJECT_0) lock_sleep(0);
}

void release_semaphore(void* semaphore, long count) { ReleaseSemaphore(semaphore, count, nullptr); }

void close_semaphore(void* semaphore) { CloseHandle(semaphore); }

void platform_sleep(unsigned long milliseconds) {
    if (milliseconds == 0) {
        SwitchToThread();
    } else {
        Sleep(milliseconds);
    }
}

// Rounds of spinning before a thread waits (about a thousand pauses, some
// tens of microseconds): long enough for holders that run to finish their
// few map operations, one after the other, short enough not to rob a holder
// that waits for a processor of much time. A wait and its wake cost a few
// microseconds on Windows, tens under Wine.
constexpr int spin_rounds = 96;

void spin(int round) {
    for (int i = 0; i < (1 << (round / 16)); ++i) YieldProcessor();
}

}  // namespace

LockWaitCalls lock_wait_calls = {&make_semaphore, &wait_semaphore, &release_semaphore, &close_semaphore};
void (*lock_sleep)(unsigned long milliseconds) = &platform_sleep;

RwSpinLock::~RwSpinLock() {
    for (std::atomic<void*>* slot : {&readers_wake_, &writers_wake_}) {
        if (void* semaphore = slot->exchange(nullptr)) lock_wait_calls.close(semaphore);
    }
}

void* RwSpinLock::semaphore(std::atomic<void*>& slot) noexcept {
    void* semaphore = slot.load(std::memory_order_acquire);
    if (semaphore != nullptr) return semaphore;
    void* made = lock_wait_calls.make();
    if (made == nullptr) return nullptr;
    if (slot.compare_exchange_strong(semaphore, made, std::memory_order_acq_rel)) return made;
    lock_wait_calls.close(made);  // another thread's came first
    return semaphore;
}

void RwSpinLock::wait_for_wake(void* semaphore) noexcept {
    lock_wait_calls.wait(semaphore);
    // Pairs with the release that signalled: what its holders wrote is seen
    // from here on.
    (void)state_.load(std::memory_order_acquire);
}

void RwSpinLock::lock_shared() noexcept {
    void* wake = nullptr;
    for (;;) {
        for (int round = 0; round <= spin_rounds; ++round) {
            std::uint64_t state = state_.load(std::memory_order_relaxed);
            while ((state & readers_kept_off) == 0) {
                if (state_.compare_exchange_weak(state, state + reader_one, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                    return;
                }
            }
            if (round < spin_rounds) spin(round);
        }
        if (wake == nullptr) wake = semaphore(readers_wake_);
        if (wake == nullptr) {
            lock_sleep(0);  // no semaphore to wait on: yield and spin again
            continue;
        }
        // Counted in while the lock is still out of reach, in the same step:
        // the release that brings it back into reach then sees this reader
        // and wakes it.
        std::uint64_t state = state_.load(std::memory_order_relaxed);
        while ((state & readers_kept_off) != 0) {
            if (state_.compare_exchange_weak(state, state + waiting_reader_one, std::memory_order_acq_rel,
                                             std::memory_order_relaxed)) {
                wait_for_wake(wake);
                break;
            }
        }
    }
}

void RwSpinLock::unlock_shared() noexcept {
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        if ((state & readers_mask) == reader_one && (state & waiting_writers_mask) != 0) {
            // The last reader out wakes a waiting writer, counted as spinning
            // again so that readers stay off until a writer has had its turn.
            if (state_.compare_exchange_weak(state, state - reader_one - waiting_writer_one + spinning_writer_one,
                                             std::memory_order_acq_rel, std::memory_order_relaxed)) {
                lock_wait_calls.release(writers_wake_.load(std::memory_order_acquire), 1);
                return;
            }
        } else if (state_.compare_exchange_weak(state, state - reader_one, std::memory_order_release,
                                                std::memory_order_relaxed)) {
            return;
        }
    }
}

void RwSpinLock::lock() noexcept {
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    while ((state & (writer | readers_mask)) == 0) {
        if (state_.compare_exchange_weak(state, state | writer, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return;
        }
    }
    // Spinning, counted in so that new readers stay off and those inside
    // drain; it ends with the lock, or with this writer counted as waiting.
    // The release that wakes a waiting writer counts it as spinning again.
    state_.fetch_add(spinning_writer_one, std::memory_order_relaxed);
    void* wake = nullptr;
    for (;;) {
        for (int round = 0; round <= spin_rounds; ++round) {
            state = state_.load(std::memory_order_relaxed);
            while ((state & (writer | readers_mask)) == 0) {
                if (state_.compare_exchange_weak(state, (state - spinning_writer_one) | writer,
                                                 std::memory_order_acquire, std::memory_order_relaxed)) {
                    return;
                }
            }
            if (round < spin_rounds) spin(round);
        }
        if (wake == nullptr) wake = semaphore(writers_wake_);
        if (wake == nullptr) {
            lock_sleep(0);  // no semaphore to wait on: yield and spin again
            continue;
        }
        // From spinning to waiting while the lock is still taken, in one
        // step, so that the release that frees it sees this writer.
        state = state_.load(std::memory_order_relaxed);
        while ((state & (writer | readers_mask)) != 0) {
            if (state_.compare_exchange_weak(state, state - spinning_writer_one + waiting_writer_one,
                                             std::memory_order_acq_rel, std::memory_order_relaxed)) {
                wait_for_wake(wake);
                break;
            }
        }
    }
}

void RwSpinLock::unlock() noexcept {
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        if ((state & waiting_writers_mask) != 0) {
            // A waiting writer is woken to take its turn, counted as spinning
            // so that readers stay off; a writer that runs meanwhile may take
            // the lock first. Waiting readers wait for a writer's release that
            // finds no writer waiting.
            if (state_.compare_exchange_weak(state, (state & ~writer) - waiting_writer_one + spinning_writer_one,
                                             std::memory_order_acq_rel, std::memory_order_relaxed)) {
                lock_wait_calls.release(writers_wake_.load(std::memory_order_acquire), 1);
                return;
            }
        } else if ((state & waiting_readers_mask) != 0) {
            // Every waiting reader is woken at once, to come in together.
            const std::uint64_t readers = (state & waiting_readers_mask) >> waiting_readers_shift;
            if (state_.compare_exchange_weak(state, state & ~(writer | waiting_readers_mask),
                                             std::memory_order_acq_rel, std::memory_order_relaxed)) {
                lock_wait_calls.release(readers_wake_.load(std::memory_order_acquire), static_cast<long>(readers));
                return;
            }
        } else if (state_.compare_exchange_weak(state, state & ~writer, std::memory_order_release,
                                                std::memory_order_relaxed)) {
            return;
        }
    }
}
