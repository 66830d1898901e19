// Hook installation with our own engine on real code, while one thread of
// the process refuses to be suspended, as a thread that a driver protects on
// Windows does: the log names the call and the thread, the tries come ever
// further apart, and the hooks go live once the thread can be held.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
#include "hook/system_calls.h"
#endif
#include "plugin/hook_install.h"
#include "plugin/log_file.h"
#include "plugin/log_text.h"
#include "scan/signatures.h"

namespace {

#if !defined(BRAMBLECLOCK_SYSTEM_MINHOOK)

DWORD protected_thread = 0;

DWORD WINAPI refusing_suspend_thread(HANDLE h) {
    if (GetThreadId(h) == protected_thread) {
        SetLastError(ERROR_ACCESS_DENIED);
        return static_cast<DWORD>(-1);
    }
    return SuspendThread(h);
}

// The pauses asked for; the thread can be held from the third on.
std::vector<std::chrono::steady_clock::duration> pauses;
void pause_then_maybe_lift(std::chrono::steady_clock::duration pause) {
    pauses.push_back(pause);
    if (pauses.size() == 3) system_calls::reset();
    if (pauses.size() > 10) throw 0;  // the hooks never went live: end the run
}

DWORD WINAPI idle(void* stop) {
    WaitForSingleObject(static_cast<HANDLE>(stop), 30000);
    return 0;
}

#endif

TEST(HookInstallWithOurEngine, AThreadThatCannotBeSuspendedIsNamedAndTheTriesBackOffUntilItCanBe) {
#if defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
    GTEST_SKIP() << "only our engine says why an apply failed";
#else
    // Three functions to hook: push rbx; lea rax, [rcx+rdx]; pop rbx; ret.
    auto* code = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(code, nullptr);
    const std::uint8_t body[] = {0x53, 0x48, 0x8D, 0x04, 0x11, 0x5B, 0xC3};
    std::memset(code, 0xCC, 4096);
    for (int i = 0; i < 3; ++i) std::memcpy(code + 16 * i, body, sizeof body);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(code, 4096, PAGE_EXECUTE_READ, &old));
    std::uint8_t before[48];
    std::memcpy(before, code, sizeof before);

    load_method = LoadMethod::Mhr;
    mhr_extras_found = true;
    game_functions = GameFunctions{};
    game_functions.loadFile = reinterpret_cast<std::uint64_t>(code);
    game_functions.CheckFileInPak = reinterpret_cast<std::uint64_t>(code + 16);
    game_functions.reqPlayer = reinterpret_cast<std::uint64_t>(code + 32);
    log_file = std::fopen("hook_install_engine.log", "w+b");
    ASSERT_NE(log_file, nullptr);

    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, idle, stop, 0, &protected_thread);
    ASSERT_NE(t, nullptr);
    system_calls::suspend_thread = refusing_suspend_thread;

    install_hooks(minhook_calls, pause_then_maybe_lift);
    system_calls::reset();

    const std::string refused = "SuspendThread failed for thread " + std::to_string(protected_thread) + ": error 5";
    EXPECT_EQ(read_log(), "Could not apply hooks: MH_UNKNOWN (" + refused +
                              ")\r\nHooks live at try 4: loadFile, CheckFileInPak, reqPlayer\r\n");
    using std::chrono::seconds;
    EXPECT_EQ(pauses, (std::vector<std::chrono::steady_clock::duration>{seconds(1), seconds(2), seconds(4)}));
    EXPECT_NE(std::memcmp(before, code, sizeof before), 0) << "the hooks were not written";
    MEMORY_BASIC_INFORMATION mbi = {};
    VirtualQuery(code, &mbi, sizeof mbi);
    EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));

    SetEvent(stop);
    WaitForSingleObject(t, 30000);
    CloseHandle(t);
    CloseHandle(stop);
    std::fclose(log_file);
    log_file = nullptr;
#endif
}

}  // namespace
