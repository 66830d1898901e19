// Hook installation and its log lines, with the hooking calls scripted: each
// test says what every call answers and checks the calls made and the log.
#include "plugin/hook_install.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#if !defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
#include "hook/engine.h"
#endif
#include "plugin/log_file.h"
#include "plugin/log_text.h"
#include "scan/signatures.h"

namespace {

// The MHR method's three targets, at addresses of the test's choosing.
const std::map<std::uintptr_t, std::string> target_names = {
    {0x1000, "loadFile"}, {0x2000, "CheckFileInPak"}, {0x3000, "reqPlayer"}};

// Each call's answers, one per call in turn; the last one repeats.
using Answers = std::vector<MH_STATUS>;

struct Script {
    Answers initialize = {MH_OK};
    std::map<std::string, Answers> create;  // by target name; MH_OK when absent
    std::map<std::string, Answers> queue;
    Answers applies = {MH_OK};
    // The library's reason after each apply in turn (the last one repeats);
    // none at all when empty.
    std::vector<std::string> details;
};

Script script;
std::vector<std::string> calls;
std::map<std::string, std::size_t> made;  // calls made so far, by call and target
std::vector<std::chrono::steady_clock::duration> pauses;

// The scripted pause between tries ends the run after many of them, as a
// game that is closed would: install_hooks lets nothing out, so the throw
// ends it.
constexpr std::size_t pauses_before_the_game_ends = 12;
struct GameEnded {};

std::string name_of(void* target) { return target_names.at(reinterpret_cast<std::uintptr_t>(target)); }

MH_STATUS next(const Answers& answers, const std::string& call) {
    const std::size_t at = made[call]++;
    return answers.empty() ? MH_OK : answers[at < answers.size() ? at : answers.size() - 1];
}

MH_STATUS scripted(const std::map<std::string, Answers>& answers, const std::string& call, const std::string& name) {
    const auto answer = answers.find(name);
    return answer == answers.end() ? MH_OK : next(answer->second, call + " " + name);
}

const HookingCalls scripted_calls = {
    [] {
        calls.push_back("initialize");
        return next(script.initialize, "initialize");
    },
    [](void* target, void*, void**) {
        calls.push_back("create " + name_of(target));
        return scripted(script.create, "create", name_of(target));
    },
    [](void* target) {
        calls.push_back("queue " + name_of(target));
        return scripted(script.queue, "queue", name_of(target));
    },
    [] {
        calls.push_back("apply");
        return next(script.applies, "apply");
    },
    []() -> std::string {
        if (script.details.empty()) return "";
        const std::size_t applies = made["apply"];
        return script.details[applies <= script.details.size() ? applies - 1 : script.details.size() - 1];
    },
};

void scripted_pause(std::chrono::steady_clock::duration pause) {
    calls.push_back("pause");
    pauses.push_back(pause);
    if (++made["pause"] == pauses_before_the_game_ends) throw GameEnded{};
}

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

std::vector<std::string> times(std::size_t n, const std::vector<std::string>& calls_of_one) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < n; ++i) all = plus(all, calls_of_one);
    return all;
}

const std::vector<std::string> requeue = {"queue loadFile", "queue CheckFileInPak", "queue reqPlayer"};
const std::vector<std::string> again = plus({"pause"}, plus(requeue, {"apply"}));

