#include <gtest/gtest.h>

#include <chrono>
#include <new>

#include "plugin/pacing.h"
#include "plugin/worker.h"

namespace {

using std::chrono::milliseconds;

// What the README promises: a second after a failed search, or 24 times the
// search when that is longer, so that searching takes at most 1/25 of the time.
TEST(Worker, TheNextAttemptComesASecondOrTwentyFourSearchesLater) {
    const struct {
        milliseconds attempt, pause;
    } cases[] = {{milliseconds(0), milliseconds(1000)},
                 {milliseconds(40), milliseconds(1000)},
                 {milliseconds(50), milliseconds(1200)},
                 {milliseconds(700), milliseconds(16800)}};
    for (const auto& c : cases) {
        EXPECT_EQ(pause_after_attempt(c.attempt), c.pause) << c.attempt.count() << " ms";
    }
}

bool attempt_that_throws() { throw std::bad_alloc(); }
bool attempt_that_chooses() { return true; }
bool attempt_that_fails() { return false; }

TEST(Worker, AnAttemptThatThrowsCountsAsFailedInsteadOfEndingTheThread) {
    EXPECT_FALSE(attempt_succeeded(attempt_that_throws));
    EXPECT_FALSE(attempt_succeeded(attempt_that_fails));
    EXPECT_TRUE(attempt_succeeded(attempt_that_chooses));
}

}  // namespace
