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