const std::vector<InstallCase> cases = {
    {"every hook live: nothing is logged", {}, plus(plan_calls, {"apply"}), ""},
    {"a refused target: its line, the other hooks go on, nothing is tried again",
     {{MH_OK}, {{"loadFile", {MH_ERROR_UNSUPPORTED_FUNCTION}}}, {}, {MH_OK}, {}},
     {"initialize", "create loadFile", "create CheckFileInPak", "queue CheckFileInPak", "create reqPlayer",
      "queue reqPlayer", "apply"},
     "Could not hook loadFile: MH_ERROR_UNSUPPORTED_FUNCTION\r\n"},
    {"two failures: a line each, in plan order",
     {{MH_OK}, {{"reqPlayer", {MH_ERROR_NOT_EXECUTABLE}}}, {{"CheckFileInPak", {MH_ERROR_NOT_CREATED}}}, {MH_OK}, {}},
     {"initialize", "create loadFile", "queue loadFile", "create CheckFileInPak", "queue CheckFileInPak",
      "create reqPlayer", "apply"},
     "Could not hook CheckFileInPak: MH_ERROR_NOT_CREATED\r\nCould not hook reqPlayer: MH_ERROR_NOT_EXECUTABLE\r\n"},
    {"hooks still queued: tried again after a pause, queued anew, then live",
     {{MH_OK}, {}, {}, {MH_ERROR_MEMORY_ALLOC, MH_OK}, {}}, plus(plan_calls, plus({"apply"}, again)),
     "Could not apply hooks: MH_ERROR_MEMORY_ALLOC\r\nHooks live at try 2: loadFile, CheckFileInPak, reqPlayer\r\n"},
    {"hooks that stay queued: tried as long as the game runs, one line",
     {{MH_OK}, {}, {}, {MH_UNKNOWN}, {}},
     plus(plan_calls, plus({"apply"}, plus(times(pauses_before_the_game_ends - 1, again), {"pause"}))),
     "Could not apply hooks: MH_UNKNOWN\r\n"},
    {"a failure no retry mends: one try, then the line",
     {{MH_OK}, {}, {}, {MH_ERROR_MEMORY_PROTECT}, {}}, plus(plan_calls, {"apply"}),
     "Could not apply hooks: MH_ERROR_MEMORY_PROTECT\r\n"},
    {"a target changed since its hook was made: one try, then the line",
     {{MH_OK}, {}, {}, {MH_ERROR_UNSUPPORTED_FUNCTION}, {}}, plus(plan_calls, {"apply"}),
     "Could not apply hooks: MH_ERROR_UNSUPPORTED_FUNCTION\r\n"},
    {"a status that changes: a line for each",
     {{MH_OK}, {}, {}, {MH_UNKNOWN, MH_ERROR_MEMORY_ALLOC, MH_ERROR_MEMORY_ALLOC, MH_OK}, {}},
     plus(plan_calls, plus({"apply"}, times(3, again))),
     "Could not apply hooks: MH_UNKNOWN\r\nCould not apply hooks: MH_ERROR_MEMORY_ALLOC\r\n"
     "Hooks live at try 4: loadFile, CheckFileInPak, reqPlayer\r\n"},
    {"a hook without memory near it: the others go live, it is created again until it can be, never twice",
     {{MH_OK}, {{"CheckFileInPak", {MH_ERROR_MEMORY_ALLOC, MH_ERROR_MEMORY_ALLOC, MH_OK}}}, {}, {MH_OK}, {}},
     {"initialize", "create loadFile", "queue loadFile", "create CheckFileInPak", "create reqPlayer",
      "queue reqPlayer", "apply", "pause", "create CheckFileInPak", "pause", "create CheckFileInPak",
      "queue CheckFileInPak", "apply"},
     "Could not hook CheckFileInPak: MH_ERROR_MEMORY_ALLOC\r\nHooks live at try 3: CheckFileInPak\r\n"},
    {"a hook without memory and hooks still queued: each tried again, the made hooks queued anew",
     {{MH_OK}, {{"CheckFileInPak", {MH_ERROR_MEMORY_ALLOC, MH_OK}}}, {}, {MH_UNKNOWN, MH_OK}, {}},
     {"initialize", "create loadFile", "queue loadFile", "create CheckFileInPak", "create reqPlayer",
      "queue reqPlayer", "apply", "pause", "queue loadFile", "create CheckFileInPak", "queue CheckFileInPak",
      "queue reqPlayer", "apply"},
     "Could not hook CheckFileInPak: MH_ERROR_MEMORY_ALLOC\r\nCould not apply hooks: MH_UNKNOWN\r\n"
     "Hooks live at try 2: loadFile, CheckFileInPak, reqPlayer\r\n"},
    {"hooking cannot start for a while: tried again, one line, then every hook goes live",
     {{MH_ERROR_MEMORY_ALLOC, MH_ERROR_MEMORY_ALLOC, MH_OK}, {}, {}, {MH_OK}, {}},
     plus({"initialize", "pause", "initialize", "pause"}, plus(plan_calls, {"apply"})),
     "Could not initialise hooking: MH_ERROR_MEMORY_ALLOC\r\nHooks live at try 3: loadFile, CheckFileInPak, reqPlayer\r\n"},
    {"hooking cannot start at all: one line, nothing is hooked",
     {{MH_ERROR_NOT_INITIALIZED}, {}, {}, {MH_OK}, {}}, {"initialize"},
     "Could not initialise hooking: MH_ERROR_NOT_INITIALIZED\r\n"},
    {"hooking started before: no line", {{MH_ERROR_ALREADY_INITIALIZED}, {}, {}, {MH_OK}, {}}, plus(plan_calls, {"apply"}),
     ""},
    {"the library's reason follows the status, once while it stays the same",
     {{MH_OK}, {}, {}, {MH_UNKNOWN, MH_UNKNOWN, MH_UNKNOWN, MH_OK}, {"SuspendThread failed for thread 1234: error 5"}},
     plus(plan_calls, plus({"apply"}, times(3, again))),
     "Could not apply hooks: MH_UNKNOWN (SuspendThread failed for thread 1234: error 5)\r\n"
     "Hooks live at try 4: loadFile, CheckFileInPak, reqPlayer\r\n"},
    {"another reason with the same status: a line for each",
     {{MH_OK},
      {},
      {},
      {MH_UNKNOWN, MH_UNKNOWN, MH_UNKNOWN, MH_ERROR_MEMORY_PROTECT},
      {"OpenThread failed for thread 1234: error 5", "OpenThread failed for thread 1234: error 5",
       "GetThreadContext failed for thread 77: error 5", "the target's code could not be made writable"}},
     plus(plan_calls, plus({"apply"}, times(3, again))),
     "Could not apply hooks: MH_UNKNOWN (OpenThread failed for thread 1234: error 5)\r\n"
     "Could not apply hooks: MH_UNKNOWN (GetThreadContext failed for thread 77: error 5)\r\n"
     "Could not apply hooks: MH_ERROR_MEMORY_PROTECT (the target's code could not be made writable)\r\n"},
};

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
        made.clear();
        pauses.clear();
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

    install_hooks(scripted_calls, scripted_pause);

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

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each failed apply held every thread of the game: the pause doubles up to
// its limit, so that after the first minute the game is held at most once a
// minute. A failure that held nothing keeps the detection's pace, and a
// long try stretches any pause as the detection's does.
TEST(HookInstallPause, DoublesAfterEachFailedApplyUpToItsLimitAndKeepsTheDetectionsPaceOtherwise) {
    const struct {
        milliseconds last_try;
        int failed_applies;
        milliseconds pause;
    } schedule[] = {
        {milliseconds(0), 0, seconds(1)},        {milliseconds(3), 1, seconds(1)},
        {milliseconds(3), 2, seconds(2)},        {milliseconds(3), 3, seconds(4)},
        {milliseconds(3), 7, seconds(64)},       {milliseconds(3), 9, seconds(256)},
        {milliseconds(3), 10, seconds(256)},     {milliseconds(3), 1000, seconds(256)},
        {milliseconds(700), 0, milliseconds(16800)}, {milliseconds(700), 2, milliseconds(16800)},
        {milliseconds(700), 6, seconds(32)},
    };
    for (const auto& c : schedule) {
        EXPECT_EQ(pause_before_next_try(c.last_try, c.failed_applies), c.pause)
            << c.last_try.count() << " ms, " << c.failed_applies << " failed applies";
    }
    // The schedule from the first failed apply on: never more than one apply
    // in any minute after the first.
    std::vector<long long> applies_at = {0};
    for (int failed = 1; applies_at.back() < 3600; ++failed)
        applies_at.push_back(applies_at.back() +
                             std::chrono::duration_cast<seconds>(pause_before_next_try({}, failed)).count());
    for (std::size_t i = 1; i < applies_at.size(); ++i) {
        if (applies_at[i - 1] >= 60) {
            EXPECT_GE(applies_at[i] - applies_at[i - 1], 60) << "apply " << i;
        }
    }
}

