#pragma once
// Helpers the engine's tests share.
#include <gtest/gtest.h>

#include <string>

#include "hook/engine.h"
#include "hook/hook_api.h"

namespace hook_test {

// Initialises the engine unless an earlier test of the process did.
inline void initialize() {
    const MH_STATUS st = MH_Initialize();
    ASSERT_TRUE(st == MH_OK || st == MH_ERROR_ALREADY_INITIALIZED) << MH_StatusToString(st);
}

// The engine's reason for its last refusal or failure.
inline std::string why() {
    const trampoline::Refusal r = engine::last_refusal();
    return r.reason != nullptr ? r.reason : "(no reason)";
}

}  // namespace hook_test
