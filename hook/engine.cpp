// The built-in engine behind MinHook's interface: a registry of hooks under
// one lock, trampolines made at creation, and queued hooks applied together
// while every other thread is held.
#include "hook/engine.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "hook/freezer.h"
#include "hook/hook_api.h"
#include "hook/near_alloc.h"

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
    std::uint64_t moved_to[trampoline::max_copied] = {};  // 0 where no moved instruction starts
    bool queued = false;
    bool enabled = false;
};

std::mutex lock;
bool initialized = false;
std::vector<Hook> hooks;
trampoline::Refusal refusal;
freezer::Frozen frozen;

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

enum class Patched : std::uint8_t { yes, not_written, protection_left };

// Writes bytes over code: each page keeps its own protection afterwards.
Patched patch_code(std::uint64_t at, const std::uint8_t* bytes, std::size_t size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::uint64_t page = info.dwPageSize;
    const std::uint64_t first = at - at % page;
    const std::uint64_t last = (at + size - 1) - (at + size - 1) % page;
    DWORD old[2] = {0, 0};
    for (std::uint64_t p = first, i = 0; p <= last; p += page, ++i) {
        const std::uint64_t from = p < at ? at : p;
        const std::uint64_t to = p + page < at + size ? p + page : at + size;
        if (!VirtualProtect(reinterpret_cast<void*>(from), to - from, PAGE_EXECUTE_READWRITE, &old[i])) {
            if (i == 1) {
                DWORD was = 0;
                VirtualProtect(reinterpret_cast<void*>(at), first + page - at, old[0], &was);
            }
            return Patched::not_written;
        }
    }
    std::memcpy(reinterpret_cast<void*>(at), bytes, size);
    // Checked while still readable: the old protection may not be.
    const bool written = std::memcmp(reinterpret_cast<void*>(at), bytes, size) == 0;
    bool ok = true;
    for (std::uint64_t p = first, i = 0; p <= last; p += page, ++i) {
        const std::uint64_t from = p < at ? at : p;
        const std::uint64_t to = p + page < at + size ? p + page : at + size;
        DWORD was = 0;
        if (!VirtualProtect(reinterpret_cast<void*>(from), to - from, old[i], &was)) ok = false;
    }
    if (!written) return Patched::not_written;
    return ok ? Patched::yes : Patched::protection_left;
}