struct PauseCase {
    const char* what;
    Script script;
    std::vector<std::chrono::steady_clock::duration> pauses;
};

class HookInstallPauses : public HookInstall {};

TEST_F(HookInstallPauses, FollowTheFailedAppliesInARowAndNothingElse) {
    const std::vector<PauseCase> pause_cases = {
        {"applies that keep failing", {{MH_OK}, {}, {}, {MH_UNKNOWN}, {}},
         {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(64), seconds(128),
          seconds(256), seconds(256), seconds(256), seconds(256)}},
        {"no memory near a target: nothing held, a second each",
         {{MH_OK}, {{"CheckFileInPak", {MH_ERROR_MEMORY_ALLOC}}}, {}, {MH_OK}, {}},
         std::vector<std::chrono::steady_clock::duration>(pauses_before_the_game_ends, seconds(1))},
        {"an apply that went through starts the doubling anew",
         {{MH_OK},
          {{"CheckFileInPak", {MH_ERROR_MEMORY_ALLOC, MH_ERROR_MEMORY_ALLOC, MH_ERROR_MEMORY_ALLOC, MH_OK}}},
          {},
          {MH_UNKNOWN, MH_UNKNOWN, MH_OK, MH_UNKNOWN},
          {}},
         {seconds(1), seconds(2), seconds(1), seconds(1), seconds(2), seconds(4), seconds(8), seconds(16),
          seconds(32), seconds(64), seconds(128), seconds(256)}},
    };
    for (const PauseCase& c : pause_cases) {
        script = c.script;
        calls.clear();
        made.clear();
        pauses.clear();
        install_hooks(scripted_calls, scripted_pause);
        EXPECT_EQ(pauses, c.pauses) << c.what;
    }
}

