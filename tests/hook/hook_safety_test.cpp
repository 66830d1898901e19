// The engine where a careless one crashes or says what is not so: a thread
// inside the callee of a moved call, hooks that overlap, a target that cannot
// be written, a target another library changed after the hook was made, and
// stack walks through a trampoline. All on the real code of shapes.S.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hook/engine.h"
#include "hook/engine_helpers.h"
#include "hook/hook_api.h"
#include "hook/shapes.h"

namespace {

using hook_test::initialize;
using hook_test::why;

void* fn(ShapeFn f) { return reinterpret_cast<void*>(f); }
std::int64_t as_arg(ShapeFn f) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(f)); }

// Counting detours, one per hook a test makes.
struct Counted {
    ShapeFn original = nullptr;
    std::atomic<int> hits{0};
};
Counted counted[9];
template <int I>
std::int64_t counting_detour(std::int64_t a, std::int64_t b) {
    counted[I].hits.fetch_add(1);
    const std::int64_t r = counted[I].original(a, b);
    // Not a tail call: the detour's frame stays on the stack below the trampoline's.
    counted[I].hits.fetch_add(0);
    return r;
}
const ShapeFn counting[9] = {counting_detour<0>, counting_detour<1>, counting_detour<2>,
                             counting_detour<3>, counting_detour<4>, counting_detour<5>,
                             counting_detour<6>, counting_detour<7>, counting_detour<8>};

MH_STATUS create(ShapeFn target, int slot) {
    void* original = nullptr;
    const MH_STATUS st = MH_CreateHook(fn(target), fn(counting[slot]), &original);
    if (st == MH_OK) counted[slot].original = reinterpret_cast<ShapeFn>(original);
    return st;
}

// A callee that holds its caller until released.
HANDLE entered = nullptr;
HANDLE release = nullptr;
std::int64_t waiting_callee(std::int64_t, std::int64_t b) {
    SetEvent(entered);
    WaitForSingleObject(release, 30000);
    return b * 2;
}

TEST(HookSafety, AThreadInsideTheCalleeOfAMovedCallReturnsSafely) {
    initialize();
    struct Case {
        const char* name;
        ShapeFn target;
        MH_STATUS create;
        std::int64_t result;  // of target(waiting_callee, 21)
    };
    // call rcx; add rax, 5: the callee would return into the patch, so the
    // target is refused. sub rsp, 40; call rcx: it returns past the patch.
    const Case cases[] = {
        {"call_then_add", call_then_add, MH_ERROR_UNSUPPORTED_FUNCTION, 21 * 2 + 5},
        {"alloc_then_call_parked", alloc_then_call_parked, MH_OK, 21 * 2},
    };
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::int64_t result = -1;
        std::thread parked([&] { result = c.target(as_arg(waiting_callee), 21); });
        ASSERT_EQ(WaitForSingleObject(entered, 30000), WAIT_OBJECT_0) << c.name;
        const MH_STATUS st = create(c.target, i);
        EXPECT_EQ(st, c.create) << c.name << ": " << why();
        // Applied whenever created: a hook wrongly accepted shows as the crash
        // of the parked thread.
        if (st == MH_OK) {
            ASSERT_EQ(MH_QueueEnableHook(fn(c.target)), MH_OK);
            ASSERT_EQ(MH_ApplyQueued(), MH_OK) << why();
        }
        SetEvent(release);
        parked.join();
        EXPECT_EQ(result, c.result) << c.name << ": the parked thread's result";
        // Later calls take the hook, when there is one.
        EXPECT_EQ(c.target(as_arg(waiting_callee), 4), c.result == 21 * 2 ? 8 : 13) << c.name;
        EXPECT_EQ(counted[i].hits.load(), c.create == MH_OK ? 1 : 0) << c.name;
        CloseHandle(entered);
        CloseHandle(release);
    }
}

