// The engine where Windows refuses what Wine never does. A thread's security
// descriptor may keep it from being opened with some rights or with any, and
// a driver may hand out its handles without the rights asked for, so that
// suspending it or reading or setting where it stands fails. The refusals
// come through the engine's system calls, for one thread of the test's, on
// emitted code that is hooked for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "hook/engine.h"
#include "hook/engine_helpers.h"
#include "hook/freezer.h"
#include "hook/hook_api.h"
#include "hook/system_calls.h"

namespace {

using Fn = std::int64_t (*)(std::int64_t, std::int64_t);

// What the chosen thread refuses.
struct Refusals {
    DWORD thread = 0;
    // Rights whose request makes opening it fail (OpenThread, NtGetNextThread).
    ACCESS_MASK open_denied = 0;
    // NtGetNextThread passes over it instead of failing.
    bool walk_passes_over = false;
    // Rights its handles come without, whatever was asked for.
    ACCESS_MASK stripped = 0;
};
Refusals refusals;

// The rights of each handle of the chosen thread handed out. A fixed table:
// the calls come while threads are held, when nothing may allocate.
struct Granted {
    HANDLE handle;
    ACCESS_MASK access;
};
std::array<Granted, 256> granted;
std::atomic<int> granted_count{0};

void grant(HANDLE h, ACCESS_MASK access) {
    const int i = granted_count.fetch_add(1);
    if (i < static_cast<int>(granted.size())) granted[static_cast<std::size_t>(i)] = {h, access & ~refusals.stripped};
}

// Calls refused on handles without the right, since the last Refusing.
std::atomic<int> calls_refused{0};

// Whether a call on h that needs right is refused: h is a handle of the
// chosen thread handed out without it.
bool refused(HANDLE h, ACCESS_MASK right) {
    const int n = granted_count.load();
    for (int i = n < static_cast<int>(granted.size()) ? n : static_cast<int>(granted.size()); i-- > 0;)
        if (granted[static_cast<std::size_t>(i)].handle == h) {
            if ((granted[static_cast<std::size_t>(i)].access & right) == 0) {
                calls_refused.fetch_add(1);
                SetLastError(ERROR_ACCESS_DENIED);
                return true;
            }
            return false;
        }
    return false;
}

constexpr LONG status_access_denied = static_cast<LONG>(0xC0000022);

HANDLE WINAPI refusing_open_thread(DWORD access, BOOL inherit, DWORD id) {
    if (id == refusals.thread && (access & refusals.open_denied) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE h = OpenThread(access, inherit, id);
    if (h != nullptr && id == refusals.thread) grant(h, access);
    return h;
}

LONG WINAPI refusing_next_thread(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes, ULONG flags,
                                 PHANDLE next) {
    const system_calls::NtGetNextThreadFn walk = system_calls::system_next_thread();
    LONG st = walk(process, thread, access, attributes, flags, next);
    if (st < 0 || GetThreadId(*next) != refusals.thread) return st;
    if ((access & refusals.open_denied) != 0) {
        HANDLE passed = *next;
        *next = nullptr;
        if (!refusals.walk_passes_over) {
            CloseHandle(passed);
            return status_access_denied;
        }
        st = walk(process, passed, access, attributes, flags, next);
        CloseHandle(passed);
        return st;
    }
    grant(*next, access);
    return st;
}

DWORD WINAPI refusing_suspend_thread(HANDLE h) {
    return refused(h, THREAD_SUSPEND_RESUME) ? static_cast<DWORD>(-1) : SuspendThread(h);
}
BOOL WINAPI refusing_get_thread_context(HANDLE h, CONTEXT* context) {
    return refused(h, THREAD_GET_CONTEXT) ? FALSE : GetThreadContext(h, context);
}
BOOL WINAPI refusing_set_thread_context(HANDLE h, const CONTEXT* context) {
    return refused(h, THREAD_SET_CONTEXT) ? FALSE : SetThreadContext(h, context);
}

// Puts the refusing calls in place for as long as it lives.
struct Refusing {
    explicit Refusing(const Refusals& r) {
        refusals = r;
        granted_count = 0;
        calls_refused = 0;
        system_calls::open_thread = refusing_open_thread;
        if (system_calls::next_thread != nullptr) system_calls::next_thread = refusing_next_thread;
        system_calls::suspend_thread = refusing_suspend_thread;
        system_calls::get_thread_context = refusing_get_thread_context;
        system_calls::set_thread_context = refusing_set_thread_context;
    }
    ~Refusing() {
        system_calls::reset();
        refusals = {};
    }
    Refusing(const Refusing&) = delete;
    Refusing& operator=(const Refusing&) = delete;
};

// The thread that refuses: it counts as long as it runs.
struct Refuser {
    std::atomic<long long> count{0};
    std::atomic<bool> stop{false};
    HANDLE handle = nullptr;
    DWORD id = 0;
    Refuser() {
        handle = CreateThread(
            nullptr, 0,
            [](void* p) -> DWORD {
                Refuser* r = static_cast<Refuser*>(p);
                while (!r->stop.load()) {
                    r->count.fetch_add(1);
                    Sleep(1);
                }
                return 0;
            },
            this, 0, &id);
        while (count.load() == 0) Sleep(1);
    }
    ~Refuser() {
        stop = true;
        WaitForSingleObject(handle, 30000);
        CloseHandle(handle);
    }
    Refuser(const Refuser&) = delete;
    Refuser& operator=(const Refuser&) = delete;
    // Not held, not suspended by anyone: it goes on counting.
    bool runs_freely() {
        const DWORD suspended = SuspendThread(handle);
        ResumeThread(handle);
        if (suspended != 0) return false;
        const long long mark = count.load();
        for (const ULONGLONG end = GetTickCount64() + 30000; count.load() == mark && GetTickCount64() < end;) Sleep(1);
        return count.load() != mark;
    }
    // Held by someone else at this moment.
    bool held() {
        const DWORD suspended = SuspendThread(handle);
        ResumeThread(handle);
        return suspended != static_cast<DWORD>(-1) && suspended > 0;
    }
};

// Functions to hook, emitted into executable memory 16 bytes apart:
// push rbx; lea rax, [rcx+rdx]; pop rbx; ret.
struct Targets {
    std::uint8_t* base = nullptr;
    int used = 0;
    Targets() {
        base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        const std::uint8_t body[] = {0x53, 0x48, 0x8D, 0x04, 0x11, 0x5B, 0xC3};
        std::memset(base, 0xCC, 4096);
        for (int i = 0; i < 256; ++i) std::memcpy(base + i * 16, body, sizeof body);
        DWORD old = 0;
        VirtualProtect(base, 4096, PAGE_EXECUTE_READ, &old);
        FlushInstructionCache(GetCurrentProcess(), base, 4096);
    }
    Fn next() { return reinterpret_cast<Fn>(base + 16 * used++); }
};
Targets& targets() {
    static Targets t;
    return t;
}

constexpr int slots = 16;
Fn originals[slots];
std::atomic<int> hits[slots];
template <int I>
std::int64_t detour(std::int64_t a, std::int64_t b) {
    hits[I].fetch_add(1);
    return originals[I](a, b);
}
template <int... I>
constexpr std::array<Fn, sizeof...(I)> make_detours(std::integer_sequence<int, I...>) {
    return {&detour<I>...};
}
constexpr std::array<Fn, slots> detours = make_detours(std::make_integer_sequence<int, slots>{});
int next_slot = 0;

// A fresh target, hooked and queued, with the slot of its detour.
std::pair<Fn, int> queued_target() {
    const int slot = next_slot++;
    Fn target = targets().next();
    void* original = nullptr;
    EXPECT_EQ(MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(detours[slot]), &original), MH_OK)
        << hook_test::why();
    originals[slot] = reinterpret_cast<Fn>(original);
    EXPECT_EQ(MH_QueueEnableHook(reinterpret_cast<void*>(target)), MH_OK);
    return {target, slot};
}

std::string failed_for(const char* call, DWORD thread) {
    return std::string(call) + " failed for thread " + std::to_string(thread) + ": error 5";
}

constexpr ACCESS_MASK every_right = ~ACCESS_MASK{0};

// The words of the log's reason, for each kind of answer.
TEST(FreezerRefusal, AFailureIsDescribedByTheCallTheThreadAndTheAnswer) {
    using Kind = freezer::Failure::Kind;
    const struct {
        freezer::Failure failure;
        const char* text;
    } cases[] = {
        {{"SuspendThread", 1234, Kind::error, 5}, "SuspendThread failed for thread 1234: error 5"},
        {{"NtGetNextThread", 0, Kind::status, 0xC0000022u}, "NtGetNextThread failed: status 0xC0000022"},
        {{"GetThreadContext", 77, Kind::timed_out, 51}, "GetThreadContext did not return for thread 77 within 51 ms"},
        {{"NtQuerySystemInformation", 0, Kind::timed_out, 250},
         "NtQuerySystemInformation did not return within 250 ms"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        char text[160] = "(untouched)";
        freezer::describe(c.failure, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    // A short buffer gets the start of the text, ended.
    char small[14];
    freezer::describe(cases[0].failure, small, sizeof small);
    EXPECT_STREQ(small, "SuspendThread");
}

TEST(FreezerRefusal, AThreadThatRefusesIsHeldAnotherWayOrNothingIsWrittenAndTheCallIsNamed) {
    hook_test::initialize();
    struct Case {
        const char* what;
        Refusals refusals;
        MH_STATUS status;
        const char* call;  // named in the reason; null when the hooks go live
        // Calls refused on its handles: a refusal met twice in a row ends
        // the apply's freezes, each of which held every thread (a freeze
        // given up for a slow thread in between may add one or two).
        int calls_refused = 0;
    };
    const Case cases[] = {
        {"opened with fewer rights when it refuses some: the hooks go live",
         {0, THREAD_SET_CONTEXT, false, 0}, MH_OK, nullptr},
        {"passed over by a walk that may not open it: the system's list finds it, the hooks go live",
         {0, THREAD_SET_CONTEXT, true, 0}, MH_OK, nullptr},
        {"opened without the right to wait on it: the hooks go live", {0, SYNCHRONIZE, false, 0}, MH_OK, nullptr},
        {"it cannot be opened at all: nothing is written", {0, every_right, false, 0}, MH_UNKNOWN, "OpenThread"},
        {"it cannot be opened and a walk passes over it: nothing is written", {0, every_right, true, 0}, MH_UNKNOWN,
         "OpenThread"},
        {"its handles cannot suspend it: nothing is written", {0, 0, false, THREAD_SUSPEND_RESUME}, MH_UNKNOWN,
         "SuspendThread", 2},
        {"its handles cannot read where it stands: nothing is written", {0, 0, false, THREAD_GET_CONTEXT},
         MH_UNKNOWN, "GetThreadContext", 2},
    };
    Refuser refuser;
    for (const Case& c : cases) {
        const auto [target, slot] = queued_target();
        std::uint8_t before[16];
        std::memcpy(before, reinterpret_cast<const void*>(target), sizeof before);
        Refusals r = c.refusals;
        r.thread = refuser.id;
        MH_STATUS status = MH_OK;
        int refused_calls = 0;
        {
            Refusing refusing(r);
            status = MH_ApplyQueued();
            refused_calls = calls_refused.load();
        }
        if (c.calls_refused == 0) {
            EXPECT_EQ(refused_calls, 0) << c.what;
        } else {
            EXPECT_GE(refused_calls, c.calls_refused) << c.what;
            EXPECT_LE(refused_calls, c.calls_refused + 2) << c.what;
        }
        EXPECT_EQ(status, c.status) << c.what << ": " << MH_StatusToString(status);
        EXPECT_EQ(engine::last_apply_detail(), c.call != nullptr ? failed_for(c.call, refuser.id) : "") << c.what;
        EXPECT_TRUE(refuser.runs_freely()) << c.what;
        EXPECT_EQ(target(3, 4), 7) << c.what;
        if (c.status != MH_OK) {
            EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(target), sizeof before), 0) << c.what;
            EXPECT_EQ(hits[slot].load(), 0) << c.what;
            // The next try, once nothing refuses, switches the hook on.
            EXPECT_EQ(MH_ApplyQueued(), MH_OK) << c.what << ": " << hook_test::why();
            EXPECT_EQ(target(3, 4), 7) << c.what;
        }
        EXPECT_EQ(hits[slot].load(), 1) << c.what;
    }
}

// A held thread moved to where it stands already: a move that changes nothing
// but needs the right to set its context.
TEST(FreezerRefusal, AThreadToMoveIsMovedThroughAHandleOpenedForThatOrTheMoveFailsAndNamesTheCall) {
    ASSERT_TRUE(freezer::start());
    struct Case {
        const char* what;
        Refusals refusals;
        bool moved;
    };
    const Case cases[] = {
        {"through its own handle", {0, 0, false, 0}, true},
        {"its handles come without the right: not moved", {0, 0, false, THREAD_SET_CONTEXT}, false},
        {"it was opened without the right: through one opened for it", {0, SYNCHRONIZE, false, 0}, true},
        {"the right is refused: not moved", {0, THREAD_SET_CONTEXT, false, 0}, false},
    };
    Refuser refuser;
    for (const Case& c : cases) {
        Refusals r = c.refusals;
        r.thread = refuser.id;
        bool moved = false;
        std::string reason;
        {
            Refusing refusing(r);
            freezer::Frozen frozen;
            frozen.threads.resize(1024);
            freezer::Result held = freezer::Result::not_answering;
            for (int attempt = 0; attempt < 8 && held != freezer::Result::held; ++attempt) held = freezer::freeze(frozen);
            ASSERT_EQ(held, freezer::Result::held) << c.what;
            std::uint64_t rip = 0;
            for (std::size_t i = 0; i < frozen.count; ++i)
                if (frozen.threads[i].id == refuser.id) rip = frozen.threads[i].rip;
            EXPECT_NE(rip, 0u) << c.what;
            const std::uint64_t to[2] = {0, rip};
            const freezer::Move move = {rip - 1, rip + 1, to};
            moved = freezer::move_threads(frozen, &move, 1);
            char text[160];
            freezer::describe(freezer::last_failure(), text, sizeof text);
            reason = text;
            freezer::thaw(frozen);
        }
        EXPECT_EQ(moved, c.moved) << c.what;
        EXPECT_EQ(reason, c.moved ? "" : failed_for("SetThreadContext", refuser.id)) << c.what;
        EXPECT_TRUE(refuser.runs_freely()) << c.what;
    }
}

// Every change of a target page's protection, and whether the other threads
// were held at that moment. A fixed table: the calls come while they are held.
struct ProtectCall {
    std::uint64_t page;
    DWORD protect;
    bool others_held;
};
std::array<ProtectCall, 64> protect_calls;
int protect_count = 0;
Refuser* watched = nullptr;
std::uint64_t watched_page = 0;
DWORD refuse_protect = 0;  // a protection the seam refuses to give the page

std::uint64_t page_of(std::uint64_t address) { return address & ~std::uint64_t{0xFFF}; }

BOOL WINAPI watching_virtual_protect(void* address, SIZE_T size, DWORD protect, DWORD* old) {
    const std::uint64_t page = page_of(reinterpret_cast<std::uint64_t>(address));
    if (page == watched_page && protect_count < static_cast<int>(protect_calls.size()))
        protect_calls[static_cast<std::size_t>(protect_count++)] = {page, protect, watched->held()};
    if (page == watched_page && protect == refuse_protect) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return VirtualProtect(address, size, protect, old);
}

DWORD protection_of(Fn f) {
    MEMORY_BASIC_INFORMATION mbi = {};
    VirtualQuery(reinterpret_cast<const void*>(f), &mbi, sizeof mbi);
    return mbi.Protect;
}

TEST(FreezerRefusal, ATargetPageIsWritableOnlyWhileEveryThreadIsHeldAndGetsItsProtectionBack) {
    hook_test::initialize();
    Refuser refuser;
    watched = &refuser;
    struct Case {
        const char* what;
        DWORD refuse;       // the protection the page may not be given
        MH_STATUS status;
        DWORD after;        // the page's protection after the apply
        const char* refusal;  // engine::last_refusal's reason, when one is given
    };
    const Case cases[] = {
        {"the page is made writable and given back its protection", 0, MH_OK, PAGE_EXECUTE_READ, nullptr},
        {"the page cannot be given back its protection: the hook is live and the engine says so", PAGE_EXECUTE_READ,
         MH_OK, PAGE_EXECUTE_READWRITE, "a patched page could not be given back its protection"},
        {"the page cannot be made writable: nothing is written", PAGE_EXECUTE_READWRITE, MH_ERROR_MEMORY_PROTECT,
         PAGE_EXECUTE_READ, "the target's code could not be made writable"},
    };
    for (const Case& c : cases) {
        const auto [target, slot] = queued_target();
        ASSERT_EQ(protection_of(target), static_cast<DWORD>(PAGE_EXECUTE_READ)) << c.what;
        watched_page = page_of(reinterpret_cast<std::uint64_t>(target));
        refuse_protect = c.refuse;
        protect_count = 0;
        system_calls::virtual_protect = watching_virtual_protect;
        const MH_STATUS status = MH_ApplyQueued();
        system_calls::reset();
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(protection_of(target), c.after) << c.what;
        if (c.refusal != nullptr) {
            EXPECT_STREQ(engine::last_refusal().reason, c.refusal) << c.what;
        }
        ASSERT_GE(protect_count, 1) << c.what;
        for (int i = 0; i < protect_count; ++i)
            EXPECT_TRUE(protect_calls[static_cast<std::size_t>(i)].others_held)
                << c.what << ": protection change " << i << " while the other threads ran";
        EXPECT_EQ(protect_calls[0].protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE)) << c.what;
        if (c.status == MH_OK) {
            EXPECT_EQ(protect_count, 2) << c.what;
            EXPECT_EQ(protect_calls[1].protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << c.what;
        }
        if (c.after != PAGE_EXECUTE_READ) {
            DWORD old = 0;
            ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(target), 5, PAGE_EXECUTE_READ, &old));
        }
        EXPECT_EQ(target(3, 4), 7) << c.what;
        if (c.status != MH_OK) {
            EXPECT_EQ(hits[slot].load(), 0) << c.what;
            EXPECT_EQ(MH_ApplyQueued(), MH_OK) << c.what << ": " << hook_test::why();
            EXPECT_EQ(protection_of(target), static_cast<DWORD>(PAGE_EXECUTE_READ)) << c.what;
            EXPECT_EQ(target(3, 4), 7) << c.what;
        }
        EXPECT_EQ(hits[slot].load(), 1) << c.what;
    }
    watched = nullptr;
}

}  // namespace
