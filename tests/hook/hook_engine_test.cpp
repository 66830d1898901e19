// The engine on real machine code: every shape of shapes.S is hooked, called
// through its detour and through its trampoline, and gives the results it gave
// before; what cannot be moved safely is refused with a reason.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hook/engine.h"
#include "hook/engine_helpers.h"
#include "hook/hook_api.h"
#include "hook/shapes.h"
#include "hook/trampoline.h"

namespace {

constexpr int max_shapes = 64;
ShapeFn originals[max_shapes];
std::atomic<int> hits[max_shapes];

template <int I>
std::int64_t detour(std::int64_t a, std::int64_t b) {
    hits[I].fetch_add(1);
    return originals[I](a, b);
}

template <int... I>
constexpr std::array<ShapeFn, sizeof...(I)> make_detours(std::integer_sequence<int, I...>) {
    return {&detour<I>...};
}
constexpr std::array<ShapeFn, max_shapes> detours = make_detours(std::make_integer_sequence<int, max_shapes>{});

using hook_test::initialize;
using hook_test::why;

using Inputs = std::vector<std::pair<std::int64_t, std::int64_t>>;
const Inputs any_inputs = {{1, 2}, {2, 1}, {5, 5}, {-1, 1}, {1, -1}, {LLONG_MIN, 1}, {LLONG_MAX, -1}, {0, 0}, {3, 0x80}};
// Loop counts: small and positive.
const Inputs loop_inputs = {{1, 2}, {2, 1}, {5, 5}, {3, 100}};

struct Shape {
    const char* name;
    ShapeFn fn;
    const Inputs* inputs;
    // A branch back to the first byte from past the patch is a call of the
    // hooked function again, so it passes the detour once more.
    bool reenters = false;
};

#define JCC_SHAPES(cc) {"jcc_short_" #cc, jcc_short_##cc, &any_inputs}, {"jcc_near_" #cc, jcc_near_##cc, &any_inputs},

const std::vector<Shape> hookable = {
    {"plain_prologue", plain_prologue, &any_inputs},
    {"rip_lea", rip_lea, &any_inputs},
    {"rip_mov", rip_mov, &any_inputs},
    {"rip_cmp", rip_cmp, &any_inputs},
    {"call_at_entry", call_at_entry, &any_inputs},
    {"jmp_short_moved", jmp_short_moved, &any_inputs},
    {"jmp_near_moved", jmp_near_moved, &any_inputs},
    {"loop_to_entry", loop_to_entry, &loop_inputs},
    {"loop_to_entry_with_extent", loop_to_entry_with_extent, &loop_inputs, true},
    {"thunk_jmp", thunk_jmp, &any_inputs},
    {"short_before_padding", short_before_padding, &any_inputs},
    {"sig_path_to_hash", sig_path_to_hash, &any_inputs},
    {"sig_look_for_path", sig_look_for_path, &any_inputs},
    {"sig_check_file_a", sig_check_file_a, &any_inputs},
    {"sig_check_file_c", sig_check_file_c, &any_inputs},
    {"sig_load_file", sig_load_file, &any_inputs},
    {"sig_req_player", sig_req_player, &any_inputs},
    {"sig_load_file_step2", sig_load_file_step2, &any_inputs},
    JCC_SHAPES(o) JCC_SHAPES(no) JCC_SHAPES(b) JCC_SHAPES(ae) JCC_SHAPES(e) JCC_SHAPES(ne) JCC_SHAPES(be)
    JCC_SHAPES(a) JCC_SHAPES(s) JCC_SHAPES(ns) JCC_SHAPES(p) JCC_SHAPES(np) JCC_SHAPES(l) JCC_SHAPES(ge)
    JCC_SHAPES(le) JCC_SHAPES(g)
};

// The shapes' bytes as they were before any hook, taken at start-up.
constexpr std::size_t snapshot_size = 512;
struct Snapshot {
    std::vector<std::array<std::uint8_t, snapshot_size>> bytes;
    Snapshot() {
        for (const Shape& s : hookable) {
            std::array<std::uint8_t, snapshot_size> b;
            std::memcpy(b.data(), reinterpret_cast<const void*>(s.fn), snapshot_size);
            bytes.push_back(b);
        }
    }
};
const Snapshot snapshot;

// The plan for a shape from its bytes before hooking.
trampoline::Plan original_plan(std::size_t i) {
    const std::uint64_t target = reinterpret_cast<std::uint64_t>(hookable[i].fn);
    trampoline::Extent extent;
    DWORD64 image = 0;
    if (PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(target, &image, nullptr)) {
        extent = {image + f->BeginAddress, image + f->EndAddress};
        if (extent.begin != target || extent.end > target + snapshot_size) extent = {};
    }
    return trampoline::plan({snapshot.bytes[i].data(), target, snapshot_size}, target, extent);
}

// Whether a shape's trampoline, built for an address out of rel32 reach of
// every destination, must still work with absolute branches: all forms but
// RIP-relative data, which is refused there instead.
bool moves_relative_branches(const Shape& s) {
    const std::string n = s.name;
    return n.rfind("jcc_", 0) == 0 || n.rfind("jmp_", 0) == 0 || n == "call_at_entry" || n.rfind("loop_to_entry", 0) == 0;
}

TEST(HookEngine, EveryShapeIsHookedAndKeepsItsResultsThroughDetourAndTrampoline) {
    initialize();
    ASSERT_LE(hookable.size(), static_cast<std::size_t>(max_shapes));
    std::vector<std::vector<std::int64_t>> expected(hookable.size());
    for (std::size_t i = 0; i < hookable.size(); ++i)
        for (const auto& [a, b] : *hookable[i].inputs) expected[i].push_back(hookable[i].fn(a, b));

    for (std::size_t i = 0; i < hookable.size(); ++i) {
        const Shape& s = hookable[i];
        void* original = nullptr;
        const MH_STATUS st = MH_CreateHook(reinterpret_cast<void*>(s.fn), reinterpret_cast<void*>(detours[i]), &original);
        ASSERT_EQ(st, MH_OK) << s.name << ": " << MH_StatusToString(st) << ", " << why();
        ASSERT_NE(original, nullptr) << s.name;
        originals[i] = reinterpret_cast<ShapeFn>(original);
        // The trampoline works before the hook is live.
        for (std::size_t k = 0; k < s.inputs->size(); ++k) {
            const auto& [a, b] = (*s.inputs)[k];
            EXPECT_EQ(originals[i](a, b), expected[i][k]) << s.name << " trampoline(" << a << ", " << b << ")";
        }
        EXPECT_EQ(hits[i].load(), 0) << s.name;
        ASSERT_EQ(MH_QueueEnableHook(reinterpret_cast<void*>(s.fn)), MH_OK) << s.name;
    }
    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << why();

    // Trampolines share blocks, and no page of them is left writable.
    std::vector<std::uint64_t> blocks;
    for (std::size_t i = 0; i < hookable.size(); ++i) {
        MEMORY_BASIC_INFORMATION mbi;
        ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(originals[i]), &mbi, sizeof mbi), 0u);
        EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << hookable[i].name;
        const std::uint64_t block = reinterpret_cast<std::uint64_t>(mbi.AllocationBase);
        if (std::find(blocks.begin(), blocks.end(), block) == blocks.end()) blocks.push_back(block);
    }
    EXPECT_EQ(blocks.size(), 1u) << "the trampolines of " << hookable.size() << " hooks fit one block";

    for (std::size_t i = 0; i < hookable.size(); ++i) {
        const Shape& s = hookable[i];
        for (std::size_t k = 0; k < s.inputs->size(); ++k) {
            const auto& [a, b] = (*s.inputs)[k];
            EXPECT_EQ(s.fn(a, b), expected[i][k]) << s.name << "(" << a << ", " << b << ") through the detour";
        }
        if (s.reenters)
            EXPECT_GT(hits[i].load(), static_cast<int>(s.inputs->size())) << s.name << ": calls that reached the detour";
        else
            EXPECT_EQ(hits[i].load(), static_cast<int>(s.inputs->size())) << s.name << ": calls that reached the detour";
    }
}

