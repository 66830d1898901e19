/* The stand-in MinHook: every call succeeds and does nothing. The marker
   text shows in a binary that links this library. */
#include "MinHook.h"

const char minhook_standin_marker[] = "brambleclock stand-in MinHook for the package-discovery test";

MH_STATUS MH_Initialize(void) { return minhook_standin_marker[0] != '\0' ? MH_OK : MH_UNKNOWN; }

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    (void)target;
    (void)detour;
    if (original) *original = 0;
    return MH_OK;
}

MH_STATUS MH_QueueEnableHook(void* target) {
    (void)target;
    return MH_OK;
}

MH_STATUS MH_ApplyQueued(void) { return MH_OK; }

const char* MH_StatusToString(MH_STATUS status) { return status == MH_OK ? "MH_OK" : "MH_UNKNOWN"; }
