#include "hook/freezer.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstring>

namespace freezer {
namespace {

using NtGetNextThreadFn = LONG(WINAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                         ULONG flags, PHANDLE next);

// The only status of NtGetNextThread that means the end of the list.
constexpr LONG status_no_more_entries = static_cast<LONG>(0x8000001A);

constexpr ACCESS_MASK thread_access = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                      THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

template <typename Fn>
Fn ntdll_function(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC p = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    Fn f = nullptr;
    static_assert(sizeof f == sizeof p);
    if (p != nullptr) std::memcpy(&f, &p, sizeof f);
    return f;
}

NtGetNextThreadFn next_thread_fn() {
    static const NtGetNextThreadFn fn = ntdll_function<NtGetNextThreadFn>("NtGetNextThread");
    return fn;
}

bool seen(const Frozen& frozen, DWORD id) {
    for (std::size_t i = 0; i < frozen.count; ++i)
        if (frozen.threads[i].id == id) return true;
    return false;
}

// A thread that has ended runs no code again and needs no holding.
bool ended(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

std::uint64_t rip_of(HANDLE h) {
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_CONTROL;
    // Reading the context also waits until the suspension has taken effect.
    if (!GetThreadContext(h, &ctx)) return 0;
    return ctx.Rip;
}

// Watches the reading of contexts from a thread of its own. Reading a held
// thread's context waits until it has really stopped, and on Wine a thread
// whose creator was held half-way through starting it gives no context until
// its creator runs again (such a thread runs no code meanwhile). When a
// reading takes too long the watchdog lets every held thread run again, which
// ends the wait, and the freeze is given up and tried anew. It also closes
// the handles of a finished freeze, off the caller's time.
struct Watchdog {
    HANDLE thread = nullptr;
    DWORD id = 0;
    HANDLE ready = nullptr;   // it runs (set once, never reset)
    HANDLE arm = nullptr;     // a reading starts
    HANDLE disarm = nullptr;  // a reading has ended
    HANDLE close = nullptr;   // handles to close
    HANDLE closed = nullptr;  // they are closed
    Frozen* frozen = nullptr;
    DWORD timeout_ms = 0;
    // idle -> reading -> done, or reading -> breaking -> broken (threads resumed).
    std::atomic<int> state{0};
    std::vector<HANDLE> to_close;
    std::size_t close_count = 0;
    bool closing = false;  // a close job may still run
    // Set by the watchdog, so that a freeze learns of them without a wait.
    std::atomic<bool> running{false};
    std::atomic<bool> closed_all{false};
};

enum : int { idle, reading, done, breaking, broken };

Watchdog* watchdog = nullptr;

// Far longer than a thread that runs takes to stop (well under a millisecond
// each under Wine with more busy threads than cores), short enough that the
// process hardly notices a freeze given up.
DWORD context_timeout_ms(std::size_t threads) { return static_cast<DWORD>(50 + threads); }

// How long a freeze waits for a new watchdog to run, or for the last close
// job to end. A thread started while the loader lock is held runs only once
// it is released, so these waits must end by themselves.
constexpr DWORD watchdog_start_ms = 200;
constexpr DWORD close_job_ms = 100;
// How long a freeze given up waits for the watchdog to finish resuming.
constexpr DWORD resume_ms = 1000;

DWORD WINAPI watchdog_main(void* arg) {
    Watchdog* w = static_cast<Watchdog*>(arg);
    w->running.store(true);
    SetEvent(w->ready);
    const HANDLE wakers[2] = {w->arm, w->close};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, wakers, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 + 1) {
            for (std::size_t i = 0; i < w->close_count; ++i) CloseHandle(w->to_close[i]);
            w->closed_all.store(true);
            SetEvent(w->closed);
            continue;
        }
        if (which != WAIT_OBJECT_0) return 0;
        const ULONGLONG deadline = GetTickCount64() + w->timeout_ms;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
            const DWORD r = WaitForSingleObject(w->disarm, left);
            // A disarm left over from an earlier reading does not end this one.
            if (w->state.load() != reading) break;
            if (r == WAIT_OBJECT_0) continue;
            int expected = reading;
            if (w->state.compare_exchange_strong(expected, breaking)) {
                Frozen& f = *w->frozen;
                for (std::size_t i = 0; i < f.count; ++i)
                    if (f.threads[i].handle != nullptr) ResumeThread(f.threads[i].handle);
                w->state.store(broken);
            }
            break;
        }
    }
}