TEST(HookEngine, RefusesTargetsThatCannotBeMovedAndLeavesThemUntouched) {
    initialize();
    struct Refused {
        const char* name;
        ShapeFn fn;
    };
    const Refused refused[] = {
        {"single_ret", single_ret},
        {"shorter_than_patch", shorter_than_patch},
        {"jmp_before_patch_covered", jmp_before_patch_covered},
        {"jrcxz_in_moved_bytes", jrcxz_in_moved_bytes},
        {"loop_into_prologue", loop_into_prologue},
        {"far_branch_into_prologue", far_branch_into_prologue},
        {"leaf_loop_into_patch", leaf_loop_into_patch},
        {"call_then_add", call_then_add},
    };
    for (const Refused& r : refused) {
        std::uint8_t before[32];
        std::memcpy(before, reinterpret_cast<const void*>(r.fn), sizeof before);
        void* original = nullptr;
        const MH_STATUS st = MH_CreateHook(reinterpret_cast<void*>(r.fn), reinterpret_cast<void*>(detours[0]), &original);
        EXPECT_EQ(st, MH_ERROR_UNSUPPORTED_FUNCTION) << r.name << ": " << MH_StatusToString(st);
        EXPECT_EQ(original, nullptr) << r.name;
        const trampoline::Refusal why_not = engine::last_refusal();
        ASSERT_NE(why_not.reason, nullptr) << r.name;
        const std::uint64_t start = reinterpret_cast<std::uint64_t>(r.fn);
        EXPECT_GE(why_not.address, start) << r.name << ": " << why_not.reason;
        EXPECT_LT(why_not.address, start + 512) << r.name << ": " << why_not.reason;
        EXPECT_EQ(MH_QueueEnableHook(reinterpret_cast<void*>(r.fn)), MH_ERROR_NOT_CREATED) << r.name;
        EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(r.fn), sizeof before), 0) << r.name;
    }
}

