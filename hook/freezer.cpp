#include "hook/freezer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hook/system_calls.h"
#include "hook/thread_list.h"

namespace freezer {
namespace {

// The only status of NtGetNextThread that means the end of the list.
constexpr LONG status_no_more_entries = static_cast<LONG>(0x8000001A);

// The rights a held thread's handle is asked for, in turn, until one is
// granted. A thread's security descriptor may grant some and not others: the
// first set holds, locates and moves the thread and tells whether it has
// ended; the second only holds and locates it (and gives its id to a walk),
// and a thread that must be moved is opened once more for that
// (move_threads); the last one needs the id known already.
constexpr ACCESS_MASK full_access = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                    THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
constexpr ACCESS_MASK hold_access = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;
constexpr ACCESS_MASK least_access = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT;
constexpr ACCESS_MASK walk_access[] = {full_access, hold_access};
constexpr ACCESS_MASK open_access[] = {full_access, hold_access, least_access};

Failure failure;

void refused(const char* call, DWORD thread, Failure::Kind kind, std::uint32_t code) {
    failure = {call, thread, kind, code};
}

bool seen(const Frozen& frozen, DWORD id) {
    for (std::size_t i = 0; i < frozen.count; ++i)
        if (frozen.threads[i].id == id) return true;
    return false;
}

// A thread that has ended runs no code again and needs no holding. A handle
// opened without SYNCHRONIZE cannot be waited on: its exit code tells.
bool ended(HANDLE h) {
    const DWORD waited = WaitForSingleObject(h, 0);
    if (waited != WAIT_FAILED) return waited == WAIT_OBJECT_0;
    DWORD code = 0;
    return GetExitCodeThread(h, &code) && code != STILL_ACTIVE;
}

// Where the thread stands, 0 when its context cannot be read (the call's
// error is recorded).
std::uint64_t rip_of(DWORD id, HANDLE h) {
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_CONTROL;
    // Reading the context also waits until the suspension has taken effect.
    if (!system_calls::get_thread_context(h, &ctx)) {
        refused("GetThreadContext", id, Failure::Kind::error, GetLastError());
        return 0;
    }
    return ctx.Rip;
}

// Watches the reading of contexts from a thread of its own. Reading a held
// thread's context waits until it has really stopped, and on Wine a thread
// whose creator was held half-way through starting it gives no context until
// its creator runs again (such a thread runs no code meanwhile). It watches
// the reading of the system's thread list too, which on Wine may wait for a
// lock that a held thread owns. When a reading takes too long the watchdog
// lets every held thread run again, which ends the wait, and the freeze is
// given up and tried anew. It also closes the handles of a finished freeze,
// off the caller's time.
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
    DWORD late = 0;
    for (std::size_t i = from; i < to; ++i) {
        Thread& t = frozen.threads[i];
        if (t.handle != nullptr) t.rip = rip_of(t.id, t.handle);
        // The first reading that ended after the watchdog stepped in is the
        // one that did not answer.
        if (late == 0 && w->state.load() != reading) late = t.id;
    }
    int expected = reading;
    if (w->state.compare_exchange_strong(expected, done)) {
        SetEvent(w->disarm);
        return true;
    }
    refused("GetThreadContext", late, Failure::Kind::timed_out, w->timeout_ms);
    // The watchdog is resuming every held thread; that ends quickly.
    const ULONGLONG deadline = GetTickCount64() + resume_ms;
    while (w->state.load() != broken && GetTickCount64() < deadline) Sleep(0);
    return false;
}

// How long reading the system's thread list may take while threads are
// held: far longer than it takes (a few milliseconds with hundreds of
// processes), and ended by the watchdog should a held thread own a lock that
// the reading needs.
constexpr DWORD list_timeout_ms = 250;

enum class Listed : std::uint8_t { ok, too_small, failed, broken };

// Reads the system's thread list while the watchdog watches. broken when the
// watchdog had to let every held thread run again; the freeze is then over.
Listed read_list(Frozen& frozen, thread_list::View& view) {
    Watchdog* w = watchdog;
    w->frozen = &frozen;
    w->timeout_ms = list_timeout_ms;
    w->state.store(reading);
    SetEvent(w->arm);
    LONG status = 0;
    const thread_list::Read r = thread_list::read(view, status);
    int expected = reading;
    if (!w->state.compare_exchange_strong(expected, done)) {
        refused("NtQuerySystemInformation", 0, Failure::Kind::timed_out, list_timeout_ms);
        const ULONGLONG deadline = GetTickCount64() + resume_ms;
        while (w->state.load() != broken && GetTickCount64() < deadline) Sleep(0);
        return Listed::broken;
    }
    SetEvent(w->disarm);
    if (r == thread_list::Read::too_small) return Listed::too_small;
    if (r == thread_list::Read::failed) {
        refused("NtQuerySystemInformation", 0, Failure::Kind::status, static_cast<std::uint32_t>(status));
        return Listed::failed;
    }
    return Listed::ok;
}

enum class Held : std::uint8_t { yes, ended, failed, table_full };

// Asks the thread behind h to stop and records it. h stays the caller's: it is
// kept in the table only when the thread was held.
Held hold(Frozen& frozen, DWORD id, HANDLE h) {
    if (frozen.count == frozen.threads.size()) {
        frozen.overflow = true;
        return Held::table_full;
    }
    if (system_calls::suspend_thread(h) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        if (!ended(h)) {
            refused("SuspendThread", id, Failure::Kind::error, error);
            return Held::failed;
        }
        // Remembered, so that the next pass does not count it as new.
        Thread& t = frozen.threads[frozen.count++];
        t = {id, nullptr, 0};
        return Held::ended;
    }
    Thread& t = frozen.threads[frozen.count++];
    t = {id, h, 0};
    return Held::yes;
}

enum class Opened : std::uint8_t { yes, gone, refused };

// Opens the thread of this id with the first set of rights it grants.
Opened open_by_id(DWORD id, HANDLE& h) {
    DWORD error = 0;
    for (const ACCESS_MASK access : open_access) {
        h = system_calls::open_thread(access, FALSE, id);
        if (h != nullptr) return Opened::yes;
        error = GetLastError();
        // A thread that has ended since it was listed no longer exists.
        if (error == ERROR_INVALID_PARAMETER) return Opened::gone;
    }
    refused("OpenThread", id, Failure::Kind::error, error);
    return Opened::refused;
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

enum class Pass : std::uint8_t {
    nothing_new,
    found,
    failed,          // a live thread could not be held, or the list could not be read
    walk_broken,     // the walk cannot go on; the system's list takes over
    list_too_small,  // the system's list did not fit its buffer
    list_broken,     // reading the list took too long: every held thread runs again
};

// Walks on from the cursor (from the start when it is not valid), holding
// every thread not seen before.
Pass walk_next_thread(Frozen& frozen, Cursor& cursor) {
    const DWORD self = GetCurrentThreadId();
    if (!cursor.valid) drop(cursor);
    Pass pass = Pass::nothing_new;
    for (;;) {
        HANDLE next = nullptr;
        LONG st = status_no_more_entries;
        for (const ACCESS_MASK access : walk_access) {
            next = nullptr;
            st = system_calls::next_thread(GetCurrentProcess(), cursor.handle, access, 0, 0, &next);
            if (st == status_no_more_entries || (st >= 0 && next != nullptr)) break;
        }
        if (st == status_no_more_entries) break;
        if (st < 0 || next == nullptr) {
            // Which thread refused is not known here; the system's list
            // names it, and it is opened by its id from there.
            refused("NtGetNextThread", 0, Failure::Kind::status, static_cast<std::uint32_t>(st));
            return Pass::walk_broken;
        }
        drop(cursor);
        cursor.handle = next;
        const DWORD id = GetThreadId(next);
        if (id == self || (watchdog != nullptr && id == watchdog->id)) {
            cursor.valid = true;
            continue;
        }
        if (id == 0) {
            // Without its id it cannot be told from this thread or the
            // watchdog; the system's list gives it.
            if (ended(next)) continue;
            refused("GetThreadId", 0, Failure::Kind::error, GetLastError());
            return Pass::walk_broken;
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

// Holds every thread of the system's list not seen before.
Pass pass_list(Frozen& frozen) {
    const DWORD self = GetCurrentThreadId();
    thread_list::View view;
    switch (read_list(frozen, view)) {
        case Listed::ok: break;
        case Listed::too_small: return Pass::list_too_small;
        case Listed::failed: return Pass::failed;
        case Listed::broken: return Pass::list_broken;
    }
    Pass pass = Pass::nothing_new;
    for (std::size_t i = 0; i < view.count; ++i) {
        const DWORD id = thread_list::thread_id(view, i);
        if (id == self || (watchdog != nullptr && id == watchdog->id) || thread_list::terminated(view, i) ||
            seen(frozen, id))
            continue;
        HANDLE h = nullptr;
        const Opened opened = open_by_id(id, h);
        if (opened == Opened::gone) continue;
        if (opened == Opened::refused) return Pass::failed;
        const Held held = hold(frozen, id, h);
        if (held != Held::yes) CloseHandle(h);
        if (held == Held::table_full) break;
        if (held == Held::failed) return Pass::failed;
        pass = Pass::found;
    }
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

// Closes the handles of a freeze whose threads the watchdog has let run
// again: the end of a freeze given up.
void forget(Frozen& frozen, Cursor& cursor) {
    drop(cursor);
    for (std::size_t i = 0; i < frozen.count; ++i)
        if (frozen.threads[i].handle != nullptr) CloseHandle(frozen.threads[i].handle);
    frozen.count = 0;
}

}  // namespace

DWORD watchdog_thread_id() { return watchdog != nullptr ? watchdog->id : 0; }

const char* enumeration_method() {
    return system_calls::next_thread != nullptr ? "NtGetNextThread, then the system's thread list"
                                                : "the system's thread list";
}

Failure last_failure() { return failure; }

void describe(const Failure& f, char* text, std::size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    if (f.call == nullptr) return;
    char thread[32] = "";
    if (f.thread != 0) std::snprintf(thread, sizeof thread, " for thread %lu", static_cast<unsigned long>(f.thread));
    switch (f.kind) {
        case Failure::Kind::error:
            std::snprintf(text, size, "%s failed%s: error %lu", f.call, thread, static_cast<unsigned long>(f.code));
            break;
        case Failure::Kind::status:
            std::snprintf(text, size, "%s failed%s: status 0x%08lX", f.call, thread,
                          static_cast<unsigned long>(f.code));
            break;
        case Failure::Kind::timed_out:
            std::snprintf(text, size, "%s did not return%s within %lu ms", f.call, thread,
                          static_cast<unsigned long>(f.code));
            break;
    }
}

bool start() {
    if (watchdog == nullptr && !create_watchdog()) return false;
    WaitForSingleObject(watchdog->ready, watchdog_start_ms);
    return true;
}

Result freeze(Frozen& frozen) {
    frozen.count = 0;
    frozen.overflow = false;
    failure = {};
    // Without a running watchdog a hanging context read would hang the caller.
    if (!prepare_watchdog(frozen.threads.size())) return Result::no_watchdog;
    if (!thread_list::prepare()) {
        refused("VirtualAlloc", 0, Failure::Kind::error, GetLastError());
        return Result::no_memory;
    }
    // Suspension takes effect asynchronously: all threads of a walk are asked
    // first, then each one's context is read, which waits until it really
    // stands still. A thread not yet stopped may start another one, so the
    // walk goes on until it finds nothing new after every thread has stopped.
    // The system's list has the last word: a walk by NtGetNextThread may pass
    // over a thread that it cannot open with the rights it asks for.
    bool walking = system_calls::next_thread != nullptr;
    std::size_t stopped = 0;
    Cursor cursor;
    for (;;) {
        Pass pass = Pass::nothing_new;
        if (walking) {
            pass = walk_next_thread(frozen, cursor);
            if (pass == Pass::walk_broken) {
                walking = false;
                drop(cursor);
                pass = Pass::nothing_new;
            }
        }
        if (pass == Pass::nothing_new && stopped == frozen.count) pass = pass_list(frozen);
        if (frozen.overflow) {
            release(frozen, cursor);
            return Result::table_too_small;
        }
        if (pass == Pass::failed) {
            release(frozen, cursor);
            return Result::cannot_hold;
        }
        if (pass == Pass::list_too_small) {
            release(frozen, cursor);
            return Result::not_answering;
        }
        if (pass == Pass::list_broken) {
            forget(frozen, cursor);
            return Result::not_answering;
        }
        if (pass == Pass::nothing_new && stopped == frozen.count) {
            drop(cursor);
            failure = {};
            return Result::held;
        }
        // A thread that does not stop in time is one held before it started,
        // whose creator we hold half-way through starting it (on Wine it
        // gives no context until then). Everything runs again and the caller
        // tries anew, when the creator will have finished.
        if (!read_contexts(frozen, stopped, frozen.count)) {
            forget(frozen, cursor);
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

namespace {

bool set_rip_through(HANDLE h, DWORD id, std::uint64_t to) {
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_CONTROL;
    if (!system_calls::get_thread_context(h, &ctx)) {
        refused("GetThreadContext", id, Failure::Kind::error, GetLastError());
        return false;
    }
    ctx.Rip = to;
    if (!system_calls::set_thread_context(h, &ctx)) {
        refused("SetThreadContext", id, Failure::Kind::error, GetLastError());
        return false;
    }
    return true;
}

// Sets where a held thread goes on: through its own handle, else through one
// opened for that alone (its handle may have been opened without the right).
bool set_rip(const Thread& t, std::uint64_t to) {
    const Failure before = failure;
    if (set_rip_through(t.handle, t.id, to)) return true;
    // The refusal through the thread's own handle is the one to report.
    const Failure first = failure;
    HANDLE h = system_calls::open_thread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, t.id);
    const bool ok = h != nullptr && set_rip_through(h, t.id, to);
    if (h != nullptr) CloseHandle(h);
    failure = ok ? before : first;
    return ok;
}

}  // namespace

bool move_threads(Frozen& frozen, const Move* moves, std::size_t count) {
    failure = {};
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
            if (!set_rip(t, to)) {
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