bool create_watchdog() {
    Watchdog* w = new Watchdog;
    w->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    w->arm = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w->disarm = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w->close = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w->closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (w->ready != nullptr && w->arm != nullptr && w->disarm != nullptr && w->close != nullptr && w->closed != nullptr)
        w->thread = CreateThread(nullptr, 64 * 1024, watchdog_main, w, 0, &w->id);
    if (w->thread == nullptr) {
        for (HANDLE h : {w->ready, w->arm, w->disarm, w->close, w->closed})
            if (h != nullptr) CloseHandle(h);
        delete w;
        return false;
    }
    watchdog = w;
    return true;
}

// A watchdog exists and runs, replacing one that has ended (its events and
// any handles it still had to close are left as they are). False when none
// runs within a short wait.
bool watchdog_running() {
    if (watchdog != nullptr && ended(watchdog->thread)) watchdog = nullptr;
    if (watchdog == nullptr && !create_watchdog()) return false;
    return watchdog->running.load() || WaitForSingleObject(watchdog->ready, watchdog_start_ms) == WAIT_OBJECT_0;
}

// Makes sure a running, idle watchdog exists, with room for capacity handles
// when its last close job has ended. Runs before any thread is held: it
// allocates and may start a thread.
bool prepare_watchdog(std::size_t capacity) {
    if (!watchdog_running()) return false;
    if (watchdog->closing) {
        // The event may be left over from a job seen done by its flag; the
        // flag decides.
        if (!watchdog->closed_all.load()) WaitForSingleObject(watchdog->closed, close_job_ms);
        if (watchdog->closed_all.load()) watchdog->closing = false;
    }
    // While a close job runs its table stays as it is; thaw then closes the
    // handles itself.
    if (!watchdog->closing && watchdog->to_close.size() < capacity) watchdog->to_close.resize(capacity);
    return true;
}

// Reads where threads[from, to) stand, which also waits until each has
// really stopped. False when the watchdog had to let every held thread run
// again; the freeze is then over.
bool read_contexts(Frozen& frozen, std::size_t from, std::size_t to) {
    Watchdog* w = watchdog;
    w->frozen = &frozen;
    w->timeout_ms = context_timeout_ms(to - from);
    w->state.store(reading);
    SetEvent(w->arm);
    for (std::size_t i = from; i < to; ++i) {
        Thread& t = frozen.threads[i];
        if (t.handle != nullptr) t.rip = rip_of(t.handle);
    }
    int expected = reading;
    if (w->state.compare_exchange_strong(expected, done)) {
        SetEvent(w->disarm);
        return true;
    }
    // The watchdog is resuming every held thread; that ends quickly.
    const ULONGLONG deadline = GetTickCount64() + resume_ms;
    while (w->state.load() != broken && GetTickCount64() < deadline) Sleep(0);
    return false;
}

enum class Held : std::uint8_t { yes, ended, failed, table_full };

// Asks the thread behind h to stop and records it. h stays the caller's: it is
// kept in the table only when the thread was held.
Held hold(Frozen& frozen, DWORD id, HANDLE h) {
    if (frozen.count == frozen.threads.size()) {
        frozen.overflow = true;
        return Held::table_full;
    }
    if (SuspendThread(h) == static_cast<DWORD>(-1)) {
        if (!ended(h)) return Held::failed;
        // Remembered, so that the next pass does not count it as new.
        Thread& t = frozen.threads[frozen.count++];
        t = {id, nullptr, 0};
        return Held::ended;
    }
    Thread& t = frozen.threads[frozen.count++];
    t = {id, h, 0};
    return Held::yes;
}

