#include "plugin/players_page_hooking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "plugin/hook_install.h"
#include "plugin/log_file.h"
#include "plugin/log_text.h"
#include "scan/signatures.h"

namespace {

HookingScript hooking_script;
int loadFile_creates = 0;

constexpr std::uintptr_t loadFile_at = 0x1000, CheckFileInPak_at = 0x2000, reqPlayer_at = 0x3000;

const HookingCalls scripted_calls = {
    [] { return hooking_script.initialize; },
    [](void* target, void*, void**) {
        const auto at = reinterpret_cast<std::uintptr_t>(target);
        if (at == reqPlayer_at) return hooking_script.reqPlayer;
        if (at == loadFile_at && loadFile_creates++ < hooking_script.loadFile_shortages) return MH_ERROR_MEMORY_ALLOC;
        return MH_OK;
    },
    [](void*) { return MH_OK; },
    [] { return hooking_script.apply; },
    nullptr,
};

}  // namespace

std::string install_log(const HookingScript& script) {
    load_method = LoadMethod::Mhr;
    mhr_extras_found = true;
    game_functions = GameFunctions{};
    game_functions.PathToHash = 0x4000;
    game_functions.loadFile = loadFile_at;
    game_functions.CheckFileInPak = CheckFileInPak_at;
    game_functions.reqPlayer = reqPlayer_at;
    hooking_script = script;
    loadFile_creates = 0;
    log_file = std::fopen("players_page.log", "w+b");
    EXPECT_NE(log_file, nullptr);
    if (log_file == nullptr) return "";
    install_hooks(scripted_calls, [](std::chrono::steady_clock::duration) {});
    const std::string log = read_log();
    std::fclose(log_file);
    log_file = nullptr;
    return log;
}
