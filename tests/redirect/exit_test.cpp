// The replacement functions once the process is ending: called from another
// module's exit code, with the path registry held by a thread that ended,
// each gives the game's own answer, allocates nothing, and the process ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ExitRun {
    bool ended = false;  // false: killed after the guard's minute
    DWORD exit_code = 0;
    std::vector<std::string> lines;
};

// Runs the exit game in the current folder; a run that has not ended after
// a minute is taken for hung and killed.
ExitRun run_exit_game(const std::string& mode) {
    ExitRun run;
    const char* bin = std::getenv("BRAMBLECLOCK_BIN");
    const fs::path built = bin != nullptr ? bin : ".";
    const fs::path exe = built / "tests" / "redirect" / "exit_game.exe";
    const fs::path caller = built / "tests" / "support" / "exit_caller.dll";
    std::wstring command = L"\"" + exe.wstring() + L"\" " + std::wstring(mode.begin(), mode.end()) + L" \"" +
                           caller.wstring() + L"\"";
    const fs::path out_path = fs::current_path() / ("exit_game_" + mode + ".txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return run;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
    CloseHandle(out);
    if (!started) return run;
    run.ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!run.ended) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream text(out_path);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
    }
    return run;
}

struct Answers {
    std::string game, detour;
};

// The answers printed as "<when> <function> game <g> detour <d>".
Answers answers(const ExitRun& run, const std::string& when, const std::string& function) {
    const std::string prefix = when + " " + function + " game ";
    for (const std::string& line : run.lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream rest(line.substr(prefix.size()));
        Answers found;
        std::string word;
        rest >> found.game >> word >> found.detour;
        return found;
    }
    return {"(none)", "(none)"};
}

class ProcessEnd : public testing::TestWithParam<const char*> {};

TEST_P(ProcessEnd, every_replacement_gives_the_games_answer_with_the_registry_held_by_a_thread_that_ended) {
    const ExitRun run = run_exit_game(GetParam());
    std::string output;
    for (const std::string& line : run.lines) output += line + "\n";
    ASSERT_TRUE(run.ended) << "the game hung at its end:\n" << output;
    EXPECT_EQ(run.exit_code, 7u) << output;
    // While the game runs, the detours do answer for the loose file.
    for (const char* function : {"CheckFileInPak", "LookForPathInPAK", "PathToHash"}) {
        const Answers before = answers(run, "before", function);
        EXPECT_NE(before.game, before.detour) << function << "\n" << output;
    }
    for (const char* function : {"loadFile", "CheckFileInPak", "LookForPathInPAK", "PathToHash", "reqPlayer"}) {
        const Answers at_exit = answers(run, "exit", function);
        EXPECT_NE(at_exit.game, "(none)") << function << "\n" << output;
        EXPECT_EQ(at_exit.game, at_exit.detour) << function << "\n" << output;
    }
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "exit allocations 0"), run.lines.end()) << output;
}

INSTANTIATE_TEST_SUITE_P(Registry, ProcessEnd, testing::Values("exclusive", "shared"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string("held_") + param.param;
                         });

}  // namespace