// Where a walk over the threads stands: the last thread it met. Threads are
// listed in the order they were started (so on Windows and on Wine), so a
// walk continued from there meets exactly the threads started since. The
// cursor stays valid while its thread cannot end: a held thread or this one.
struct Cursor {
    HANDLE handle = nullptr;
    bool held = false;   // the handle belongs to the table
    bool valid = false;  // the walk may continue from it
};

void drop(Cursor& c) {
    if (c.handle != nullptr && !c.held) CloseHandle(c.handle);
    c = {};
}

enum class Pass : std::uint8_t { nothing_new, found, failed };

// Walks on from the cursor (from the start when it is not valid), holding
// every thread not seen before.
Pass walk_next_thread(Frozen& frozen, NtGetNextThreadFn next_thread, Cursor& cursor) {
    const DWORD self = GetCurrentThreadId();
    if (!cursor.valid) drop(cursor);
    Pass pass = Pass::nothing_new;
    for (;;) {
        HANDLE next = nullptr;
        const LONG st = next_thread(GetCurrentProcess(), cursor.handle, thread_access, 0, 0, &next);
        if (st == status_no_more_entries) break;
        // Any other failure leaves threads unseen.
        if (st < 0 || next == nullptr) return Pass::failed;
        drop(cursor);
        cursor.handle = next;
        const DWORD id = GetThreadId(next);
        if (id == self || (watchdog != nullptr && id == watchdog->id)) {
            cursor.valid = true;
            continue;
        }
        if (id == 0) {
            // Without its id it cannot be told from this thread or the watchdog.
            if (ended(next)) continue;
            return Pass::failed;
        }
        if (seen(frozen, id)) continue;
        const Held h = hold(frozen, id, next);
        if (h == Held::table_full) break;
        if (h == Held::failed) return Pass::failed;
        pass = Pass::found;
        cursor.held = cursor.valid = h == Held::yes;
    }
    return pass;
}

Pass pass_snapshot(Frozen& frozen) {
    const DWORD self = GetCurrentThreadId();
    const DWORD pid = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return Pass::failed;
    Pass pass = Pass::nothing_new;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
        const DWORD id = te.th32ThreadID;
        if (te.th32OwnerProcessID != pid || id == self || (watchdog != nullptr && id == watchdog->id) || seen(frozen, id))
            continue;
        HANDLE h = OpenThread(thread_access, FALSE, id);
        if (h == nullptr) {
            // A thread that has ended since the snapshot no longer exists.
            if (GetLastError() == ERROR_INVALID_PARAMETER) continue;
            pass = Pass::failed;
            break;
        }
        const Held held = hold(frozen, id, h);
        if (held != Held::yes) CloseHandle(h);
        if (held == Held::table_full) break;
        if (held == Held::failed) {
            pass = Pass::failed;
            break;
        }
        pass = Pass::found;
    }
    CloseHandle(snap);
    return pass;
}

// Lets every held thread run again and closes the handles: the end of a
// freeze given up.
void release(Frozen& frozen, Cursor& cursor) {
    drop(cursor);
    for (std::size_t i = 0; i < frozen.count; ++i) {
        Thread& t = frozen.threads[i];
        if (t.handle == nullptr) continue;
        ResumeThread(t.handle);
        CloseHandle(t.handle);
        t.handle = nullptr;
    }
    frozen.count = 0;
}

}  // namespace

DWORD watchdog_thread_id() { return watchdog != nullptr ? watchdog->id : 0; }

const char* enumeration_method() { return next_thread_fn() != nullptr ? "NtGetNextThread" : "Toolhelp snapshot"; }

bool start() {
    if (watchdog == nullptr && !create_watchdog()) return false;
    WaitForSingleObject(watchdog->ready, watchdog_start_ms);
    return true;
}