TEST(HookEngine, PaddingAfterAShortFunctionIsTakenOnlyWhenNoFunctionStartsInIt) {
    // ret, then nops.
    const std::uint8_t code[] = {0xC3, 0x90, 0x0F, 0x1F, 0x00, 0x90, 0x90, 0x90};
    const std::uint64_t target = 0x140002000;
    const trampoline::Plan padded = trampoline::plan({code, target, sizeof code}, target, {});
    EXPECT_EQ(padded.refusal.reason, nullptr);
    EXPECT_EQ(padded.copied, 1);
    EXPECT_EQ(padded.patched, trampoline::patch_size);
    const trampoline::Plan next_inside = trampoline::plan({code, target, sizeof code}, target, {}, target + 2);
    EXPECT_NE(next_inside.refusal.reason, nullptr);
    const trampoline::Plan next_after = trampoline::plan({code, target, sizeof code}, target, {}, target + 5);
    EXPECT_EQ(next_after.refusal.reason, nullptr);
    // The readable bytes end inside the padding.
    const trampoline::Plan cut = trampoline::plan({code, target, 3}, target, {});
    EXPECT_NE(cut.refusal.reason, nullptr);
    // A branch of the function into the padding is a branch into the patch.
    const std::uint8_t branchy[] = {0x75, 0x01, 0xC3, 0x90, 0x90, 0x90, 0xC3};
    const trampoline::Plan into = trampoline::plan({branchy, target, sizeof branchy}, target, {target, target + 7});
    EXPECT_NE(into.refusal.reason, nullptr);
}

TEST(HookEngine, TheSweepTakesBytesAfterUndecodableOnesForPossibleBranchesIntoThePatch) {
    // mov rax, rcx; inc rax; ret; then a byte invalid in 64-bit code (push es),
    // then what may be jmp short back to the third byte.
    const std::uint64_t target = 0x140003000;
    const std::uint8_t branch_back[] = {0x48, 0x89, 0xC8, 0x48, 0xFF, 0xC0, 0xC3, 0x06, 0xEB, 0xF8};
    const trampoline::Plan refused = trampoline::plan({branch_back, target, sizeof branch_back}, target,
                                                      {target, target + sizeof branch_back});
    ASSERT_NE(refused.refusal.reason, nullptr);
    EXPECT_EQ(refused.refusal.address, target + 8);
    const std::uint8_t harmless[] = {0x48, 0x89, 0xC8, 0x48, 0xFF, 0xC0, 0xC3, 0x06, 0xEB, 0x00};
    const trampoline::Plan accepted =
        trampoline::plan({harmless, target, sizeof harmless}, target, {target, target + sizeof harmless});
    EXPECT_EQ(accepted.refusal.reason, nullptr);
}

// Executable memory for a trampoline built for another address.
std::uint8_t* executable_copy(const trampoline::Built& b) {
    void* p = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (p != nullptr) std::memcpy(p, b.bytes, b.size);
    return static_cast<std::uint8_t*>(p);
}

