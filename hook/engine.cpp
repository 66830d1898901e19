// The built-in engine behind MinHook's interface: a registry of hooks under
// one lock, trampolines made at creation, and queued hooks applied together
// while every other thread is held.
#include "hook/engine.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "hook/freezer.h"
#include "hook/hook_api.h"
#include "hook/near_alloc.h"
#include "hook/system_calls.h"

static_assert(near_alloc::slot_size == trampoline::capacity);

namespace engine {
namespace {

struct Hook {
    std::uint64_t target = 0;
    std::uint64_t detour = 0;
    std::uint64_t trampoline = 0;
    std::uint64_t relay = 0;
    std::uint8_t copied = 0;
    std::uint8_t patched = 0;
    std::uint8_t original[trampoline::max_copied] = {};   // the patched bytes as they were at creation
    std::uint64_t moved_to[trampoline::max_copied] = {};  // 0 where no moved instruction starts
    bool queued = false;
    bool enabled = false;
};

std::mutex lock;
bool initialized = false;
std::vector<Hook> hooks;
trampoline::Refusal refusal;
freezer::Frozen frozen;
// Why the last MH_ApplyQueued failed: the system call that refused, when one
// did, else the engine's own reason; empty after one that succeeded.
char apply_detail[160] = "";

bool executable(std::uint64_t address) {
    MEMORY_BASIC_INFORMATION mbi;
    if (address == 0 || VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi) == 0) return false;
    const DWORD exec = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return mbi.State == MEM_COMMIT && (mbi.Protect & exec) != 0 && (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

bool readable_page(const MEMORY_BASIC_INFORMATION& mbi) {
    const DWORD read = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                       PAGE_EXECUTE_WRITECOPY;
    return mbi.State == MEM_COMMIT && (mbi.Protect & read) != 0 && (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// The number of readable bytes from address on, up to want.
std::size_t readable_from(std::uint64_t address, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(reinterpret_cast<void*>(address + got), &mbi, sizeof mbi) == 0 || !readable_page(mbi)) break;
        got = static_cast<std::size_t>(reinterpret_cast<std::uint64_t>(mbi.BaseAddress) + mbi.RegionSize - address);
    }
    return got < want ? got : want;
}

Hook* find(std::uint64_t target) {
    for (Hook& h : hooks)
        if (h.target == target) return &h;
    return nullptr;
}

MH_STATUS fail(MH_STATUS status, const char* reason, std::uint64_t address) {
    refusal = {reason, address};
    return status;
}

// The pages of one patch made writable, with what to restore them to.
struct Writable {
    std::uint64_t from[2] = {};
    std::uint64_t size[2] = {};
    DWORD old[2] = {};
    int pages = 0;
};

bool restore(const Writable& w) {
    bool ok = true;
    for (int i = w.pages - 1; i >= 0; --i) {
        DWORD was = 0;
        if (!system_calls::virtual_protect(reinterpret_cast<void*>(w.from[i]), w.size[i], w.old[i], &was)) ok = false;
    }
    return ok;
}

// Makes [at, at + size) writable and executable page by page (a patch spans
// at most two pages); on failure nothing stays changed.
bool make_writable(std::uint64_t at, std::size_t size, Writable& w) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::uint64_t page = info.dwPageSize;
    const std::uint64_t first = at - at % page;
    const std::uint64_t last = (at + size - 1) - (at + size - 1) % page;
    w = {};
    for (std::uint64_t p = first; p <= last; p += page) {
        const std::uint64_t from = p < at ? at : p;
        const std::uint64_t to = p + page < at + size ? p + page : at + size;
        const int i = w.pages;
        if (!system_calls::virtual_protect(reinterpret_cast<void*>(from), to - from, PAGE_EXECUTE_READWRITE,
                                           &w.old[i])) {
            restore(w);
            w.pages = 0;
            return false;
        }
        w.from[i] = from;
        w.size[i] = to - from;
        w.pages = i + 1;
    }
    return true;
}

// Writes the entry jump over the hook's patched bytes. Where the jump lies
// within one aligned 8-byte word it is written with one store, so that no
// processor can ever fetch half of it.
void write_patch(const Hook& h) {
    std::uint8_t bytes[trampoline::max_copied];
    std::memset(bytes, 0xCC, sizeof bytes);
    bytes[0] = 0xE9;
    const std::uint32_t rel = static_cast<std::uint32_t>(h.relay - (h.target + trampoline::patch_size));
    std::memcpy(bytes + 1, &rel, 4);
    const std::uint64_t word = h.target & ~std::uint64_t{7};
    std::size_t done = 0;
    if (h.target + trampoline::patch_size <= word + 8) {
        std::uint64_t value;
        std::memcpy(&value, reinterpret_cast<const void*>(word), 8);
        const std::size_t in_word = static_cast<std::size_t>(word + 8 - h.target);
        done = in_word < h.patched ? in_word : h.patched;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&value) + (h.target - word), bytes, done);
        InterlockedExchange64(reinterpret_cast<volatile LONG64*>(word), static_cast<LONG64>(value));
    }
    std::memcpy(reinterpret_cast<void*>(h.target + done), bytes + done, h.patched - done);
}