// With our engine the failure line carries its reason; MinHook gives none.
TEST(HookInstallCalls, AskTheEngineForTheReasonOfAFailedApplyWhenItCanGiveOne) {
#if defined(BRAMBLECLOCK_SYSTEM_MINHOOK)
    EXPECT_EQ(minhook_calls.apply_detail, nullptr);
#else
    EXPECT_EQ(minhook_calls.apply_detail, &engine::last_apply_detail);
#endif
}

TEST(HookInstallWithoutLog, FailuresWithNoLogOpenChangeNothingElse) {
    load_method = LoadMethod::Dmc5;
    mhr_extras_found = false;
    game_functions = GameFunctions{};
    game_functions.LookForPathInPAK = 0x1000;  // named loadFile by the script: its address
    log_file = nullptr;
    calls.clear();
    made.clear();
    script = Script{};
    script.initialize = {MH_ERROR_MEMORY_ALLOC, MH_OK};
    script.create = {{"loadFile", {MH_ERROR_MEMORY_ALLOC, MH_OK}}};
    script.applies = {MH_UNKNOWN, MH_ERROR_MEMORY_PROTECT};

    install_hooks(scripted_calls, scripted_pause);

    EXPECT_EQ(calls, (std::vector<std::string>{"initialize", "pause", "initialize", "create loadFile", "pause",
                                               "create loadFile", "queue loadFile", "apply", "pause",
                                               "queue loadFile", "apply"}));
}

}  // namespace
