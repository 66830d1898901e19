// The registry's reader-writer lock: writers alone, readers together, a
// writer gets its turn under a steady stream of readers, and no waiting
// thread ever sleeps for it: every wait ends at a release.
#include "redirect/rw_spin_lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RwSpinLock, WritersExcludeEveryoneAndReadersShare) {
    RwSpinLock lock;
    // Two halves that writers change together and readers must always see equal.
    long first = 0, second = 0;
    std::atomic<int> readers_inside{0};
    std::atomic<int> most_readers_inside{0};
    std::atomic<bool> torn{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < 6; ++r) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                const std::shared_lock guard(lock);
                const int inside = readers_inside.fetch_add(1) + 1;
                int most = most_readers_inside.load();
                while (inside > most && !most_readers_inside.compare_exchange_weak(most, inside)) {
                }
                if (first != second) torn = true;
                readers_inside.fetch_sub(1);
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                const std::lock_guard guard(lock);
                if (readers_inside.load() != 0) torn = true;
                ++first;
                ++second;
            }
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(first, 60000);
    EXPECT_EQ(second, 60000);
    EXPECT_GT(most_readers_inside.load(), 1);  // readers did share it
}

}  // namespace

namespace {

// The lock's waits as Windows prices them: a sleep of 1 ms or more costs a
// timer tick (15.6 ms; 16 here), and is counted. Every semaphore wait is
// counted too, to show that the slow path ran.
std::atomic<long> tick_sleeps{0};
std::atomic<long> yields{0};
std::atomic<long> semaphore_waits{0};

void tick_sleep(unsigned long milliseconds) {
    if (milliseconds == 0) {
        ++yields;
        SwitchToThread();
        return;
    }
    ++tick_sleeps;
    Sleep(16);
}

LockWaitCalls platform_calls;

void counted_wait(void* semaphore) {
    ++semaphore_waits;
    platform_calls.wait(semaphore);
}

void* no_semaphore() { return nullptr; }

// Puts the counting calls in place for a test, and the platform's back after.
class LockWaits : public testing::Test {
protected:
    void SetUp() override {
        platform_calls = lock_wait_calls;
        saved_sleep_ = lock_sleep;
        lock_wait_calls.wait = &counted_wait;
        lock_sleep = &tick_sleep;
        tick_sleeps = 0;
        yields = 0;
        semaphore_waits = 0;
    }
    void TearDown() override {
        lock_wait_calls = platform_calls;
        lock_sleep = saved_sleep_;
    }

private:
    void (*saved_sleep_)(unsigned long) = nullptr;
};

// Waits, yielding, until a thread has gone into its semaphore wait.
void until_waits_reach(long count) {
    while (semaphore_waits.load() < count) SwitchToThread();
}

struct ConvoyCase {
    const char* name;
    bool semaphores;  // false: the system makes none, and the lock yields instead
};

class LockConvoy : public LockWaits, public testing::WithParamInterface<ConvoyCase> {};

// Readers and writers whose holders now and then lose a whole tick inside
// the lock, as a holder does that Windows preempts on a busy machine: every
// other thread then has to wait. None of them may sleep for it, and
// everyone finishes.
TEST_P(LockConvoy, holders_that_lose_a_tick_make_the_others_wait_without_any_sleep_and_everyone_finishes) {
    if (!GetParam().semaphores) lock_wait_calls.make = &no_semaphore;
    RwSpinLock lock;
    long first = 0, second = 0;
    std::atomic<int> readers_inside{0}, most_readers_inside{0};
    std::atomic<bool> torn{false};
    constexpr int readers = 6, writers = 2, holds = 300, slow_every = 40;
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            for (int n = 0; n < holds; ++n) {
                const std::shared_lock guard(lock);
                const int inside = readers_inside.fetch_add(1) + 1;
                int most = most_readers_inside.load();
                while (inside > most && !most_readers_inside.compare_exchange_weak(most, inside)) {
                }
                if (first != second) torn = true;
                if ((n + r) % slow_every == 0) Sleep(16);
                readers_inside.fetch_sub(1);
            }
        });
    }
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int n = 0; n < holds; ++n) {
                const std::lock_guard guard(lock);
                if (readers_inside.load() != 0) torn = true;
                ++first;
                if ((n + w) % slow_every == 0) Sleep(16);
                ++second;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(first, writers * holds);
    EXPECT_EQ(second, writers * holds);
    EXPECT_GT(most_readers_inside.load(), 1);
    EXPECT_EQ(tick_sleeps.load(), 0);
    if (GetParam().semaphores) {
        EXPECT_GT(semaphore_waits.load(), 0);  // the waits did go to the semaphores
        EXPECT_EQ(yields.load(), 0);
    } else {
        EXPECT_EQ(semaphore_waits.load(), 0);
        EXPECT_GT(yields.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lock, LockConvoy,
                         testing::Values(ConvoyCase{"with_semaphores", true}, ConvoyCase{"with_no_semaphore", false}),
                         [](const testing::TestParamInfo<ConvoyCase>& param) { return std::string(param.param.name); });

// A reader holds the lock; a writer and then a second reader come and wait.
// The reader's release wakes the writer, whose release wakes the second
// reader: the writer went first, and neither slept.
TEST_F(LockWaits, a_waiting_writer_gets_the_lock_from_the_last_reader_and_passes_it_to_the_reader_that_came_after) {
    RwSpinLock lock;
    std::atomic<int> order{0};
    int writer_turn = 0, reader_turn = 0;
    lock.lock_shared();
    std::thread writer([&] {
        const std::lock_guard guard(lock);
        writer_turn = ++order;
    });
    until_waits_reach(1);
    std::thread reader([&] {
        const std::shared_lock guard(lock);
        reader_turn = ++order;
    });
    until_waits_reach(2);
    EXPECT_EQ(order.load(), 0);
    lock.unlock_shared();
    writer.join();
    reader.join();
    EXPECT_EQ(writer_turn, 1);
    EXPECT_EQ(reader_turn, 2);
    EXPECT_EQ(tick_sleeps.load(), 0);
}

// A writer that releases with readers and another writer waiting wakes the
// writer first; that one's release then lets every waiting reader in at once.
TEST_F(LockWaits, a_writers_release_wakes_the_waiting_writer_and_the_next_release_every_waiting_reader) {
    RwSpinLock lock;
    lock.lock();
    constexpr int readers = 4;
    std::atomic<int> readers_inside{0}, readers_done{0};
    std::atomic<bool> all_were_inside{false};
    int writer_saw_done = -1;
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            const std::shared_lock guard(lock);
            // Each stays until all are in: only a release that let them in
            // together gets past this.
            if (readers_inside.fetch_add(1) + 1 == readers) all_were_inside = true;
            while (!all_were_inside.load()) SwitchToThread();
            readers_done.fetch_add(1);
        });
    }
    until_waits_reach(readers);
    threads.emplace_back([&] {
        const std::lock_guard guard(lock);
        writer_saw_done = readers_done.load();
    });
    until_waits_reach(readers + 1);
    lock.unlock();
    for (auto& t : threads) t.join();
    EXPECT_EQ(writer_saw_done, 0);
    EXPECT_TRUE(all_were_inside.load());
    EXPECT_EQ(readers_done.load(), readers);
    EXPECT_EQ(tick_sleeps.load(), 0);
}

}  // namespace
