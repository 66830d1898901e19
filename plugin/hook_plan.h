#pragma once
// The hook plan: which game function is sent to which replacement, under
// which condition, in a fixed order. The worker runs it once a method is chosen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "hook/hook_api.h"
#include "scan/signatures.h"

// The way back to each game function through its trampoline; null until its
// hook is created (and for good when it never is). Filled before any hook
// goes live, only read afterwards.
extern void* trampoline_loadFile;
extern void* trampoline_CheckFileInPak;
extern void* trampoline_LookForPathInPAK;
extern void* trampoline_PathToHash;
extern void* trampoline_reqPlayer;

// When a row runs: under one load method, or when the MHR method's
// additional functions were all found.
struct HookCondition {
    LoadMethod method;          // LoadMethod::None: the method does not matter
    bool needs_mhr_extras;
};

struct HookPlanRow {
    const char* name;                    // the target's slot name, as the log gives it
    HookCondition condition;
    std::uint64_t GameFunctions::*slot;  // the target
    void* replacement;
    void** trampoline;                   // filled by hook creation
};

inline constexpr std::size_t hook_plan_size = 5;

// The rows, in the order they run.
std::span<const HookPlanRow> hook_plan();

// True when the row's condition holds for the chosen method.
bool condition_holds(const HookCondition& condition);

// The hooking calls the plugin makes: MinHook's, or stand-ins in tests.
struct HookingCalls {
    MH_STATUS (*initialize)();
    MH_STATUS (*create_hook)(void* target, void* detour, void** original);
    MH_STATUS (*queue_enable_hook)(void* target);
    MH_STATUS (*apply_queued)();
    // Why the last apply_queued failed, in plain words (empty when it is not
    // known); null for a library that does not say, such as MinHook itself.
    std::string (*apply_detail)();
};

// MinHook's own four calls, with our engine's reason for a failed apply
// when the plugin links our engine.
extern const HookingCalls minhook_calls;

// One row of the plan that is to run: its target, and the status of the
// first of its calls that failed (MH_OK when the hook was created and queued).
struct HookRowOutcome {
    const HookPlanRow* row;
    void* target;
    MH_STATUS status;
};

// The rows that run, in plan order.
struct HookPlanOutcome {
    std::array<HookRowOutcome, hook_plan_size> rows{};
    std::size_t count = 0;
};

// The rows whose condition holds and whose slot holds an address, in plan
// order, none of them run yet (status MH_OK).
HookPlanOutcome rows_to_hook();

// Creates the row's hook from the slot's address to the replacement, keeps
// what its target holds in hook_record (plugin/hook_record.h) and queues it;
// a hook that cannot be created is neither kept nor queued. The status of
// the first call that failed, MH_OK when both succeeded.
MH_STATUS hook_row(const HookRowOutcome& row, const HookingCalls& calls = minhook_calls);
