// The plugin's record of what its hooks overwrite, on real code with the
// hooking library the plugin links: every hook is in the record, with its
// target's bytes as the game had them, before the hooks are switched on,
// also when some of them are made at a later try; and a target near the end
// of readable memory keeps what can be read without the plugin faulting.
#include "plugin/hook_record.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/hook_install.h"
#include "plugin/hook_plan.h"
#include "scan/signatures.h"

namespace {

// Functions of the test's own: push rbx; lea rax, [rcx+rdx]; pop rbx; ret,
// 16 bytes apart in one page, and the page as it was before any hook.
struct Code {
    std::uint8_t* page = nullptr;
    std::uint8_t before[4096] = {};
};

Code make_code(int functions) {
    Code c;
    c.page = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (c.page == nullptr) return c;
    const std::uint8_t body[] = {0x53, 0x48, 0x8D, 0x04, 0x11, 0x5B, 0xC3};
    std::memset(c.page, 0xCC, 4096);
    for (int i = 0; i < functions; ++i) std::memcpy(c.page + 16 * i, body, sizeof body);
    DWORD old = 0;
    VirtualProtect(c.page, 4096, PAGE_EXECUTE_READ, &old);
    std::memcpy(c.before, c.page, sizeof c.before);
    return c;
}

// The record as it stood at each switch-on, and the bytes of each target then.
std::vector<HookRecord> at_apply;
std::vector<std::vector<std::uint8_t>> targets_at_apply;
int creates_refused = 0;  // the first creates of CheckFileInPak's target, refused as for want of memory

MH_STATUS create_later(void* target, void* detour, void** original) {
    if (reinterpret_cast<std::uint64_t>(target) == game_functions.CheckFileInPak && creates_refused < 1) {
        ++creates_refused;
        return MH_ERROR_MEMORY_ALLOC;
    }
    return minhook_calls.create_hook(target, detour, original);
}

MH_STATUS apply_seen(void) {
    HookRecord seen;
    std::memcpy(&seen, &hook_record, sizeof seen);
    at_apply.push_back(seen);
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < seen.count; ++i) {
        const auto* target = reinterpret_cast<const std::uint8_t*>(seen.entries[i].target);
        bytes.insert(bytes.end(), target, target + hook_record_bytes);
    }
    targets_at_apply.push_back(bytes);
    return minhook_calls.apply_queued();
}

void no_pause(std::chrono::steady_clock::duration) {}

const HookRecordEntry* entry_named(const HookRecord& record, const std::string& name) {
    for (std::uint32_t i = 0; i < record.count; ++i) {
        if (name == record.entries[i].name) return &record.entries[i];
    }
    return nullptr;
}