Result freeze(Frozen& frozen) {
    frozen.count = 0;
    frozen.overflow = false;
    const NtGetNextThreadFn next_thread = next_thread_fn();
    // Without a running watchdog a hanging context read would hang the caller.
    if (!prepare_watchdog(frozen.threads.size())) return Result::no_watchdog;
    // Suspension takes effect asynchronously: all threads of a walk are asked
    // first, then each one's context is read, which waits until it really
    // stands still. A thread not yet stopped may start another one, so the
    // walk goes on until it finds nothing new after every thread has stopped.
    std::size_t stopped = 0;
    Cursor cursor;
    for (;;) {
        const Pass pass = next_thread != nullptr ? walk_next_thread(frozen, next_thread, cursor) : pass_snapshot(frozen);
        if (frozen.overflow) {
            release(frozen, cursor);
            return Result::table_too_small;
        }
        if (pass == Pass::failed) {
            release(frozen, cursor);
            return Result::cannot_hold;
        }
        if (pass == Pass::nothing_new && stopped == frozen.count) {
            drop(cursor);
            return Result::held;
        }
        // A thread that does not stop in time is one held before it started,
        // whose creator we hold half-way through starting it (on Wine it
        // gives no context until then). Everything runs again and the caller
        // tries anew, when the creator will have finished.
        if (!read_contexts(frozen, stopped, frozen.count)) {
            drop(cursor);
            // Every held thread runs again already; only the handles are left.
            for (std::size_t i = 0; i < frozen.count; ++i)
                if (frozen.threads[i].handle != nullptr) CloseHandle(frozen.threads[i].handle);
            frozen.count = 0;
            return Result::not_answering;
        }
        // A held thread whose position is unknown could stand anywhere in
        // the bytes about to be patched, unless it has ended.
        for (std::size_t i = stopped; i < frozen.count; ++i) {
            const Thread& t = frozen.threads[i];
            if (t.handle != nullptr && t.rip == 0 && !ended(t.handle)) {
                release(frozen, cursor);
                return Result::cannot_hold;
            }
        }
        stopped = frozen.count;
    }
}

bool move_threads(Frozen& frozen, const Move* moves, std::size_t count) {
    bool ok = true;
    for (std::size_t i = 0; i < frozen.count; ++i) {
        Thread& t = frozen.threads[i];
        // Threads that have ended stand nowhere.
        if (t.handle == nullptr || t.rip == 0) continue;
        for (std::size_t m = 0; m < count; ++m) {
            const Move& mv = moves[m];
            // At the first byte the thread meets the new jump as a whole
            // instruction, so it goes through the detour like any later call.
            if (t.rip <= mv.begin || t.rip >= mv.end) continue;
            const std::uint64_t to = mv.to[t.rip - mv.begin];
            if (to == 0) {
                ok = false;
                break;
            }
            CONTEXT ctx = {};
            ctx.ContextFlags = CONTEXT_CONTROL;
            if (!GetThreadContext(t.handle, &ctx)) {
                ok = false;
                break;
            }
            ctx.Rip = to;
            if (!SetThreadContext(t.handle, &ctx)) {
                ok = false;
                break;
            }
            t.rip = to;
            break;
        }
    }
    return ok;
}

void thaw(Frozen& frozen) {
    // The threads run again first; their handles are closed afterwards on the
    // watchdog's thread, off the caller's time, when there is one.
    Watchdog* w = watchdog != nullptr && !watchdog->closing && watchdog->to_close.size() >= frozen.count ? watchdog : nullptr;
    std::size_t to_close = 0;
    for (std::size_t i = 0; i < frozen.count; ++i) {
        Thread& t = frozen.threads[i];
        if (t.handle == nullptr) continue;
        ResumeThread(t.handle);
        if (w != nullptr) w->to_close[to_close++] = t.handle;
        else CloseHandle(t.handle);
        t.handle = nullptr;
    }
    frozen.count = 0;
    if (w != nullptr && to_close != 0) {
        w->close_count = to_close;
        w->closing = true;
        w->closed_all.store(false);
        SetEvent(w->close);
    }
}

}  // namespace freezer
