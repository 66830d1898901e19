#pragma once
// What the built-in engine tells beyond MinHook's four calls.
#include "hook/trampoline.h"

namespace engine {

// The reason and address of the last refusal or failure of MH_CreateHook or
// MH_ApplyQueued in this process (reason null when there was none yet).
trampoline::Refusal last_refusal();

// The trampoline plan the engine would make for target in this process,
// with its function extent from the exception table; nothing is changed.
trampoline::Plan plan_for(void* target);

}  // namespace engine
