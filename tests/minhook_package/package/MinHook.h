/* The stand-in MinHook's interface: the status values and the calls the
   plugin makes, with their well-known names and numbers. The library behind
   it is our engine, which declares the same in hook/hook_api.h. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MH_STATUS {
    MH_UNKNOWN = -1,
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,
    MH_ERROR_NOT_INITIALIZED,
    MH_ERROR_ALREADY_CREATED,
    MH_ERROR_NOT_CREATED,
    MH_ERROR_ENABLED,
    MH_ERROR_DISABLED,
    MH_ERROR_NOT_EXECUTABLE,
    MH_ERROR_UNSUPPORTED_FUNCTION,
    MH_ERROR_MEMORY_ALLOC,
    MH_ERROR_MEMORY_PROTECT,
    MH_ERROR_MODULE_NOT_FOUND,
    MH_ERROR_FUNCTION_NOT_FOUND
} MH_STATUS;

MH_STATUS MH_Initialize(void);
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);
MH_STATUS MH_QueueEnableHook(void* target);
MH_STATUS MH_ApplyQueued(void);
const char* MH_StatusToString(MH_STATUS status);

#ifdef __cplusplus
}
#endif
