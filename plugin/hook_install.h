#pragma once
// Hook installation as the worker does it once a load method is chosen, and
// the log lines of hooks that did not go live.
#include "hook/hook_api.h"
#include "plugin/hook_plan.h"

// Whether MH_ApplyQueued, having answered status, may still switch the hooks
// it left off on at another try (they stay queued).
bool apply_may_succeed_later(MH_STATUS status);

// Whether MH_Initialize, having answered status, may succeed at another try.
bool initialize_may_succeed_later(MH_STATUS status);

// The most tries of MH_Initialize and of MH_ApplyQueued, the first included,
// and the pause before each further one.
inline constexpr int hooking_tries = 3;
inline constexpr int retry_pause_ms = 100;

// Initialises hooking, runs the hook plan and switches every queued hook on
// in one step, trying either again while the functions above say so. Writes
// nothing to the log when every hook goes live. Otherwise writes one line per
// failure and flushes the log:
//   "Could not initialise hooking: <status>"  (and nothing is hooked)
//   "Could not hook <slot name>: <status>"     a hook that could not be made or queued
//   "Could not apply hooks: <status>"          the queued hooks could not be switched on
// Throws nothing.
void install_hooks(const HookingCalls& calls = minhook_calls) noexcept;
