/* The stand-in MinHook's interface: the status values and the four calls the
   plugin makes, with their well-known names. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MH_STATUS {
    MH_UNKNOWN = -1,
    MH_OK = 0
} MH_STATUS;

MH_STATUS MH_Initialize(void);
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);
MH_STATUS MH_QueueEnableHook(void* target);
MH_STATUS MH_ApplyQueued(void);

#ifdef __cplusplus
}
#endif