trampoline::Plan plan_locked(std::uint64_t target) {
    trampoline::Extent extent;
    DWORD64 image = 0;
    if (PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(target, &image, nullptr)) {
        extent.begin = image + fn->BeginAddress;
        extent.end = image + fn->EndAddress;
    }
    std::uint64_t from = target;
    std::uint64_t to = target + 32;
    if (extent.end > extent.begin) {
        if (extent.begin < from) from = extent.begin;
        if (extent.end > to) to = extent.end;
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

MH_STATUS create(std::uint64_t target, std::uint64_t detour, void** original) {
    if (!initialized) return MH_ERROR_NOT_INITIALIZED;
    if (!executable(target)) return fail(MH_ERROR_NOT_EXECUTABLE, "the target is not executable memory", target);
    if (!executable(detour)) return fail(MH_ERROR_NOT_EXECUTABLE, "the detour is not executable memory", detour);
    if (find(target) != nullptr) return MH_ERROR_ALREADY_CREATED;

    const trampoline::Plan plan = plan_locked(target);
    if (plan.refusal.reason != nullptr) return fail(MH_ERROR_UNSUPPORTED_FUNCTION, plan.refusal.reason, plan.refusal.address);
    const near_alloc::Slot slot = near_alloc::allocate(target, plan.lo, plan.hi);
    if (slot.address == nullptr)
        return fail(MH_ERROR_MEMORY_ALLOC, "no free memory within reach of the target", target);
    const std::uint64_t at = reinterpret_cast<std::uint64_t>(slot.address);
    const trampoline::Built built =
        trampoline::build(plan, reinterpret_cast<const std::uint8_t*>(target), at, detour);
    if (built.refusal.reason != nullptr)
        return fail(MH_ERROR_UNSUPPORTED_FUNCTION, built.refusal.reason, built.refusal.address);
    if (!built.entry_reaches) return fail(MH_ERROR_MEMORY_ALLOC, "the trampoline is out of reach of the target", at);
    if (!near_alloc::write(slot, built.bytes, built.size))
        return fail(MH_ERROR_MEMORY_PROTECT, "the trampoline's memory could not be protected", at);

    Hook h;
    h.target = target;
    h.detour = detour;
    h.trampoline = at;
    h.relay = at + built.relay;
    h.copied = plan.copied;
    h.patched = plan.patched;
    for (std::size_t i = 0; i < plan.copied; ++i)
        if (built.moved_to[i] != 0xFF) h.moved_to[i] = at + built.moved_to[i];
    hooks.push_back(h);
    // Filled now, before any hook can go live.
    if (original != nullptr) *original = reinterpret_cast<void*>(at);
    return MH_OK;
}

MH_STATUS apply() {
    if (!initialized) return MH_ERROR_NOT_INITIALIZED;
    std::vector<Hook*> work;
    std::vector<freezer::Move> moves;
    for (Hook& h : hooks) {
        if (!h.queued) continue;
        h.queued = false;
        if (h.enabled) continue;
        work.push_back(&h);
        moves.push_back({h.target, h.target + h.copied, h.moved_to});
    }
    if (work.empty()) return MH_OK;

    // The thread table is sized before the freeze; a process with more
    // threads than it holds is frozen again with a bigger one.
    if (frozen.threads.size() < 256) frozen.threads.resize(256);
    freezer::Result held = freezer::Result::not_answering;
    for (int attempt = 0; attempt < 8 && held != freezer::Result::held; ++attempt) {
        held = freezer::freeze(frozen);
        if (held == freezer::Result::table_too_small) frozen.threads.resize(frozen.threads.size() * 2);
        if (held == freezer::Result::not_answering) Sleep(1);
    }
    if (held != freezer::Result::held) {
        for (Hook* h : work) h->queued = true;
        return fail(MH_UNKNOWN, "the other threads could not be held still", 0);
    }

    MH_STATUS status = MH_OK;
    for (Hook* h : work) {
        std::uint8_t bytes[trampoline::max_copied];
        std::memset(bytes, 0xCC, sizeof bytes);
        bytes[0] = 0xE9;
        const std::uint32_t rel = static_cast<std::uint32_t>(h->relay - (h->target + trampoline::patch_size));
        std::memcpy(bytes + 1, &rel, 4);
        const Patched done = patch_code(h->target, bytes, h->patched);
        if (done == Patched::not_written) {
            if (status == MH_OK) status = fail(MH_ERROR_MEMORY_PROTECT, "the target's code could not be patched", h->target);
            continue;
        }
        // Written is live, whatever became of the protection afterwards.
        h->enabled = true;
        if (done == Patched::protection_left && status == MH_OK)
            status = fail(MH_ERROR_MEMORY_PROTECT, "the target's protection could not be restored", h->target);
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(h->target), h->patched);
    }
    if (!freezer::move_threads(frozen, moves.data(), moves.size()) && status == MH_OK)
        status = fail(MH_UNKNOWN, "a held thread's position could not be read, or it could not be moved", 0);
    freezer::thaw(frozen);
    return status;
}

}  // namespace

trampoline::Refusal last_refusal() {
    std::lock_guard<std::mutex> guard(lock);
    return refusal;
}

trampoline::Plan plan_for(void* target) {
    std::lock_guard<std::mutex> guard(lock);
    return plan_locked(reinterpret_cast<std::uint64_t>(target));
}

}  // namespace engine

extern "C" {

MH_STATUS MH_Initialize(void) {
    std::lock_guard<std::mutex> guard(engine::lock);
    if (engine::initialized) return MH_ERROR_ALREADY_INITIALIZED;
    engine::initialized = true;
    return MH_OK;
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
