// Placeholder until the engine lands: every call fails honestly.
#include "hook/hook_api.h"

extern "C" {
MH_STATUS MH_Initialize(void) { return MH_UNKNOWN; }
MH_STATUS MH_CreateHook(void*, void*, void**) { return MH_UNKNOWN; }
MH_STATUS MH_QueueEnableHook(void*) { return MH_UNKNOWN; }
MH_STATUS MH_ApplyQueued(void) { return MH_UNKNOWN; }
const char* MH_StatusToString(MH_STATUS) { return "MH_UNKNOWN"; }
}