trampoline::Plan plan_locked(std::uint64_t target) {
    trampoline::Extent extent;
    DWORD64 image = 0;
    if (PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(target, &image, nullptr)) {
        extent.begin = image + fn->BeginAddress;
        extent.end = image + fn->EndAddress;
        const std::uint64_t unwind = image + fn->UnwindData;
        if (readable_from(unwind, 4) == 4) {
            const std::size_t size = 4 + 2 * std::size_t{reinterpret_cast<const std::uint8_t*>(unwind)[2]};
            if (readable_from(unwind, size) == size) {
                extent.unwind = reinterpret_cast<const std::uint8_t*>(unwind);
                extent.unwind_size = size;
            }
        }
    }
    std::uint64_t from = target;
    std::uint64_t to = target + 32;
    if (extent.end > extent.begin) {
        if (extent.begin < from) from = extent.begin;
        if (extent.end > to) to = extent.end;
    } else {
        to = target + trampoline::leaf_sweep_limit;
    }
    const std::size_t size = readable_from(from, static_cast<std::size_t>(to - from));
    trampoline::Code code{reinterpret_cast<const std::uint8_t*>(from), from, size};
    if (from + size < extent.end) extent = {};  // an extent we cannot read is not used
    // Padding after a function shorter than the patch may be taken only when
    // no other known function starts in it.
    std::uint64_t next_function = 0;
    for (std::uint64_t at = target + 1; at < target + trampoline::patch_size && next_function == 0; ++at) {
        DWORD64 other_image = 0;
        PRUNTIME_FUNCTION other = RtlLookupFunctionEntry(at, &other_image, nullptr);
        if (other != nullptr && other_image + other->BeginAddress != extent.begin) next_function = at;
    }
    return trampoline::plan(code, target, extent, next_function);
}

bool overlaps(std::uint64_t a, std::size_t a_size, std::uint64_t b, std::size_t b_size) {
    return a < b + b_size && b < a + a_size;
}

MH_STATUS create(std::uint64_t target, std::uint64_t detour, void** original) {
    if (!initialized) return MH_ERROR_NOT_INITIALIZED;
    if (!executable(target)) return fail(MH_ERROR_NOT_EXECUTABLE, "the target is not executable memory", target);
    if (!executable(detour)) return fail(MH_ERROR_NOT_EXECUTABLE, "the detour is not executable memory", detour);
    if (find(target) != nullptr) return MH_ERROR_ALREADY_CREATED;
    for (const Hook& h : hooks)
        if (overlaps(target, 1, h.target, h.patched))
            return fail(MH_ERROR_UNSUPPORTED_FUNCTION, "the target lies inside another hook's patched bytes", target);

    const trampoline::Plan plan = plan_locked(target);
    if (plan.refusal.reason != nullptr) return fail(MH_ERROR_UNSUPPORTED_FUNCTION, plan.refusal.reason, plan.refusal.address);
    for (const Hook& h : hooks)
        if (overlaps(target, plan.patched, h.target, h.patched))
            return fail(MH_ERROR_UNSUPPORTED_FUNCTION, "the target's patch would cover another hook's target", h.target);
    const near_alloc::Slot slot = near_alloc::allocate(target, plan.lo, plan.hi);
    if (slot.address == nullptr)
        return fail(MH_ERROR_MEMORY_ALLOC, "no free memory within reach of the target", target);
    const std::uint64_t at = reinterpret_cast<std::uint64_t>(slot.address);
    trampoline::Built built = trampoline::build(plan, reinterpret_cast<const std::uint8_t*>(target), at, detour);
    if (built.refusal.reason != nullptr)
        return fail(MH_ERROR_UNSUPPORTED_FUNCTION, built.refusal.reason, built.refusal.address);
    if (!built.entry_reaches) return fail(MH_ERROR_MEMORY_ALLOC, "the trampoline is out of reach of the target", at);
    const std::uint64_t block = reinterpret_cast<std::uint64_t>(slot.block);
    if (built.function_entry != 0) {
        const std::uint32_t entry[3] = {static_cast<std::uint32_t>(at - block),
                                        static_cast<std::uint32_t>(at + built.relay - block),
                                        static_cast<std::uint32_t>(at + built.unwind - block)};
        std::memcpy(built.bytes + built.function_entry, entry, sizeof entry);
    }
    if (!near_alloc::write(slot, built.bytes, built.size))
        return fail(MH_ERROR_MEMORY_PROTECT, "the trampoline's memory could not be protected", at);
    // Stack walks through the moved prologue find the caller's frame.
    if (built.function_entry != 0 &&
        !RtlAddFunctionTable(reinterpret_cast<PRUNTIME_FUNCTION>(at + built.function_entry), 1, block))
        return fail(MH_ERROR_MEMORY_ALLOC, "the trampoline's unwind information could not be registered", at);

    Hook h;
    h.target = target;
    h.detour = detour;
    h.trampoline = at;
    h.relay = at + built.relay;
    h.copied = plan.copied;
    h.patched = plan.patched;
    std::memcpy(h.original, reinterpret_cast<const void*>(target), plan.patched);
    for (std::size_t i = 0; i < plan.copied; ++i)
        if (built.moved_to[i] != 0xFF) h.moved_to[i] = at + built.moved_to[i];
    hooks.push_back(h);
    // Filled now, before any hook can go live.
    if (original != nullptr) *original = reinterpret_cast<void*>(at);
    return MH_OK;
}

