#include "hook/freezer.h"

#include <tlhelp32.h>

#include <cstring>

namespace freezer {
namespace {

using NtGetNextThreadFn = LONG(WINAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                         ULONG flags, PHANDLE next);

constexpr ACCESS_MASK thread_access =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

NtGetNextThreadFn next_thread_fn() {
    static const NtGetNextThreadFn fn = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC p = ntdll != nullptr ? GetProcAddress(ntdll, "NtGetNextThread") : nullptr;
        NtGetNextThreadFn f = nullptr;
        static_assert(sizeof f == sizeof p);
        if (p != nullptr) std::memcpy(&f, &p, sizeof f);
        return f;
    }();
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

enum class Held : std::uint8_t { yes, no, table_full };

// Suspends the thread behind h and records it. h stays the caller's: it is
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
    t.rip = rip_of(h);
    return Held::yes;
}

// One pass over the process's threads; true when it met a thread not seen
// before.
bool pass_next_thread(Frozen& frozen, NtGetNextThreadFn next_thread) {
    const DWORD self = GetCurrentThreadId();
    bool found = false;
    HANDLE current = nullptr;
    bool current_held = false;  // a held thread's handle belongs to the table
    for (;;) {
        HANDLE next = nullptr;
        const LONG st = next_thread(GetCurrentProcess(), current, thread_access, 0, 0, &next);
        if (current != nullptr && !current_held) CloseHandle(current);
        current = next;
        current_held = false;
        if (st < 0 || next == nullptr) {
            current = nullptr;
            break;
        }
        const DWORD id = GetThreadId(next);
        if (id == 0 || id == self || seen(frozen, id)) continue;
        const Held h = hold(frozen, id, next);
        if (h == Held::table_full) break;
        found = true;
        current_held = h == Held::yes;
    }
    if (current != nullptr && !current_held) CloseHandle(current);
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

bool freeze(Frozen& frozen) {
    frozen.count = 0;
    frozen.overflow = false;
    const NtGetNextThreadFn next_thread = next_thread_fn();
    // A thread not yet held may start another one meanwhile: enumerate again
    // until a pass finds nothing new.
    for (;;) {
        const bool found = next_thread != nullptr ? pass_next_thread(frozen, next_thread) : pass_snapshot(frozen);
        if (frozen.overflow) {
            thaw(frozen);
            return false;
        }
        if (!found) return true;
    }
}

bool move_threads(Frozen& frozen, const Move* moves, std::size_t count) {
    bool ok = true;
    for (std::size_t i = 0; i < frozen.count; ++i) {
        Thread& t = frozen.threads[i];
        if (t.handle == nullptr) continue;
        if (t.rip == 0) t.rip = rip_of(t.handle);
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
    for (std::size_t i = 0; i < frozen.count; ++i) {
        Thread& t = frozen.threads[i];
        if (t.handle == nullptr) continue;
        ResumeThread(t.handle);
        CloseHandle(t.handle);
        t.handle = nullptr;
    }
    frozen.count = 0;
}

}  // namespace freezer