TEST(HookEngine, TrampolinesOutOfRel32ReachUseAbsoluteBranchesThatStillWork) {
    for (std::size_t i = 0; i < hookable.size(); ++i) {
        const Shape& s = hookable[i];
        if (!moves_relative_branches(s)) continue;
        const trampoline::Plan plan = original_plan(i);
        ASSERT_EQ(plan.refusal.reason, nullptr) << s.name << ": " << plan.refusal.reason;
        // Built for an address 3 GB away, every outside destination is out of
        // rel32 reach, so the result holds no relative branch out of itself
        // and runs wherever it is copied.
        const std::uint64_t far_away = plan.target + (std::uint64_t{3} << 30);
        const trampoline::Built b = trampoline::build(plan, snapshot.bytes[i].data(), far_away, 0);
        ASSERT_EQ(b.refusal.reason, nullptr) << s.name << ": " << b.refusal.reason;
        EXPECT_FALSE(b.entry_reaches) << s.name;
        std::uint8_t* code = executable_copy(b);
        ASSERT_NE(code, nullptr);
        FlushInstructionCache(GetCurrentProcess(), code, b.size);
        const ShapeFn fn = reinterpret_cast<ShapeFn>(code);
        // The copy jumps back into the original function past its patch; the
        // function itself (hooked or not) computes the original results.
        for (const auto& [a, b2] : *s.inputs) EXPECT_EQ(fn(a, b2), s.fn(a, b2)) << s.name << "(" << a << ", " << b2 << ")";
        VirtualFree(code, 0, MEM_RELEASE);
    }
}

TEST(HookEngine, RipRelativeOperandsOutOfReachOfTheTrampolineAreRefused) {
    // lea rax, [rip+0x100]; mov rax, [rip+0x100]; cmp dword [rip+0x100], 7; each then ret.
    const std::vector<std::vector<std::uint8_t>> codes = {
        {0x48, 0x8D, 0x05, 0x00, 0x01, 0x00, 0x00, 0xC3},
        {0x48, 0x8B, 0x05, 0x00, 0x01, 0x00, 0x00, 0xC3},
        {0x83, 0x3D, 0x00, 0x01, 0x00, 0x00, 0x07, 0xC3},
    };
    const std::uint64_t target = 0x140001000;
    for (const auto& code : codes) {
        const trampoline::Plan plan = trampoline::plan({code.data(), target, code.size()}, target, {});
        ASSERT_EQ(plan.refusal.reason, nullptr);
        const std::uint64_t data = target + code.size() - 1 + 0x100;
        EXPECT_LE(plan.lo, data) << "the trampoline's range holds the data's neighbourhood";
        EXPECT_GE(plan.hi, data);
        const std::uint64_t far_away = plan.target + (std::uint64_t{3} << 30);
        EXPECT_GT(far_away, plan.hi);
        const trampoline::Built b = trampoline::build(plan, code.data(), far_away, 0);
        EXPECT_NE(b.refusal.reason, nullptr);
        const trampoline::Built near_enough = trampoline::build(plan, code.data(), target + 0x10000, 0);
        EXPECT_EQ(near_enough.refusal.reason, nullptr);
    }
}

