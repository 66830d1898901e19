#include "plugin/hook_plan.h"

#if !defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
#include "hook/engine.h"
#endif

#include "armor/full_set.h"
#include "plugin/hook_record.h"
#include "redirect/direct_detours.h"
#include "redirect/mhr_detours.h"

void* trampoline_loadFile = nullptr;
void* trampoline_CheckFileInPak = nullptr;
void* trampoline_LookForPathInPAK = nullptr;
void* trampoline_PathToHash = nullptr;
void* trampoline_reqPlayer = nullptr;

namespace {

template <typename Function>
void* code_address(Function* function) {
    return reinterpret_cast<void*>(function);
}

const std::array<HookPlanRow, hook_plan_size> rows = {{
    // 1: MHR, every file request records its loose file.
    {"loadFile", {LoadMethod::Mhr, false}, &GameFunctions::loadFile, code_address(&detour_loadFile),
     &trampoline_loadFile},
    // 2: DMC5, the PAK search misses loose files.
    {"LookForPathInPAK", {LoadMethod::Dmc5, false}, &GameFunctions::LookForPathInPAK,
     code_address(&detour_LookForPathInPAK), &trampoline_LookForPathInPAK},
    // 3: MHR alt2, loose files hash to a value no archive holds.
    {"PathToHash", {LoadMethod::MhrAlt2, false}, &GameFunctions::PathToHash, code_address(&detour_PathToHash),
     &trampoline_PathToHash},
    // 4: MHR, recorded loose files are not packed.
    {"CheckFileInPak", {LoadMethod::Mhr, false}, &GameFunctions::CheckFileInPak,
     code_address(&detour_CheckFileInPak), &trampoline_CheckFileInPak},
    // 5: with the MHR extras, player requests show full armour sets.
    {"reqPlayer", {LoadMethod::None, true}, &GameFunctions::reqPlayer, code_address(&detour_reqPlayer),
     &trampoline_reqPlayer},
}};

}  // namespace

std::span<const HookPlanRow> hook_plan() { return rows; }

bool condition_holds(const HookCondition& condition) {
    if (condition.needs_mhr_extras) return mhr_extras_found;
    return load_method == condition.method;
}

#if defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
const HookingCalls minhook_calls = {&MH_Initialize, &MH_CreateHook, &MH_QueueEnableHook, &MH_ApplyQueued, nullptr};
#else
const HookingCalls minhook_calls = {&MH_Initialize, &MH_CreateHook, &MH_QueueEnableHook, &MH_ApplyQueued,
                                    &engine::last_apply_detail};
#endif

HookPlanOutcome rows_to_hook() {
    HookPlanOutcome outcome;
    for (const HookPlanRow& row : hook_plan()) {
        if (!condition_holds(row.condition)) continue;
        const std::uint64_t target = game_functions.*row.slot;
        if (target == 0) continue;
        outcome.rows[outcome.count++] = {&row, reinterpret_cast<void*>(static_cast<std::uintptr_t>(target)), MH_OK};
    }
    return outcome;
}

MH_STATUS hook_row(const HookRowOutcome& row, const HookingCalls& calls) {
    const MH_STATUS status = calls.create_hook(row.target, row.row->replacement, row.row->trampoline);
    if (status != MH_OK) return status;
    // The target is still as the game has it: only switching the hook on writes there.
    record_hook(row.row->name, row.target, row.row->replacement, *row.row->trampoline);
    return calls.queue_enable_hook(row.target);
}