TEST(HookSafety, AHookWhosePatchWouldOverlapAnotherIsRefusedAndChangesNothing) {
    initialize();
    // The first hook, then one whose patch overlaps it; +1 is the start of
    // the second instruction (mov rbx, rcx).
    struct Case {
        const char* name;
        std::uint8_t* first;
        std::uint8_t* second;
        int slot;
    };
    const Case cases[] = {
        {"X, then X+1 inside its patch", reinterpret_cast<std::uint8_t*>(overlap_later),
         reinterpret_cast<std::uint8_t*>(overlap_later) + 1, 2},
        {"X+1, then X whose patch covers it", reinterpret_cast<std::uint8_t*>(overlap_earlier) + 1,
         reinterpret_cast<std::uint8_t*>(overlap_earlier), 6},
    };
    for (const Case& c : cases) {
        void* original = nullptr;
        ASSERT_EQ(MH_CreateHook(c.first, fn(counting[c.slot]), &original), MH_OK) << c.name << ": " << why();
        counted[c.slot].original = reinterpret_cast<ShapeFn>(original);
        std::uint8_t before[16];
        const std::uint8_t* low = c.first < c.second ? c.first : c.second;
        std::memcpy(before, low, sizeof before);
        void* second_original = nullptr;
        EXPECT_EQ(MH_CreateHook(c.second, fn(counting[c.slot]), &second_original), MH_ERROR_UNSUPPORTED_FUNCTION)
            << c.name;
        EXPECT_EQ(second_original, nullptr) << c.name;
        EXPECT_EQ(MH_QueueEnableHook(c.second), MH_ERROR_NOT_CREATED) << c.name;
        EXPECT_EQ(std::memcmp(before, low, sizeof before), 0) << c.name;
    }
    // The first hook of the first pair goes live and works, its jump whole.
    ASSERT_EQ(MH_QueueEnableHook(fn(overlap_later)), MH_OK);
    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << why();
    EXPECT_EQ(overlap_later(3, 4), 11);
    EXPECT_EQ(counted[2].hits.load(), 1);
}

// Another hooking library's detour, written over the target by hand.
std::int64_t other_library(std::int64_t a, std::int64_t b) { return a * 1000 + b; }

void write_code(void* at, const void* bytes, std::size_t size) {
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(at, size, PAGE_EXECUTE_READWRITE, &old));
    std::memcpy(at, bytes, size);
    DWORD was = 0;
    ASSERT_TRUE(VirtualProtect(at, size, old, &was));
    FlushInstructionCache(GetCurrentProcess(), at, size);
}

TEST(HookSafety, ATargetChangedBetweenCreateAndApplyIsNotOverwrittenUntilItIsBack) {
    initialize();
    std::uint8_t* target = reinterpret_cast<std::uint8_t*>(changed_target);
    std::uint8_t original_bytes[5];
    std::memcpy(original_bytes, target, 5);
    ASSERT_EQ(create(changed_target, 7), MH_OK) << why();
    ASSERT_EQ(MH_QueueEnableHook(fn(changed_target)), MH_OK);

    // The other library jumps to its own detour from the target's first byte.
    std::uint8_t jump[5] = {0xE9};
    const std::int64_t rel = reinterpret_cast<std::int64_t>(&other_library) - reinterpret_cast<std::int64_t>(target + 5);
    ASSERT_LT(rel < 0 ? -rel : rel, std::int64_t{1} << 31);
    const std::int32_t rel32 = static_cast<std::int32_t>(rel);
    std::memcpy(jump + 1, &rel32, 4);
    write_code(target, jump, sizeof jump);
    ASSERT_EQ(changed_target(2, 3), 2003);

    EXPECT_EQ(MH_ApplyQueued(), MH_ERROR_UNSUPPORTED_FUNCTION) << why();
    EXPECT_EQ(engine::last_refusal().address, reinterpret_cast<std::uint64_t>(target));
    EXPECT_EQ(std::memcmp(target, jump, sizeof jump), 0) << "the other library's jump was overwritten";
    EXPECT_EQ(changed_target(2, 3), 2003);
    EXPECT_EQ(MH_ApplyQueued(), MH_ERROR_UNSUPPORTED_FUNCTION) << "the hook stays queued and is tried again";

    // Once the other library has gone, the queued hook goes live.
    write_code(target, original_bytes, sizeof original_bytes);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK) << why();
    EXPECT_EQ(changed_target(2, 3), 2 + 3 * 2);
    EXPECT_EQ(counted[7].hits.load(), 1);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK) << "nothing left queued";
}

// A stack walk from inside the callee of a hooked alloc_then_call_walked.
struct Walk {
    std::uint64_t unwound[32] = {};  // instruction pointers met by RtlVirtualUnwind
    int unwound_count = 0;
    void* captured[32] = {};         // RtlCaptureStackBackTrace
    int captured_count = 0;
};
Walk walk;

