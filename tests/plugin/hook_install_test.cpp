// Hook installation and its log lines, with the hooking calls scripted: each
// test says what every call answers and checks the calls made and the log.
#include "plugin/hook_install.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "plugin/log_file.h"
#include "scan/signatures.h"

namespace {

// The MHR method's three targets, at addresses of the test's choosing.
const std::map<std::uintptr_t, std::string> target_names = {
    {0x1000, "loadFile"}, {0x2000, "CheckFileInPak"}, {0x3000, "reqPlayer"}};

struct Script {
    MH_STATUS initialize = MH_OK;
    std::map<std::string, MH_STATUS> create;  // by target name; MH_OK when absent
    std::map<std::string, MH_STATUS> queue;
    std::vector<MH_STATUS> applies = {MH_OK};  // one per try; the last repeats
};

Script script;
std::vector<std::string> calls;
std::size_t applies_made = 0;

std::string name_of(void* target) { return target_names.at(reinterpret_cast<std::uintptr_t>(target)); }

MH_STATUS scripted(const std::map<std::string, MH_STATUS>& answers, const std::string& name) {
    const auto answer = answers.find(name);
    return answer == answers.end() ? MH_OK : answer->second;
}

const HookingCalls scripted_calls = {
    [] {
        calls.push_back("initialize");
        return script.initialize;
    },
    [](void* target, void*, void**) {
        calls.push_back("create " + name_of(target));
        return scripted(script.create, name_of(target));
    },
    [](void* target) {
        calls.push_back("queue " + name_of(target));
        return scripted(script.queue, name_of(target));
    },
    [] {
        calls.push_back("apply");
        const std::size_t at = applies_made < script.applies.size() ? applies_made : script.applies.size() - 1;
        ++applies_made;
        return script.applies[at];
    },
};

struct InstallCase {
    const char* what;
    Script script;
    std::vector<std::string> calls;
    std::string log;
};

const std::vector<std::string> plan_calls = {"initialize",          "create loadFile",   "queue loadFile",
                                             "create CheckFileInPak", "queue CheckFileInPak", "create reqPlayer",
                                             "queue reqPlayer"};

std::vector<std::string> plus(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

const std::vector<std::string> requeue = {"queue loadFile", "queue CheckFileInPak", "queue reqPlayer"};

const std::vector<InstallCase> cases = {
    {"every hook live: nothing is logged", {}, plus(plan_calls, {"apply"}), ""},
    {"a refused target: its line, the other hooks go on",
     {MH_OK, {{"loadFile", MH_ERROR_UNSUPPORTED_FUNCTION}}, {}, {MH_OK}},
     {"initialize", "create loadFile", "create CheckFileInPak", "queue CheckFileInPak", "create reqPlayer",
      "queue reqPlayer", "apply"},
     "Could not hook loadFile: MH_ERROR_UNSUPPORTED_FUNCTION\r\n"},
    {"two failures: a line each, in plan order",
     {MH_OK, {{"reqPlayer", MH_ERROR_NOT_EXECUTABLE}}, {{"CheckFileInPak", MH_ERROR_NOT_CREATED}}, {MH_OK}},
     {"initialize", "create loadFile", "queue loadFile", "create CheckFileInPak", "queue CheckFileInPak",
      "create reqPlayer", "apply"},
     "Could not hook CheckFileInPak: MH_ERROR_NOT_CREATED\r\nCould not hook reqPlayer: MH_ERROR_NOT_EXECUTABLE\r\n"},
    {"hooks still queued: tried again, queued anew, and a success logs nothing",
     {MH_OK, {}, {}, {MH_ERROR_MEMORY_ALLOC, MH_OK}}, plus(plan_calls, plus({"apply"}, plus(requeue, {"apply"}))),
     ""},
    {"hooks that stay queued: three tries, then the line",
     {MH_OK, {}, {}, {MH_UNKNOWN}},
     plus(plan_calls, plus({"apply"}, plus(requeue, plus({"apply"}, plus(requeue, {"apply"}))))),
     "Could not apply hooks: MH_UNKNOWN\r\n"},
    {"a failure no retry mends: one try, then the line",
     {MH_OK, {}, {}, {MH_ERROR_MEMORY_PROTECT}}, plus(plan_calls, {"apply"}),
     "Could not apply hooks: MH_ERROR_MEMORY_PROTECT\r\n"},
    {"a target changed since its hook was made: one try, then the line",
     {MH_OK, {}, {}, {MH_ERROR_UNSUPPORTED_FUNCTION}}, plus(plan_calls, {"apply"}),
     "Could not apply hooks: MH_ERROR_UNSUPPORTED_FUNCTION\r\n"},
    {"a retry queues again only the hooks that were made",
     {MH_OK, {{"CheckFileInPak", MH_ERROR_MEMORY_ALLOC}}, {}, {MH_UNKNOWN, MH_OK}},
     {"initialize", "create loadFile", "queue loadFile", "create CheckFileInPak", "create reqPlayer",
      "queue reqPlayer", "apply", "queue loadFile", "queue reqPlayer", "apply"},
     "Could not hook CheckFileInPak: MH_ERROR_MEMORY_ALLOC\r\n"},
    {"hooking cannot start: three tries, one line, and nothing is hooked",
     {MH_ERROR_MEMORY_ALLOC, {}, {}, {MH_OK}}, {"initialize", "initialize", "initialize"},
     "Could not initialise hooking: MH_ERROR_MEMORY_ALLOC\r\n"},
    {"hooking started before: no line", {MH_ERROR_ALREADY_INITIALIZED, {}, {}, {MH_OK}}, plus(plan_calls, {"apply"}),
     ""},
};

std::string read_log() {
    std::fflush(log_file);
    std::rewind(log_file);
    std::string text;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, log_file)) > 0;) text.append(buffer, got);
    return text;
}

class HookInstall : public testing::TestWithParam<InstallCase> {
protected:
    void SetUp() override {
        load_method = LoadMethod::Mhr;
        mhr_extras_found = true;
        game_functions = GameFunctions{};
        game_functions.loadFile = 0x1000;
        game_functions.CheckFileInPak = 0x2000;
        game_functions.reqPlayer = 0x3000;
        game_functions.PathToHash = 0x4000;  // hooked by no MHR row
        calls.clear();
        applies_made = 0;
        log_file = std::fopen("hook_install.log", "w+b");
        ASSERT_NE(log_file, nullptr);
    }
    void TearDown() override {
        std::fclose(log_file);
        log_file = nullptr;
    }
};

TEST_P(HookInstall, MakesTheCallsAndWritesOneLinePerFailure) {
    script = GetParam().script;

    install_hooks(scripted_calls);

    EXPECT_EQ(calls, GetParam().calls);
    EXPECT_EQ(read_log(), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Cases, HookInstall, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<InstallCase>& case_info) {
                             std::string name;
                             for (const char c : std::string(case_info.param.what)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(HookInstallWithoutLog, FailuresWithNoLogOpenChangeNothingElse) {
    load_method = LoadMethod::Dmc5;
    mhr_extras_found = false;
    game_functions = GameFunctions{};
    game_functions.LookForPathInPAK = 0x1000;  // named loadFile by the script: its address
    log_file = nullptr;
    calls.clear();
    applies_made = 0;
    script = Script{};
    script.create = {{"loadFile", MH_ERROR_UNSUPPORTED_FUNCTION}};
    script.applies = {MH_ERROR_MEMORY_PROTECT};

    install_hooks(scripted_calls);

    EXPECT_EQ(calls, (std::vector<std::string>{"initialize", "create loadFile", "apply"}));
}

}  // namespace