const char* reason_of(MH_STATUS status) {
    switch (status) {
        case MH_ERROR_MEMORY_PROTECT: return "the target's code could not be made writable";
        case MH_ERROR_UNSUPPORTED_FUNCTION: return "the target's bytes changed since its hook was created";
        default: return "the hook was not written";
    }
}

// Holds every other thread still, growing the thread table as needed.
// Every freeze holds the other threads for a moment, so a thread that
// refuses the same call twice in a row ends the attempts: it will refuse
// again, and the caller's next try comes later.
freezer::Result hold_threads() {
    freezer::Result held = freezer::Result::not_answering;
    freezer::Failure last;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (frozen.threads.size() < 256) frozen.threads.resize(256);
        held = freezer::freeze(frozen);
        if (held == freezer::Result::held || held == freezer::Result::no_watchdog ||
            held == freezer::Result::no_memory)
            break;
        const freezer::Failure failure = freezer::last_failure();
        if (held == freezer::Result::cannot_hold && failure.call != nullptr && last.call != nullptr &&
            std::strcmp(failure.call, last.call) == 0 && failure.thread == last.thread)
            break;
        last = failure;
        if (held == freezer::Result::table_too_small) frozen.threads.resize(frozen.threads.size() * 2);
        else Sleep(1);
    }
    return held;
}

// The reason of a failed apply into apply_detail: what the freezer says
// refused, else reason.
void note_apply_failure(const char* reason) {
    freezer::describe(freezer::last_failure(), apply_detail, sizeof apply_detail);
    if (apply_detail[0] == '\0' && reason != nullptr)
        std::snprintf(apply_detail, sizeof apply_detail, "%s", reason);
}

MH_STATUS apply_failed(MH_STATUS status, const char* reason) {
    note_apply_failure(reason);
    return fail(status, reason, 0);
}

MH_STATUS apply() {
    if (!initialized) return MH_ERROR_NOT_INITIALIZED;
    apply_detail[0] = '\0';
    std::vector<Hook*> work;
    for (Hook& h : hooks) {
        if (!h.queued) continue;
        if (h.enabled) h.queued = false;  // live already: nothing to write
        else work.push_back(&h);
    }
    if (work.empty()) return MH_OK;
    // Everything that allocates comes before the threads are held.
    std::vector<MH_STATUS> outcome(work.size(), MH_OK);
    std::vector<Writable> writable(work.size());
    std::vector<freezer::Move> moves;
    moves.reserve(work.size());

    freezer::Result held = freezer::Result::not_answering;
    try {
        held = hold_threads();
    } catch (...) {
        return apply_failed(MH_ERROR_MEMORY_ALLOC, "no memory for the table of threads to hold");
    }
    if (held == freezer::Result::no_memory)
        return apply_failed(MH_ERROR_MEMORY_ALLOC, "no memory for the system's list of threads");
    if (held != freezer::Result::held)
        return apply_failed(MH_UNKNOWN, held == freezer::Result::no_watchdog
                                            ? "the freezer's watchdog thread is not running"
                                            : "the other threads could not be held still");

    // Checked with every other thread held, before the first byte is written.
    // The code is writable only now, while nothing else runs, and gets its
    // protection back before anything runs again: a check of the game's
    // code pages that runs on another thread never sees them writable.
    for (std::size_t i = 0; i < work.size(); ++i) {
        const Hook& h = *work[i];
        if (std::memcmp(reinterpret_cast<const void*>(h.target), h.original, h.patched) != 0) {
            outcome[i] = MH_ERROR_UNSUPPORTED_FUNCTION;
            continue;
        }
        if (!make_writable(h.target, h.patched, writable[i])) {
            outcome[i] = MH_ERROR_MEMORY_PROTECT;
            continue;
        }
        moves.push_back({h.target, h.target + h.patched, h.moved_to});
    }
    auto restore_all = [&] {
        bool ok = true;
        for (std::size_t i = work.size(); i-- > 0;)
            if (!restore(writable[i])) ok = false;
        return ok;
    };
    if (!freezer::move_threads(frozen, moves.data(), moves.size())) {
        restore_all();
        freezer::thaw(frozen);
        return apply_failed(MH_UNKNOWN, "a held thread stands inside a patch where it cannot be moved");
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (outcome[i] != MH_OK) continue;
        write_patch(*work[i]);
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(work[i]->target), work[i]->patched);
    }
    const bool restored = restore_all();
    freezer::thaw(frozen);

    MH_STATUS status = MH_OK;
    for (std::size_t i = 0; i < work.size(); ++i) {
        Hook& h = *work[i];
        if (outcome[i] == MH_OK) {
            h.enabled = true;
            h.queued = false;
        } else if (status == MH_OK) {
            status = fail(outcome[i], reason_of(outcome[i]), h.target);
            std::snprintf(apply_detail, sizeof apply_detail, "%s", reason_of(outcome[i]));
        }
    }
    // A written jump is live whatever became of the page's protection.
    if (status == MH_OK && !restored) fail(MH_OK, "a patched page could not be given back its protection", 0);
    return status;
}

}  // namespace

