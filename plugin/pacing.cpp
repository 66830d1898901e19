#include "plugin/pacing.h"

#include <thread>

std::chrono::steady_clock::duration pause_after_attempt(std::chrono::steady_clock::duration attempt) {
    // A search that keeps failing must not cost the game a core: a long scan
    // (a big image read at a slow copy) is followed by a pause long enough
    // that scanning takes at most a twenty-fifth of the worker's time.
    const std::chrono::steady_clock::duration share = attempt * (attempts_share - 1);
    return share > std::chrono::seconds(1) ? share : std::chrono::seconds(1);
}

void sleep_on_monotonic_clock(std::chrono::steady_clock::duration pause) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + pause;
    // A sleep may end early; go on sleeping until the deadline is really reached.
    for (clock::time_point now = clock::now(); now < deadline; now = clock::now()) {
        std::this_thread::sleep_for(deadline - now);
    }
}
