#pragma once
// Hook installation as the worker does it once a load method is chosen, and
// the log lines of hooks that did not go live, or went live late.
#include <chrono>

#include "hook/hook_api.h"
#include "plugin/hook_plan.h"

// Whether a call that answered status may succeed at a later try: the
// memory or the threads it needed were not to be had for the moment.
//   MH_Initialize:   MH_ERROR_MEMORY_ALLOC (no memory or thread for the engine)
//   MH_CreateHook:   MH_ERROR_MEMORY_ALLOC (no free memory within reach of the target)
//   MH_ApplyQueued:  MH_UNKNOWN (the other threads could not be held still) and
//                    MH_ERROR_MEMORY_ALLOC (no memory for the freeze); nothing was
//                    written and the hooks stay queued
// Every other status is final: a target that is not code or cannot be moved,
// a protection that cannot be changed, code changed by someone else, a hook
// that was never made, fail the same way again.
bool initialize_may_succeed_later(MH_STATUS status);
bool create_may_succeed_later(MH_STATUS status);
bool apply_may_succeed_later(MH_STATUS status);

// The longest pause between two tries that switch hooks on.
inline constexpr std::chrono::seconds longest_hooking_pause{256};

// The pause after a try that took last_try, before the next one, when the
// last failed_applies tries in a row could not switch the hooks on. Each of
// those held every other thread of the game still for a moment, so the pause
// doubles with each of them: 1 s after the first, 2 s after the second, up to
// longest_hooking_pause, and the game is held at most once a minute after
// the first minute. Without such a try (a hook that found no memory near its
// target, hooking that could not start: nothing was held) it is the
// detection's pace, pause_after_attempt(last_try), which is also the least
// pause.
std::chrono::steady_clock::duration pause_before_next_try(std::chrono::steady_clock::duration last_try,
                                                          int failed_applies);

// Waits for pause before the next try.
using HookingPause = void (*)(std::chrono::steady_clock::duration pause);

// Initialises hooking, creates and queues the hook of every row of the plan
// that runs, and switches the queued hooks on in one step. What fails with a
// status that may succeed later is tried again, after pause (as long as
// pause_before_next_try says, on the monotonic clock), for as long as the
// process runs:
// hooking that has started is not started again, a hook that was created is
// never created again, and the hooks that went live stay so; the rest are
// tried each time. Writes nothing to the log when everything goes live at
// the first try. Otherwise, each once for as long as it stays the same, and
// flushed at once:
//   "Could not initialise hooking: <status>"  nothing is hooked (yet)
//   "Could not hook <slot name>: <status>"     a hook that could not be made or queued (yet)
//   "Could not apply hooks: <status>"          queued hooks could not be switched on (yet)
//   "Could not apply hooks: <status> (<why>)"  the same, with the hooking library's reason,
//                                              when it gives one (our engine does: the call
//                                              that refused, the thread and the call's answer)
// and, when a later try switches hooks on:
//   "Hooks live at try <n>: <slot names>"      those hooks work from then on
// Throws nothing.
void install_hooks(const HookingCalls& calls = minhook_calls, HookingPause pause = nullptr) noexcept;