std::int64_t walking_callee(std::int64_t, std::int64_t b) {
    CONTEXT ctx;
    RtlCaptureContext(&ctx);
    walk.unwound_count = 0;
    while (walk.unwound_count < 32 && ctx.Rip != 0) {
        walk.unwound[walk.unwound_count++] = ctx.Rip;
        DWORD64 base = 0;
        PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(ctx.Rip, &base, nullptr);
        if (f == nullptr) {
            // A leaf: the return address is on top of the stack.
            ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
            ctx.Rsp += 8;
            continue;
        }
        void* handler_data = nullptr;
        DWORD64 frame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, ctx.Rip, f, &ctx, &handler_data, &frame, nullptr);
    }
    walk.captured_count = RtlCaptureStackBackTrace(0, 32, walk.captured, nullptr);
    return b + 1;
}

// Calls the hooked function; the walk must come back here.
ShapeFn volatile walked_target = alloc_then_call_walked;
std::atomic<int> walker_calls{0};
std::int64_t call_walked() {
    const std::int64_t r = walked_target(as_arg(walking_callee), 41);
    walker_calls.fetch_add(1);
    return r;
}
std::int64_t (*volatile call_walked_ptr)() = call_walked;

struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool holds(std::uint64_t pc) const { return pc > begin && pc <= end; }  // a return address may equal end
};
Range function_of(const void* code) {
    DWORD64 base = 0;
    PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(code), &base, nullptr);
    return f != nullptr ? Range{base + f->BeginAddress, base + f->EndAddress} : Range{};
}

// The position in walk of the first pc inside range at or after from, or -1.
int find_in(const std::uint64_t* pcs, int count, const Range& r, int from) {
    for (int i = from; i < count; ++i)
        if (r.holds(pcs[i])) return i;
    return -1;
}

TEST(HookSafety, AStackWalkFromTheCalleeOfAMovedCallReachesTheDetourAndItsCaller) {
    initialize();
    const Range caller = function_of(reinterpret_cast<const void*>(call_walked));
    const Range detour = function_of(reinterpret_cast<const void*>(counting[3]));
    ASSERT_NE(caller.end, 0u);
    ASSERT_NE(detour.end, 0u);

    // The walker works on the function before it is hooked.
    ASSERT_EQ(call_walked_ptr(), 42);
    ASSERT_GE(find_in(walk.unwound, walk.unwound_count, caller, 0), 0) << "the walker itself does not work";

    ASSERT_EQ(create(alloc_then_call_walked, 3), MH_OK) << why();
    ASSERT_EQ(MH_QueueEnableHook(fn(alloc_then_call_walked)), MH_OK);
    ASSERT_EQ(MH_ApplyQueued(), MH_OK) << why();
    ASSERT_EQ(call_walked_ptr(), 42);
    ASSERT_EQ(counted[3].hits.load(), 1);

    const Range trampoline = {reinterpret_cast<std::uint64_t>(counted[3].original),
                              reinterpret_cast<std::uint64_t>(counted[3].original) + 16};
    const int in_trampoline = find_in(walk.unwound, walk.unwound_count, trampoline, 0);
    ASSERT_GE(in_trampoline, 0) << "the walk does not pass the trampoline";
    const int in_detour = find_in(walk.unwound, walk.unwound_count, detour, in_trampoline + 1);
    EXPECT_EQ(in_detour, in_trampoline + 1) << "the detour's frame is lost after the trampoline";
    EXPECT_GT(find_in(walk.unwound, walk.unwound_count, caller, in_trampoline + 1), in_detour)
        << "the walk does not reach the caller of the detour";

    std::uint64_t captured[32];
    for (int i = 0; i < walk.captured_count; ++i) captured[i] = reinterpret_cast<std::uint64_t>(walk.captured[i]);
    const int t = find_in(captured, walk.captured_count, trampoline, 0);
    ASSERT_GE(t, 0) << "RtlCaptureStackBackTrace does not pass the trampoline";
    EXPECT_EQ(find_in(captured, walk.captured_count, detour, t + 1), t + 1);
    EXPECT_GT(find_in(captured, walk.captured_count, caller, t + 1), t + 1);
}

DWORD WINAPI idle(void* stop) {
    while (WaitForSingleObject(static_cast<HANDLE>(stop), 1) == WAIT_TIMEOUT) {
    }
    return 0;
}

