#include "hook/freezer.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstring>

namespace freezer {
namespace {

using NtGetNextThreadFn = LONG(WINAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                         ULONG flags, PHANDLE next);

constexpr ACCESS_MASK thread_access =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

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

std::uint64_t rip_of(HANDLE h) {
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_CONTROL;
    // Reading the context also waits until the suspension has taken effect.
    if (!GetThreadContext(h, &ctx)) return 0;
    return ctx.Rip;
}

// Reads the contexts of held threads on a thread of its own, so that a
// freeze can stop waiting for a thread that never answers: on Wine, a thread
// whose creator was held half-way through starting it has no context to give
// until its creator runs again, and such a thread runs no code meanwhile.
struct Reader {
    HANDLE thread = nullptr;
    DWORD id = 0;
    HANDLE request = nullptr;
    HANDLE done = nullptr;
    std::vector<HANDLE> handles;
    std::vector<std::uint64_t> rips;
    std::size_t count = 0;
    bool closing = false;  // the job is closing handles, not reading contexts
    bool busy = false;     // a closing job may still run
    std::atomic<bool> abandoned{false};
};

// The reader of this process; a reader left waiting on a thread is
// abandoned (it finishes by itself later) and a new one is made.
Reader* reader = nullptr;

// How long a freeze waits for one batch of contexts: far longer than any
// thread that runs takes to stop.
DWORD context_timeout_ms(std::size_t threads) { return static_cast<DWORD>(250 + 5 * threads); }

DWORD WINAPI reader_main(void* arg) {
    Reader* r = static_cast<Reader*>(arg);
    for (;;) {
        if (WaitForSingleObject(r->request, INFINITE) != WAIT_OBJECT_0 || r->abandoned.load()) return 0;
        if (r->closing) {
            for (std::size_t i = 0; i < r->count; ++i) CloseHandle(r->handles[i]);
            SetEvent(r->done);
            continue;
        }
        for (std::size_t i = 0; i < r->count && !r->abandoned.load(); ++i) {
            r->rips[i] = rip_of(r->handles[i]);
        }
        // An abandoned reader only ends; its memory is no longer anyone's.
        if (r->abandoned.load()) return 0;
        SetEvent(r->done);
    }
}

// Makes sure an idle reader with room for capacity threads exists. Runs before
// any thread is held: it allocates and may start a thread.
void prepare_reader(std::size_t capacity) {
    if (reader == nullptr) {
        Reader* r = new Reader;
        r->request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        r->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (r->request != nullptr && r->done != nullptr)
            r->thread = CreateThread(nullptr, 64 * 1024, reader_main, r, 0, &r->id);
        if (r->thread == nullptr) {
            if (r->request != nullptr) CloseHandle(r->request);
            if (r->done != nullptr) CloseHandle(r->done);
            delete r;
            return;
        }
        reader = r;
    }
    if (reader->busy) {
        WaitForSingleObject(reader->done, INFINITE);
        reader->busy = false;
    }
    if (reader->handles.size() < capacity) {
        reader->handles.resize(capacity);
        reader->rips.resize(capacity);
    }
}

// Reads where threads[from, to) stand, which also waits until each has
// really stopped. False when that took too long: the reader is then
// abandoned (it ends by itself once its thread answers; its few bytes are
// left behind) and the freeze must be given up.
bool read_contexts(Thread* threads, std::size_t from, std::size_t to) {
    if (reader == nullptr) {
        // No reader could be started: read here, without a time limit.
        for (std::size_t i = from; i < to; ++i)
            if (threads[i].handle != nullptr) threads[i].rip = rip_of(threads[i].handle);
        return true;
    }
    Reader* r = reader;
    r->closing = false;
    r->count = 0;
    for (std::size_t i = from; i < to; ++i)
        if (threads[i].handle != nullptr) r->handles[r->count++] = threads[i].handle;
    if (r->count == 0) return true;
    SetEvent(r->request);
    if (WaitForSingleObject(r->done, context_timeout_ms(r->count)) == WAIT_OBJECT_0) {
        std::size_t k = 0;
        for (std::size_t i = from; i < to; ++i)
            if (threads[i].handle != nullptr) threads[i].rip = r->rips[k++];
        return true;
    }
    r->abandoned = true;
    SetEvent(r->request);
    reader = nullptr;
    return false;
}

enum class Held : std::uint8_t { yes, no, table_full };

// Asks the thread behind h to stop and records it. h stays the caller's: it is
// kept in the table only when the thread was held.
Held hold(Frozen& frozen, DWORD id, HANDLE h) {
    if (frozen.count == frozen.threads.size()) {
        frozen.overflow = true;
        return Held::table_full;
    }
    Thread& t = frozen.threads[frozen.count++];
    t.id = id;
    t.rip = 0;
    t.handle = nullptr;
    // A thread that cannot be suspended is not held, so it is never resumed;
    // it is only remembered so that the next pass does not count it as new.
    if (SuspendThread(h) == static_cast<DWORD>(-1)) return Held::no;
    t.handle = h;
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

// Walks on from the cursor (from the start when it is not valid), holding
// every thread not seen before; true when it met one.
bool walk_next_thread(Frozen& frozen, NtGetNextThreadFn next_thread, Cursor& cursor) {
    const DWORD self = GetCurrentThreadId();
    if (!cursor.valid) drop(cursor);
    bool found = false;
    for (;;) {
        HANDLE next = nullptr;
        const LONG st = next_thread(GetCurrentProcess(), cursor.handle, thread_access, 0, 0, &next);
        if (st < 0 || next == nullptr) break;
        drop(cursor);
        cursor.handle = next;
        const DWORD id = GetThreadId(next);
        if (id == self || (reader != nullptr && id == reader->id)) {
            cursor.valid = true;
            continue;
        }
        if (id == 0 || seen(frozen, id)) continue;
        const Held h = hold(frozen, id, next);
        if (h == Held::table_full) break;
        found = true;
        cursor.held = cursor.valid = h == Held::yes;
    }
    return found;
}

bool pass_snapshot(Frozen& frozen) {
    const DWORD self = GetCurrentThreadId();
    const DWORD pid = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID != pid || te.th32ThreadID == self || seen(frozen, te.th32ThreadID)) continue;
        HANDLE h = OpenThread(thread_access, FALSE, te.th32ThreadID);
        if (h == nullptr) continue;
        const Held held = hold(frozen, te.th32ThreadID, h);
        if (held != Held::yes) CloseHandle(h);
        if (held == Held::table_full) break;
        found = true;
    }
    CloseHandle(snap);
    return found;
}

}  // namespace

