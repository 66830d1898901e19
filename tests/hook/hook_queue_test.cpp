// MinHook's queued switching on, as the plugin uses it: a hook is created off
// with its trampoline callable at once, queuing changes nothing yet, and one
// MH_ApplyQueued switches on exactly the queued hooks. Runs against the
// library the plugin links, our engine or an installed MinHook.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hook/engine_helpers.h"
#include "hook/hook_api.h"
#include "hook/shapes.h"

namespace {

std::int64_t detour(std::int64_t a, std::int64_t b) { return -(a * 100 + b); }

struct Target {
    const char* name;
    ShapeFn fn;
    bool queued_first;  // queued before the first apply, or only before the second
    std::int64_t unhooked = 0;
    void* original = nullptr;
};

TEST(HookQueue, OneApplySwitchesOnExactlyTheQueuedHooksAndTrampolinesWorkThroughout) {
    hook_test::initialize();
    std::vector<Target> targets = {
        {"plain_prologue", plain_prologue, true},
        {"rip_lea", rip_lea, true},
        {"rip_mov", rip_mov, true},
        {"rip_cmp", rip_cmp, false},
    };
    const std::int64_t hooked = detour(7, 2);
    for (Target& t : targets) {
        t.unhooked = t.fn(7, 2);
        ASSERT_NE(t.unhooked, hooked) << t.name;
    }

    // Each check: the target's answer now, and its trampoline's, which is
    // always the function's own.
    const auto expect_answers = [&](const char* when, bool first_live, bool second_live) {
        for (const Target& t : targets) {
            const bool live = t.queued_first ? first_live : second_live;
            EXPECT_EQ(t.fn(7, 2), live ? hooked : t.unhooked) << t.name << ", " << when;
            EXPECT_EQ(reinterpret_cast<ShapeFn>(t.original)(7, 2), t.unhooked) << t.name << "'s trampoline, " << when;
        }
    };

    for (Target& t : targets) {
        ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(t.fn), reinterpret_cast<void*>(&detour), &t.original), MH_OK)
            << t.name << ": " << hook_test::why();
        ASSERT_NE(t.original, nullptr) << t.name;
    }
    expect_answers("created", false, false);

    for (const Target& t : targets) {
        if (t.queued_first) {
            ASSERT_EQ(MH_QueueEnableHook(reinterpret_cast<void*>(t.fn)), MH_OK) << t.name;
        }
    }
    expect_answers("queued", false, false);

    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << hook_test::why();
    expect_answers("after the first apply", true, false);

    for (const Target& t : targets) {
        if (!t.queued_first) {
            ASSERT_EQ(MH_QueueEnableHook(reinterpret_cast<void*>(t.fn)), MH_OK) << t.name;
        }
    }
    expect_answers("the last one queued", true, false);

    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << hook_test::why();
    expect_answers("after the second apply", true, true);
}

}  // namespace
