#pragma once
// The plugin's hook installation with scripted hooking calls, for the test of
// the players' page: the log lines it writes.
#include <string>

#include "hook/hook_api.h"

// What the calls answer: the initialise and apply calls one status each,
// reqPlayer's hook one status, and loadFile's hook no memory near it that
// many times before it is made.
struct HookingScript {
    MH_STATUS initialize = MH_OK;
    MH_STATUS reqPlayer = MH_OK;
    int loadFile_shortages = 0;
    MH_STATUS apply = MH_OK;
};

// The log that installing the MHR method's hooks writes when the calls
// answer as the script says; the pauses between tries take no time.
std::string install_log(const HookingScript& script);
