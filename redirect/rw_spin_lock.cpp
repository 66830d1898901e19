#include "redirect/rw_spin_lock.h"

#include <windows.h>

namespace {

void platform_sleep(unsigned long milliseconds) { Sleep(milliseconds); }

// One more round of waiting: a pause while the holder is likely running,
// then the processor to another ready thread, then a short sleep so that a
// holder that was preempted gets to run.
void wait_a_round(unsigned& round) noexcept {
    ++round;
    if (round < 64) {
        YieldProcessor();
    } else if (round < 128) {
        SwitchToThread();
    } else {
        lock_sleep(round < 256 ? 0 : 1);
    }
}

}  // namespace

void (*lock_sleep)(unsigned long milliseconds) = &platform_sleep;

void RwSpinLock::lock_shared() noexcept {
    unsigned round = 0;
    for (;;) {
        std::uint32_t state = state_.load(std::memory_order_relaxed);
        if ((state & (writer | writer_waiting)) == 0 &&
            state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            return;
        }
        wait_a_round(round);
    }
}

void RwSpinLock::unlock_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

void RwSpinLock::lock() noexcept {
    unsigned round = 0;
    for (;;) {
        std::uint32_t state = state_.load(std::memory_order_relaxed);
        if ((state & ~writer_waiting) == 0) {
            // Free (perhaps with writers waiting, this one among them): take it.
            if (state_.compare_exchange_weak(state, writer, std::memory_order_acquire, std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        if ((state & writer_waiting) == 0) state_.fetch_or(writer_waiting, std::memory_order_relaxed);
        wait_a_round(round);
    }
}

void RwSpinLock::unlock() noexcept {
    // Writers still waiting mark themselves again in their next round.
    state_.store(0, std::memory_order_release);
}