TEST(HookEngine, RipRelativeDataNearlyTwoGigabytesAwayIsStillReachedFromTheTrampoline) {
    initialize();
    // Code and data almost 2 GB apart: the trampoline must lie between them.
    constexpr std::uint64_t distance = 0x7FFE0000;
    std::uint8_t* code = nullptr;
    std::uint8_t* data = nullptr;
    for (int attempt = 0; attempt < 16 && data == nullptr; ++attempt) {
        code = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(code, nullptr);
        data = static_cast<std::uint8_t*>(
            VirtualAlloc(code + distance, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (data == nullptr) {
            VirtualFree(code, 0, MEM_RELEASE);
            code = nullptr;
        }
    }
    if (data == nullptr) GTEST_SKIP() << "no free memory 2 GB above a code block";
    const std::int64_t value = 0x123456789;
    std::memcpy(data, &value, 8);
    // mov rax, [rip+disp]; add rax, rcx; ret
    const std::int32_t disp = static_cast<std::int32_t>(data - (code + 7));
    const std::uint8_t bytes[] = {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x48, 0x01, 0xC8, 0xC3};
    std::memcpy(code, bytes, sizeof bytes);
    std::memcpy(code + 3, &disp, 4);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(code, 0x10000, PAGE_EXECUTE_READ, &old));
    const ShapeFn target = reinterpret_cast<ShapeFn>(code);
    ASSERT_EQ(target(5, 0), value + 5);

    void* original = nullptr;
    const int slot = max_shapes - 1;
    ASSERT_EQ(MH_CreateHook(code, reinterpret_cast<void*>(detours[slot]), &original), MH_OK) << why();
    originals[slot] = reinterpret_cast<ShapeFn>(original);
    const std::int64_t tramp = reinterpret_cast<std::int64_t>(original);
    EXPECT_LT(reinterpret_cast<std::int64_t>(data) - tramp, std::int64_t{1} << 31);
    EXPECT_EQ(originals[slot](7, 0), value + 7);
    ASSERT_EQ(MH_QueueEnableHook(code), MH_OK);
    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << why();
    EXPECT_EQ(target(9, 0), value + 9);
    EXPECT_EQ(hits[slot].load(), 1);
}

// Under load: threads call busy_target all the time while its hook goes live.
constexpr std::int64_t marker = std::int64_t{1} << 40;
ShapeFn busy_original = nullptr;
std::int64_t busy_detour(std::int64_t a, std::int64_t b) { return busy_original(a, b) + marker; }

TEST(HookEngine, ThreadsCallingTheTargetDuringTheApplyNeverCrashAndAllLaterCallsReachTheDetour) {
    initialize();
    constexpr int thread_count = 4;
    std::atomic<bool> stop{false};
    std::atomic<bool> applied{false};
    std::atomic<long long> calls{0};
    std::atomic<long long> wrong{0};
    std::atomic<long long> missed{0};
    std::atomic<long long> after{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (std::int64_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
                const bool live = applied.load(std::memory_order_acquire);
                const std::int64_t r = busy_target(t, k);
                if (r != t + k && r != t + k + marker) wrong.fetch_add(1);
                if (live && r != t + k + marker) missed.fetch_add(1);
                if (live) after.fetch_add(1, std::memory_order_relaxed);
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    while (calls.load() < 100000) std::this_thread::yield();
    void* original = nullptr;
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(busy_target), reinterpret_cast<void*>(busy_detour), &original), MH_OK)
        << why();
    busy_original = reinterpret_cast<ShapeFn>(original);
    ASSERT_EQ(MH_QueueEnableHook(reinterpret_cast<void*>(busy_target)), MH_OK);
    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << why();
    applied.store(true, std::memory_order_release);
    while (after.load() < 100000) std::this_thread::yield();
    stop = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(missed.load(), 0);
}

// A thread parked inside the patched bytes.
std::atomic<bool> spinner_running{false};
std::atomic<bool> spinner_release{false};
alignas(16) std::uint64_t parked_stack[64];

DWORD WINAPI spinner(void*) {
    spinner_running = true;
    while (!spinner_release.load()) YieldProcessor();
    return 0;
}

ShapeFn parked_original = nullptr;
std::int64_t parked_detour(std::int64_t a, std::int64_t b) { return parked_original(a, b); }

TEST(HookEngine, AThreadStandingInsideThePatchedBytesIsMovedToTheTrampoline) {
    initialize();
    HANDLE h = CreateThread(nullptr, 0, spinner, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    while (!spinner_running.load()) Sleep(1);
    ASSERT_NE(SuspendThread(h), static_cast<DWORD>(-1));
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(h, &ctx));
    // Park it at parked_target+2 (after mov eax, ecx) with eax = 10, on a
    // small stack whose return address leads to parked_landing, which goes
    // back to the thread's own stack.
    parked_saved_rsp = ctx.Rsp;
    parked_stack[62] = reinterpret_cast<std::uint64_t>(&parked_landing);
    ctx.Rsp = reinterpret_cast<std::uint64_t>(&parked_stack[62]);
    ctx.Rip = reinterpret_cast<std::uint64_t>(&parked_target) + 2;
    ctx.Rax = 10;
    ASSERT_TRUE(SetThreadContext(h, &ctx));

    void* original = nullptr;
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(parked_target), reinterpret_cast<void*>(parked_detour), &original),
              MH_OK)
        << why();
    parked_original = reinterpret_cast<ShapeFn>(original);
    ASSERT_EQ(MH_QueueEnableHook(reinterpret_cast<void*>(parked_target)), MH_OK);
    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << why();

    CONTEXT after = {};
    after.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(h, &after));
    EXPECT_EQ(after.Rip, reinterpret_cast<std::uint64_t>(original) + 2) << "moved to the copy of add eax, 5";

    ResumeThread(h);
    ASSERT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_EQ(parked_result.load(), (10 + 5) * 3);
    EXPECT_EQ(parked_target(2, 0), (2 + 5) * 3);
}

}  // namespace
