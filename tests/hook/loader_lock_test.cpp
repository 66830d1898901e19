// Applying hooks while the loader lock is held, from the DllMain of
// loader_lock_hooks.dll. Every wait here has a limit: a hang fails the test
// and ends the process instead of holding the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hook/hook_api.h"

namespace {

constexpr DWORD limit_ms = 20000;

HMODULE dll = nullptr;
DWORD WINAPI load(void*) {
    dll = LoadLibraryW(L"loader_lock_hooks.dll");
    return 0;
}
DWORD WINAPI nothing(void*) { return 0; }

// Runs body on a thread of its own; a hang past the limit fails the test and
// ends the process (a thread stuck under the loader lock would keep it from
// exiting).
void within_limit(LPTHREAD_START_ROUTINE body, const char* what) {
    HANDLE t = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    if (WaitForSingleObject(t, limit_ms) != WAIT_OBJECT_0) {
        ADD_FAILURE() << what << " did not end within " << limit_ms << " ms";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(t);
}

template <typename T>
T exported(const char* name) {
    FARPROC p = GetProcAddress(dll, name);
    T t = nullptr;
    if (p != nullptr) std::memcpy(&t, &p, sizeof t);
    return t;
}

TEST(LoaderLock, AppliesUnderTheLoaderLockEndWithAStatusAndWorkOnceTheWatchdogRuns) {
    within_limit(load, "loading the DLL that hooks from DllMain");
    ASSERT_NE(dll, nullptr);
    const int* attach = reinterpret_cast<const int*>(GetProcAddress(dll, "process_attach_statuses"));
    const int* thread_attach = reinterpret_cast<const int*>(GetProcAddress(dll, "thread_attach_statuses"));
    auto* arm = reinterpret_cast<volatile LONG*>(GetProcAddress(dll, "hook_at_next_thread_attach"));
    const auto apply_now = exported<int (*)()>("apply_now");
    const auto hits_of = exported<int (*)(int)>("hits_of");
    const auto call_shape = exported<std::int64_t (*)(int, std::int64_t, std::int64_t)>("call_shape");
    ASSERT_TRUE(attach && thread_attach && arm && apply_now && hits_of && call_shape);

    // At process attach the engine was initialised under the lock: its
    // watchdog could not start, so each apply (a hook queued before each)
    // says so and writes nothing.
    EXPECT_EQ(attach[0], MH_OK);
    EXPECT_EQ(attach[1], MH_OK);
    EXPECT_EQ(attach[2], MH_UNKNOWN);
    EXPECT_EQ(attach[3], MH_OK);
    EXPECT_EQ(attach[4], MH_UNKNOWN);
    EXPECT_EQ(call_shape(0, 7, 2), 7 + 2 * 2);
    EXPECT_EQ(call_shape(1, 7, 2), 7 + 1 + 2);
    EXPECT_EQ(hits_of(0) + hits_of(1), 0);
    // Both hooks stayed queued; with the lock released the retry succeeds.
    EXPECT_EQ(apply_now(), MH_OK);
    EXPECT_EQ(call_shape(0, 7, 2), 7 + 2 * 2);
    EXPECT_EQ(call_shape(1, 7, 2), 7 + 1 + 2);
    EXPECT_EQ(hits_of(0), 1);
    EXPECT_EQ(hits_of(1), 1);

    // At a later thread's attach the watchdog runs: two applies under the
    // lock, both live.
    *arm = 1;
    within_limit(nothing, "starting a thread whose attach applies hooks");
    EXPECT_EQ(thread_attach[0], MH_OK);
    EXPECT_EQ(thread_attach[1], MH_OK);
    EXPECT_EQ(thread_attach[2], MH_OK);
    EXPECT_EQ(thread_attach[3], MH_OK);
    EXPECT_EQ(call_shape(2, 5, 6), 1000 + 6);
    EXPECT_EQ(call_shape(3, 5, 6), 1000 + 5);
    EXPECT_EQ(hits_of(2), 1);
    EXPECT_EQ(hits_of(3), 1);
}

}  // namespace