TEST(HookRecord, EveryHookIsKeptWithItsTargetsBytesBeforeAnyOfThemGoesLiveAlsoWhenMadeAtALaterTry) {
    const Code code = make_code(3);
    ASSERT_NE(code.page, nullptr);
    hook_record.count = 0;
    load_method = LoadMethod::Mhr;
    mhr_extras_found = true;
    game_functions = GameFunctions{};
    game_functions.loadFile = reinterpret_cast<std::uint64_t>(code.page);
    game_functions.CheckFileInPak = reinterpret_cast<std::uint64_t>(code.page + 16);
    game_functions.reqPlayer = reinterpret_cast<std::uint64_t>(code.page + 32);

    HookingCalls calls = minhook_calls;
    calls.create_hook = create_later;
    calls.apply_queued = apply_seen;
    install_hooks(calls, no_pause);

    // The first try switched loadFile and reqPlayer on; the second made
    // CheckFileInPak and switched it on.
    ASSERT_EQ(at_apply.size(), 2u);
    EXPECT_EQ(at_apply[0].count, 2u);
    EXPECT_EQ(at_apply[1].count, 3u);
    for (std::size_t a = 0; a < at_apply.size(); ++a) {
        const HookRecord& record = at_apply[a];
        SCOPED_TRACE("at switch-on " + std::to_string(a + 1));
        EXPECT_EQ(std::memcmp(record.marker.bytes, hook_record_marker.bytes, sizeof record.marker.bytes), 0);
        EXPECT_EQ(record.version, hook_record_version);
        EXPECT_EQ(record.entry_size, sizeof(HookRecordEntry));
        EXPECT_EQ(record.capacity, hook_record_capacity);
        const std::uint32_t earlier = a == 0 ? 0 : at_apply[a - 1].count;
        for (std::uint32_t i = 0; i < record.count; ++i) {
            const HookRecordEntry& entry = record.entries[i];
            SCOPED_TRACE(entry.name);
            const std::size_t at = static_cast<std::size_t>(entry.target - reinterpret_cast<std::uint64_t>(code.page));
            ASSERT_LT(at, 4096u - hook_record_bytes);
            EXPECT_EQ(entry.kept, hook_record_bytes);
            // The function's own 16 bytes as they were; what follows them is
            // the next function as it was then (reqPlayer already hooked
            // when CheckFileInPak was made).
            EXPECT_EQ(std::memcmp(entry.original, code.before + at, 16), 0);
            // Kept before its switch-on: the target then still held these bytes.
            if (i >= earlier) {
                EXPECT_EQ(std::memcmp(targets_at_apply[a].data() + i * hook_record_bytes, entry.original, hook_record_bytes),
                          0);
            }
        }
    }
    // Each with the replacement its hook leads to and the way back the
    // library made; the targets changed, the record did not.
    for (const HookPlanRow& row : hook_plan()) {
        const std::uint64_t target = game_functions.*row.slot;
        const HookRecordEntry* entry = entry_named(hook_record, row.name);
        if (target == 0 || !condition_holds(row.condition)) {
            EXPECT_EQ(entry, nullptr) << row.name;
            continue;
        }
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->target, target);
        EXPECT_EQ(entry->detour, reinterpret_cast<std::uint64_t>(row.replacement));
        EXPECT_EQ(entry->trampoline, reinterpret_cast<std::uint64_t>(*row.trampoline));
        EXPECT_NE(std::memcmp(reinterpret_cast<const void*>(target), entry->original, 5), 0) << "not hooked";
    }
    EXPECT_EQ(hook_record.count, 3u);
}

TEST(HookRecord, ATargetNearTheEndOfReadableMemoryKeepsWhatCanBeReadAndATargetIsKeptOnce) {
    // One committed page followed by a reserved one.
    auto* pages = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(pages, nullptr);
    ASSERT_NE(VirtualAlloc(pages, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    for (int i = 0; i < 4096; ++i) pages[i] = static_cast<std::uint8_t>(i);
    hook_record.count = 0;

    struct Case {
        std::size_t at;  // from the page's start
        std::uint32_t kept;
    };
    const Case cases[] = {{0, 32}, {4096 - 32, 32}, {4096 - 31, 31}, {4096 - 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::uint32_t n = hook_record.count;
        record_hook("PathToHash", pages + c.at, nullptr, nullptr);
        ASSERT_EQ(hook_record.count, n + 1);
        const HookRecordEntry& entry = hook_record.entries[n];
        EXPECT_EQ(entry.kept, c.kept);
        EXPECT_EQ(std::memcmp(entry.original, pages + c.at, c.kept), 0);
        EXPECT_STREQ(entry.name, "PathToHash");
    }
    // A hook made again (after a queue that failed) is the hook first kept.
    pages[0] = 0xE9;
    record_hook("PathToHash", pages, nullptr, nullptr);
    EXPECT_EQ(hook_record.count, 4u);
    EXPECT_EQ(hook_record.entries[0].original[0], 0);
    VirtualFree(pages, 0, MEM_RELEASE);
    hook_record.count = 0;
}

}  // namespace
