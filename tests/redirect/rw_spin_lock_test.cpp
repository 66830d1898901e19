// The registry's reader-writer lock: writers alone, readers together, and a
// writer gets its turn under a steady stream of readers.
#include "redirect/rw_spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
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