trampoline::Refusal last_refusal() {
    std::lock_guard<std::mutex> guard(lock);
    return refusal;
}

std::string last_apply_detail() {
    std::lock_guard<std::mutex> guard(lock);
    return apply_detail;
}

trampoline::Plan plan_for(void* target) {
    std::lock_guard<std::mutex> guard(lock);
    return plan_locked(reinterpret_cast<std::uint64_t>(target));
}

}  // namespace engine

extern "C" {

MH_STATUS MH_Initialize(void) {
    try {
        std::lock_guard<std::mutex> guard(engine::lock);
        if (engine::initialized) return MH_ERROR_ALREADY_INITIALIZED;
        // Started now: a thread cannot start while the caller of a later
        // apply holds the loader lock.
        if (!freezer::start()) return MH_ERROR_MEMORY_ALLOC;
        engine::initialized = true;
        return MH_OK;
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    try {
        std::lock_guard<std::mutex> guard(engine::lock);
        return engine::create(reinterpret_cast<std::uint64_t>(target), reinterpret_cast<std::uint64_t>(detour), original);
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

MH_STATUS MH_QueueEnableHook(void* target) {
    std::lock_guard<std::mutex> guard(engine::lock);
    if (!engine::initialized) return MH_ERROR_NOT_INITIALIZED;
    // A null target stands for every hook, as MH_ALL_HOOKS does.
    if (target == nullptr) {
        for (engine::Hook& h : engine::hooks) h.queued = true;
        return MH_OK;
    }
    engine::Hook* h = engine::find(reinterpret_cast<std::uint64_t>(target));
    if (h == nullptr) return MH_ERROR_NOT_CREATED;
    h->queued = true;
    return MH_OK;
}

MH_STATUS MH_ApplyQueued(void) {
    try {
        std::lock_guard<std::mutex> guard(engine::lock);
        return engine::apply();
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

const char* MH_StatusToString(MH_STATUS status) {
    switch (status) {
        case MH_UNKNOWN: return "MH_UNKNOWN";
        case MH_OK: return "MH_OK";
        case MH_ERROR_ALREADY_INITIALIZED: return "MH_ERROR_ALREADY_INITIALIZED";
        case MH_ERROR_NOT_INITIALIZED: return "MH_ERROR_NOT_INITIALIZED";
        case MH_ERROR_ALREADY_CREATED: return "MH_ERROR_ALREADY_CREATED";
        case MH_ERROR_NOT_CREATED: return "MH_ERROR_NOT_CREATED";
        case MH_ERROR_ENABLED: return "MH_ERROR_ENABLED";
        case MH_ERROR_DISABLED: return "MH_ERROR_DISABLED";
        case MH_ERROR_NOT_EXECUTABLE: return "MH_ERROR_NOT_EXECUTABLE";
        case MH_ERROR_UNSUPPORTED_FUNCTION: return "MH_ERROR_UNSUPPORTED_FUNCTION";
        case MH_ERROR_MEMORY_ALLOC: return "MH_ERROR_MEMORY_ALLOC";
        case MH_ERROR_MEMORY_PROTECT: return "MH_ERROR_MEMORY_PROTECT";
        case MH_ERROR_MODULE_NOT_FOUND: return "MH_ERROR_MODULE_NOT_FOUND";
        case MH_ERROR_FUNCTION_NOT_FOUND: return "MH_ERROR_FUNCTION_NOT_FOUND";
    }
    return "(unknown)";
}

}  // extern "C"