const char* enumeration_method() { return next_thread_fn() != nullptr ? "NtGetNextThread" : "Toolhelp snapshot"; }

Result freeze(Frozen& frozen) {
    frozen.count = 0;
    frozen.overflow = false;
    const NtGetNextThreadFn next_thread = next_thread_fn();
    // Suspension takes effect asynchronously: all threads of a walk are asked
    // first, then each one's context is read, which waits until it really
    // stands still. A thread not yet stopped may start another one, so the
    // walk goes on until it finds nothing new after every thread has stopped.
    prepare_reader(frozen.threads.size());
    std::size_t stopped = 0;
    Cursor cursor;
    for (;;) {
        const bool found = next_thread != nullptr ? walk_next_thread(frozen, next_thread, cursor) : pass_snapshot(frozen);
        if (frozen.overflow) {
            drop(cursor);
            thaw(frozen);
            return Result::table_too_small;
        }
        if (!found && stopped == frozen.count) {
            drop(cursor);
            return Result::held;
        }
        // A thread that does not stop in time is one held before it started,
        // whose creator we hold half-way through starting it (on Wine it
        // gives no context until then). Everything runs again and the caller
        // tries anew, when the creator will have finished.
        if (!read_contexts(frozen.threads.data(), stopped, frozen.count)) {
            drop(cursor);
            thaw(frozen);
            return Result::not_answering;
        }
        stopped = frozen.count;
    }
}

bool move_threads(Frozen& frozen, const Move* moves, std::size_t count) {
    bool ok = true;
    for (std::size_t i = 0; i < frozen.count; ++i) {
        Thread& t = frozen.threads[i];
        // A thread whose context could not be read cannot be moved.
        if (t.handle == nullptr) continue;
        if (t.rip == 0) {
            ok = false;
            continue;
        }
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
    // reader's thread, off the caller's time, when a reader is there.
    Reader* r = reader != nullptr && !reader->busy && reader->handles.size() >= frozen.count ? reader : nullptr;
    if (r != nullptr) {
        r->closing = true;
        r->count = 0;
    }
    for (std::size_t i = 0; i < frozen.count; ++i) {
        Thread& t = frozen.threads[i];
        if (t.handle == nullptr) continue;
        ResumeThread(t.handle);
        if (r != nullptr) r->handles[r->count++] = t.handle;
        else CloseHandle(t.handle);
        t.handle = nullptr;
    }
    frozen.count = 0;
    if (r != nullptr && r->count != 0) {
        r->busy = true;
        SetEvent(r->request);
    }
}

}  // namespace freezer
