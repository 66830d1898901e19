// MinHook's statuses, in the order a process meets them: before and after
// initialisation, for targets known and unknown, executable and not. Its own
// executable, because "not initialised" is only seen before MH_Initialize.
// Runs against the library the plugin links, our engine or an installed MinHook.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hook/engine_helpers.h"
#include "hook/hook_api.h"
#include "hook/shapes.h"

namespace {

std::int64_t detour(std::int64_t a, std::int64_t b) { return a - b; }
std::int64_t data_not_code[4] = {};

void* fn(ShapeFn f) { return reinterpret_cast<void*>(f); }

TEST(HookStatus, EachCallAnswersWithMinHooksStatusForTheEngineState) {
    void* original = nullptr;
    struct Step {
        const char* what;
        std::function<MH_STATUS()> call;
        MH_STATUS expected;
    };
    const std::vector<Step> steps = {
        {"create before initialising", [&] { return MH_CreateHook(fn(plain_prologue), fn(detour), &original); },
         MH_ERROR_NOT_INITIALIZED},
        {"queue before initialising", [] { return MH_QueueEnableHook(fn(plain_prologue)); }, MH_ERROR_NOT_INITIALIZED},
        {"apply before initialising", [] { return MH_ApplyQueued(); }, MH_ERROR_NOT_INITIALIZED},
        {"initialise", [] { return MH_Initialize(); }, MH_OK},
        {"initialise twice", [] { return MH_Initialize(); }, MH_ERROR_ALREADY_INITIALIZED},
        {"apply with nothing queued", [] { return MH_ApplyQueued(); }, MH_OK},
        {"queue a target never created", [] { return MH_QueueEnableHook(fn(rip_mov)); }, MH_ERROR_NOT_CREATED},
        {"create on data", [&] { return MH_CreateHook(data_not_code, fn(detour), &original); }, MH_ERROR_NOT_EXECUTABLE},
        {"create with a data detour", [&] { return MH_CreateHook(fn(plain_prologue), data_not_code, &original); },
         MH_ERROR_NOT_EXECUTABLE},
        {"create on null", [&] { return MH_CreateHook(nullptr, fn(detour), &original); }, MH_ERROR_NOT_EXECUTABLE},
        {"create on a function too short", [&] { return MH_CreateHook(fn(single_ret), fn(detour), &original); },
         MH_ERROR_UNSUPPORTED_FUNCTION},
        {"create", [&] { return MH_CreateHook(fn(plain_prologue), fn(detour), &original); }, MH_OK},
        {"create twice", [&] { return MH_CreateHook(fn(plain_prologue), fn(detour), &original); },
         MH_ERROR_ALREADY_CREATED},
        {"queue", [] { return MH_QueueEnableHook(fn(plain_prologue)); }, MH_OK},
        {"apply", [] { return MH_ApplyQueued(); }, MH_OK},
        {"apply again with nothing queued", [] { return MH_ApplyQueued(); }, MH_OK},
        {"queue a live hook", [] { return MH_QueueEnableHook(fn(plain_prologue)); }, MH_OK},
        {"apply a live hook again", [] { return MH_ApplyQueued(); }, MH_OK},
    };
    for (const Step& s : steps) {
        const MH_STATUS st = s.call();
        EXPECT_EQ(st, s.expected) << s.what << ": " << MH_StatusToString(st) << " (" << hook_test::why() << ")";
    }
    // The hook works, and applying it twice did not patch it over.
    EXPECT_EQ(plain_prologue(7, 2), 5);
    EXPECT_EQ(reinterpret_cast<ShapeFn>(original)(7, 2), 7 + 2 * 2);
}

TEST(HookStatus, ThreadsCreatingOneHookAtOnceGetExactlyOneSuccess) {
    const MH_STATUS init = MH_Initialize();
    ASSERT_TRUE(init == MH_OK || init == MH_ERROR_ALREADY_INITIALIZED);
    constexpr int thread_count = 8;
    std::atomic<int> ready{0};
    std::atomic<int> ok{0};
    std::atomic<int> already{0};
    std::vector<void*> originals(thread_count, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < thread_count) std::this_thread::yield();
            const MH_STATUS st = MH_CreateHook(fn(rip_lea), fn(detour), &originals[t]);
            if (st == MH_OK) ok.fetch_add(1);
            if (st == MH_ERROR_ALREADY_CREATED) already.fetch_add(1);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(already.load(), thread_count - 1);
}

TEST(HookStatus, EveryStatusHasItsOwnName) {
    const std::vector<std::pair<MH_STATUS, std::string>> names = {
        {MH_UNKNOWN, "MH_UNKNOWN"},
        {MH_OK, "MH_OK"},
        {MH_ERROR_ALREADY_INITIALIZED, "MH_ERROR_ALREADY_INITIALIZED"},
        {MH_ERROR_NOT_INITIALIZED, "MH_ERROR_NOT_INITIALIZED"},
        {MH_ERROR_ALREADY_CREATED, "MH_ERROR_ALREADY_CREATED"},
        {MH_ERROR_NOT_CREATED, "MH_ERROR_NOT_CREATED"},
        {MH_ERROR_ENABLED, "MH_ERROR_ENABLED"},
        {MH_ERROR_DISABLED, "MH_ERROR_DISABLED"},
        {MH_ERROR_NOT_EXECUTABLE, "MH_ERROR_NOT_EXECUTABLE"},
        {MH_ERROR_UNSUPPORTED_FUNCTION, "MH_ERROR_UNSUPPORTED_FUNCTION"},
        {MH_ERROR_MEMORY_ALLOC, "MH_ERROR_MEMORY_ALLOC"},
        {MH_ERROR_MEMORY_PROTECT, "MH_ERROR_MEMORY_PROTECT"},
        {MH_ERROR_MODULE_NOT_FOUND, "MH_ERROR_MODULE_NOT_FOUND"},
        {MH_ERROR_FUNCTION_NOT_FOUND, "MH_ERROR_FUNCTION_NOT_FOUND"},
    };
    int number = -1;
    for (const auto& [status, name] : names) {
        EXPECT_EQ(static_cast<int>(status), number++) << name;
        EXPECT_EQ(MH_StatusToString(status), name);
    }
}

}  // namespace
