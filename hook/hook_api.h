#pragma once
// The hooking interface the plugin calls: four calls with the well-known
// MinHook names, numbers and meanings. With BRAMBLECLOCK_SYSTEM_MINHOOK the
// installed MinHook library provides them; otherwise our own engine does.

#if defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
#include <MinHook.h>
#else

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MH_STATUS {
    MH_UNKNOWN = -1,
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,   // 1
    MH_ERROR_NOT_INITIALIZED,       // 2
    MH_ERROR_ALREADY_CREATED,       // 3: a hook for this target exists
    MH_ERROR_NOT_CREATED,           // 4: no hook for this target
    MH_ERROR_ENABLED,               // 5
    MH_ERROR_DISABLED,              // 6
    MH_ERROR_NOT_EXECUTABLE,        // 7: target or detour is not executable memory
    MH_ERROR_UNSUPPORTED_FUNCTION,  // 8: the target's start cannot be moved to a trampoline
    MH_ERROR_MEMORY_ALLOC,          // 9
    MH_ERROR_MEMORY_PROTECT,        // 10
    MH_ERROR_MODULE_NOT_FOUND,      // 11
    MH_ERROR_FUNCTION_NOT_FOUND     // 12
} MH_STATUS;

// What each status of the built-in engine means: exactly one state of the
// engine and of the target afterwards.
//
// MH_Initialize
//   MH_OK                         ready; the freezer's watchdog thread is started
//   MH_ERROR_ALREADY_INITIALIZED  nothing changed
//   MH_ERROR_MEMORY_ALLOC         not initialised: the watchdog thread could not
//                                 be made; a later call may succeed
//
// MH_CreateHook (never writes to the target)
//   MH_OK                         created, disabled, not queued; *original holds
//                                 the trampoline, callable at once
//   MH_ERROR_NOT_INITIALIZED      nothing changed
//   MH_ERROR_ALREADY_CREATED      a hook for this very target exists; nothing
//                                 changed, *original untouched
//   MH_ERROR_NOT_EXECUTABLE       target or detour is not executable memory; no hook
//   MH_ERROR_UNSUPPORTED_FUNCTION the target cannot be hooked safely: its first
//                                 instructions cannot be moved, or its patch would
//                                 overlap another hook's patched bytes; no hook
//   MH_ERROR_MEMORY_ALLOC         no memory within reach of the target; no hook
//   MH_ERROR_MEMORY_PROTECT       the trampoline could not be made executable; no hook
//
// MH_QueueEnableHook (a null target stands for every hook)
//   MH_OK                         queued; queuing a live hook changes nothing
//   MH_ERROR_NOT_INITIALIZED      nothing changed
//   MH_ERROR_NOT_CREATED          no hook for this target; nothing changed
//
// MH_ApplyQueued. Everything that can be checked is checked with the other
// threads held and before the first byte is written; a target's code is
// writable only while they are held, and has its protection back before
// they run again. A hook that is not written stays queued, so that the next
// call tries it again.
//   MH_OK                         every queued hook is live; none is left queued
//                                 (should a patched page not take back its old
//                                 protection afterwards, it stays writable and
//                                 executable, and engine::last_refusal says so)
//   MH_ERROR_NOT_INITIALIZED      nothing changed
//   MH_UNKNOWN                    nothing written, every queued hook stays
//                                 queued: the other threads could not all be
//                                 held still (a live thread that cannot be
//                                 opened, suspended, located or moved, a thread
//                                 list that cannot be read, freezes that keep
//                                 timing out), or the watchdog thread is not
//                                 running (as when the engine was initialised
//                                 under the loader lock, which is still held).
//                                 engine::last_apply_detail names the call that
//                                 refused and the thread. A retry may succeed.
//   MH_ERROR_MEMORY_ALLOC         nothing written, every queued hook stays queued:
//                                 no memory for the freeze. A retry may succeed.
//   MH_ERROR_MEMORY_PROTECT       some target's code could not be made writable:
//                                 those hooks are not written and stay queued,
//                                 every other queued hook is live. Final in
//                                 practice: a retry fails the same way.
//   MH_ERROR_UNSUPPORTED_FUNCTION some target's bytes changed since its hook was
//                                 created (another hook was written there): those
//                                 hooks are not written and stay queued, every
//                                 other queued hook is live. Final until the
//                                 bytes are back.
// When several hooks fail in one call, the status is that of the earliest
// created of them.

// Sets the engine up; call once before any other call.
MH_STATUS MH_Initialize(void);

// Builds a hook of target that sends calls to detour. Fills *original (when
// not null) with the trampoline through which the target can still be called.
// The hook is created disabled.
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);

// Marks the hook of target to be switched on by the next MH_ApplyQueued.
MH_STATUS MH_QueueEnableHook(void* target);

// Switches every queued hook on in one step, with all other threads held.
MH_STATUS MH_ApplyQueued(void);

// The status's name, as a static NUL-terminated text.
const char* MH_StatusToString(MH_STATUS status);

#ifdef __cplusplus
}
#endif

#endif
