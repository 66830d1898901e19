#pragma once
// The hook plan: which game function is sent to which replacement, under
// which condition, in a fixed order. The worker runs it once a method is chosen.
#include <cstdint>
#include <span>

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
    HookCondition condition;
    std::uint64_t GameFunctions::*slot;  // the target
    void* replacement;
    void** trampoline;                   // filled by hook creation
};

// The rows, in the order they run.
std::span<const HookPlanRow> hook_plan();

// True when the row's condition holds for the chosen method.
bool condition_holds(const HookCondition& condition);

// Runs every row whose condition holds: creates the hook from the slot's
// address to the replacement and queues it. A row with an empty slot is
// skipped; results are not examined, so a hook that cannot be made is absent.
void run_hook_plan();
