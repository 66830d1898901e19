#include "plugin/hook_plan.h"

#include <array>

#include "armor/full_set.h"
#include "hook/hook_api.h"

void* trampoline_loadFile = nullptr;
void* trampoline_CheckFileInPak = nullptr;
void* trampoline_LookForPathInPAK = nullptr;
void* trampoline_PathToHash = nullptr;
void* trampoline_reqPlayer = nullptr;

namespace {

const std::array rows = {
    HookPlanRow{{LoadMethod::None, true}, &GameFunctions::reqPlayer,
                reinterpret_cast<void*>(&detour_reqPlayer), &trampoline_reqPlayer},
};

}  // namespace

std::span<const HookPlanRow> hook_plan() { return rows; }

bool condition_holds(const HookCondition& condition) {
    if (condition.needs_mhr_extras) return mhr_extras_found;
    return load_method == condition.method;
}

void run_hook_plan() {
    for (const HookPlanRow& row : hook_plan()) {
        if (!condition_holds(row.condition)) continue;
        const std::uint64_t target = game_functions.*row.slot;
        if (target == 0) continue;
        void* address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(target));
        MH_CreateHook(address, row.replacement, row.trampoline);
        MH_QueueEnableHook(address);
    }
}
