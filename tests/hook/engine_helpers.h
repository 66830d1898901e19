#pragma once
// Helpers the hooking tests share. The engine's own tests always link our
// engine; the tests of MinHook's interface link whichever library the plugin
// links (BRAMBLECLOCK_SYSTEM_MINHOOK: the installed MinHook), and only our
// engine can say why it refused.
#include <gtest/gtest.h>

#include <string>

#include "hook/hook_api.h"
#if !defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
#include "hook/engine.h"
#endif

namespace hook_test {

// Initialises the library unless an earlier test of the process did.
inline void initialize() {
    const MH_STATUS st = MH_Initialize();
    ASSERT_TRUE(st == MH_OK || st == MH_ERROR_ALREADY_INITIALIZED) << MH_StatusToString(st);
}

// The engine's reason for its last refusal or failure.
inline std::string why() {
#if defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
    return "(the installed MinHook gives no reason)";
#else
    const trampoline::Refusal r = engine::last_refusal();
    return r.reason != nullptr ? r.reason : "(no reason)";
#endif
}

}  // namespace hook_test