TEST(HookSafety, ALiveThreadTheFreezerCannotHoldStopsTheApplyWithNothingWritten) {
    initialize();
    // A thread suspended as often as the system allows refuses one more
    // suspension: the freezer cannot hold it, and cannot know it stands still.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, idle, stop, 0, nullptr);
    ASSERT_NE(t, nullptr);
    int suspended = 0;
    while (suspended < 1000 && SuspendThread(t) != static_cast<DWORD>(-1)) ++suspended;
    if (suspended == 1000) {
        for (int i = 0; i < suspended; ++i) ResumeThread(t);
        GTEST_SKIP() << "no limit to suspensions here";
    }
    std::uint8_t before[8];
    std::memcpy(before, reinterpret_cast<const void*>(behind_unholdable), sizeof before);
    ASSERT_EQ(create(behind_unholdable, 8), MH_OK) << why();
    ASSERT_EQ(MH_QueueEnableHook(fn(behind_unholdable)), MH_OK);
    EXPECT_EQ(MH_ApplyQueued(), MH_UNKNOWN) << why();
    // The reason names the call that refused and the thread.
    const std::string refused = "SuspendThread failed for thread " + std::to_string(GetThreadId(t)) + ": error ";
    EXPECT_EQ(engine::last_apply_detail().substr(0, refused.size()), refused) << engine::last_apply_detail();
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(behind_unholdable), sizeof before), 0);
    EXPECT_EQ(behind_unholdable(3, 4), 11);
    EXPECT_EQ(counted[8].hits.load(), 0);

    // Once it can be held, the hook, still queued, goes live.
    ResumeThread(t);
    --suspended;
    EXPECT_EQ(MH_ApplyQueued(), MH_OK) << why();
    EXPECT_EQ(engine::last_apply_detail(), "");
    EXPECT_EQ(behind_unholdable(3, 4), 11);
    EXPECT_EQ(counted[8].hits.load(), 1);
    for (int i = 0; i < suspended; ++i) ResumeThread(t);
    SetEvent(stop);
    EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(stop);
}

// Code in a view of a section mapped without write access: its protection
// cannot be changed to writable.
struct ReadOnlyCode {
    HANDLE section = nullptr;
    std::uint8_t* writable = nullptr;
    std::uint8_t* code = nullptr;
    explicit ReadOnlyCode(ShapeFn copy_of) {
        section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 0x10000, nullptr);
        writable = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE | FILE_MAP_EXECUTE, 0, 0, 0x10000));
        code = static_cast<std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, 0x10000));
        if (writable == nullptr || code == nullptr) return;
        std::memset(writable, 0xCC, 0x10000);
        std::memcpy(writable + 0x100, reinterpret_cast<const void*>(copy_of), 16);
        code += 0x100;
        FlushInstructionCache(GetCurrentProcess(), code, 16);
    }
};

// Last in this file: the unwritable hook stays queued for good, so every
// later apply in this process would report it.
TEST(HookSafety, AnUnwritableTargetStaysQueuedAndEachApplySaysSoWhileTheOtherHookIsLive) {
    initialize();
    ReadOnlyCode bad(unwritable_neighbour);
    ASSERT_NE(bad.code, nullptr);
    DWORD old = 0;
    ASSERT_FALSE(VirtualProtect(bad.code, 5, PAGE_EXECUTE_READWRITE, &old)) << "the view can be made writable";
    const ShapeFn bad_fn = reinterpret_cast<ShapeFn>(bad.code);
    ASSERT_EQ(bad_fn(3, 4), 11);
    std::uint8_t before[16];
    std::memcpy(before, bad.code, sizeof before);

    // The good hook is created first, the unwritable one second.
    ASSERT_EQ(create(unwritable_neighbour, 4), MH_OK) << why();
    ASSERT_EQ(create(bad_fn, 5), MH_OK) << why();
    ASSERT_EQ(MH_QueueEnableHook(fn(unwritable_neighbour)), MH_OK);
    ASSERT_EQ(MH_QueueEnableHook(bad.code), MH_OK);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(MH_ApplyQueued(), MH_ERROR_MEMORY_PROTECT) << "apply " << attempt + 1;
        EXPECT_EQ(engine::last_refusal().address, reinterpret_cast<std::uint64_t>(bad.code));
        EXPECT_EQ(std::memcmp(before, bad.code, sizeof before), 0) << "apply " << attempt + 1;
        EXPECT_EQ(bad_fn(3, 4), 11);
        EXPECT_EQ(counted[5].hits.load(), 0);
        // The good hook is live after the first apply, and is not written twice.
        EXPECT_EQ(unwritable_neighbour(3, 4), 11);
        EXPECT_EQ(counted[4].hits.load(), attempt + 1);
    }
}

}  // namespace
