#pragma once
// What the built-in engine tells beyond MinHook's four calls.
#include <string>

#include "hook/trampoline.h"

namespace engine {

// The reason and address of the last refusal or failure of MH_CreateHook or
// MH_ApplyQueued in this process (reason null when there was none yet).
trampoline::Refusal last_refusal();

// Why the last MH_ApplyQueued failed, in plain words: the system call that
// kept the other threads from being held or moved, the thread and what the
// call answered ("SuspendThread failed for thread 1234: error 5"), or else
// the engine's own reason. Empty when the last apply succeeded.
std::string last_apply_detail();

// The trampoline plan the engine would make for target in this process,
// with its function extent from the exception table; nothing is changed.
trampoline::Plan plan_for(void* target);

}  // namespace engine
