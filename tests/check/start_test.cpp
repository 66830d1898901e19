// The Windows check started as a player starts it, under Wine: with no
// arguments (double-clicked) it finds what to check by itself, or asks for
// a path; with a file dropped on it, it checks that. On a console of its
// own it keeps its answer in a file beside itself and waits for Enter; with
// its output redirected it never waits. And the mistakes a player makes
// with --process, against games really running. Every process of the
// build's Wine prefix is seen by the check, so these tests run alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "console_run.h"
#include "run_program.h"
#include "wine_game.h"

namespace fs = std::filesystem;

namespace {

const fs::path windows_build = BRAMBLECLOCK_WINDOWS_BUILD;
const std::string wine_run = BRAMBLECLOCK_WINE_RUN;

fs::path work(const std::string& name) {
    const fs::path folder = fs::absolute(fs::path(BRAMBLECLOCK_TEST_WORK) / "check_start.work" / name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

fs::path standin(const std::string& variant) { return windows_build / "tests" / "standin" / ("standin_" + variant + ".exe"); }

// The path as the Windows check sees it: the Unix root is drive Z:.
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The check copied into a folder of its own, as a player unpacks it.
fs::path tool_in(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path tool = folder / "brambleclock-check.exe";
    fs::copy_file(windows_build / "tools" / "check" / "brambleclock-check.exe", tool);
    return tool;
}

// The check with its output in files and its input from a file holding input.
ProgramRun redirected(const fs::path& tool, const std::vector<std::string>& args, const std::string& input) {
    const fs::path input_file = tool.parent_path() / "typed.txt";
    {
        std::ofstream out(input_file, std::ios::binary);
        out << input;
    }
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" < \"$0\"", input_file.string(), wine_run, tool.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun run = run_program(argv, tool.parent_path(), std::chrono::seconds(120));
    fs::remove(input_file);
    return run;
}

// The reports the check kept in folder: "brambleclock-check <game> <yyyy-mm-dd>.txt".
std::vector<fs::path> reports_in(const fs::path& folder, const std::string& game) {
    const std::regex name("brambleclock-check " + game + R"( \d{4}-\d\d-\d\d( \(\d+\))?\.txt)");
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// What a player has when the check is started without arguments.
struct StartCase {
    const char* what;
    const char* plugin_game;  // a variant running with the plugin loaded; "" none
    const char* host_game;    // a variant running with REFramework (its dinput8.dll) loaded; "" none
    const char* beside;       // a variant beside the check; "" none
    const char* typed;        // a variant whose path is typed at the prompt; "" none
    bool quoted;              // typed in quotes, as a path with a blank is dropped
    const char* says;         // what it says it checks ("" when it asks)
    const char* method;
    int exit_code;
    const char* game;         // the game the report is named for
};

// clang-format off
const StartCase start_cases[] = {
    {"a game with the plugin loaded, an exe beside it too: the running game", "mhr", "", "dmc5", "", false,
     "Checking the running game start_plugin.exe (process ", "method: MHR;", 0, "start_plugin"},
    {"a game with REFramework loaded", "", "mhr_alt2_no_closehandle", "", "", false,
     "Checking the running game start_host.exe (process ", "method: MHR alt2;", 0, "start_host"},
    {"an exe beside the check", "", "", "dmc5", "", false,
     "Checking start_beside.exe, the game's .exe beside the check.", "method: DMC5;", 0, "start_beside"},
    {"neither: a path typed in quotes", "", "", "", "mhr_alt2_no_closehandle", true, "", "method: MHR alt2;", 0,
     "start typed"},
    {"neither: a path typed without quotes", "", "", "", "none", false, "", "method: none;", 1, "start typed"},
};
// clang-format on

const char* const asked = "Start the game and run the check again, or drag the game's .exe onto this window, then press Enter:";

// The case's games and files in folder; the running games in games.
fs::path set_up(const StartCase& c, const fs::path& folder, std::vector<std::unique_ptr<GameInPrefix>>& games) {
    const fs::path tool = tool_in(folder / "tool");
    if (*c.beside) fs::copy_file(standin(c.beside), folder / "tool" / "start_beside.exe");
    if (*c.plugin_game) {
        const fs::path game = folder / "plugin game";
        fs::create_directories(game);
        fs::copy_file(standin(c.plugin_game), game / "start_plugin.exe");
        fs::copy_file(windows_build / "plugin" / "Brambleclock.dll", game / "Brambleclock.dll");
        games.push_back(std::make_unique<GameInPrefix>(game, "start_plugin.exe", std::vector<std::string>{}));
    }
    if (*c.host_game) {
        // As REFramework is installed: a dinput8.dll in the game's folder (any
        // library serves; the game is left without the plugin).
        const fs::path game = folder / "host game";
        fs::create_directories(game);
        fs::copy_file(standin(c.host_game), game / "start_host.exe");
        fs::copy_file(windows_build / "plugin" / "Brambleclock.dll", game / "dinput8.dll");
        games.push_back(std::make_unique<GameInPrefix>(
            game, "start_host.exe",
            std::vector<std::string>{"--plugin", windows_path(game / "dinput8.dll"), "--detect-timeout", "1"}));
    }
    if (*c.typed) {
        fs::create_directories(folder / "typed game");
        fs::copy_file(standin(c.typed), folder / "typed game" / "start typed.exe");
    }
    return tool;
}

std::string typed_line(const StartCase& c, const fs::path& folder) {
    const std::string path = windows_path(folder / "typed game" / "start typed.exe");
    return c.quoted ? "\"" + path + "\"" : path;
}

class StartWithoutArguments : public testing::TestWithParam<StartCase> {
protected:
    // The case's folder for one way of running it, its games running: the check's path.
    fs::path prepared(const std::string& how) {
        const StartCase& c = GetParam();
        folder_ = work(how + "_" + c.game + (c.quoted ? "_quoted" : ""));
        const fs::path tool = set_up(c, folder_, games_);
        for (const auto& game : games_) EXPECT_TRUE(game->ready) << game->output();
        return tool;
    }
    bool games_ready() const {
        return std::all_of(games_.begin(), games_.end(), [](const auto& game) { return game->ready; });
    }

    fs::path folder_;
    std::vector<std::unique_ptr<GameInPrefix>> games_;
};

TEST_P(StartWithoutArguments, OnItsOwnConsoleItChecksWhatItFindsKeepsTheAnswerAndWaitsForEnter) {
    const StartCase& c = GetParam();
    if (!fs::exists(standin("mhr"))) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path tool = prepared("console");
    ASSERT_TRUE(games_ready());

    std::vector<TypedAnswer> answers;
    if (*c.typed) answers.push_back({asked, typed_line(c, folder_) + "\r"});
    answers.push_back({"Press Enter to close", "\r"});
    const ConsoleRun run = run_on_console({wine_run, tool.string()}, tool.parent_path(), answers);
    ASSERT_FALSE(run.timed_out) << run.screen;
    EXPECT_EQ(run.answered, answers.size()) << run.screen;
    EXPECT_EQ(run.exit_code, c.exit_code) << run.screen;
    if (*c.says) {
        EXPECT_NE(run.screen.find(c.says), std::string::npos) << run.screen;
    } else {
        EXPECT_NE(run.screen.find(asked), std::string::npos) << run.screen;
    }
    EXPECT_NE(run.screen.find(c.method), std::string::npos) << run.screen;
    const std::vector<fs::path> reports = reports_in(tool.parent_path(), c.game);
    ASSERT_EQ(reports.size(), 1u) << run.screen;
    EXPECT_NE(run.screen.find("This answer is also saved in " + windows_path(reports[0]) + "\n"), std::string::npos)
        << run.screen;
    EXPECT_NE(without_cr(file_text(reports[0])).find(c.method), std::string::npos);
}

TEST_P(StartWithoutArguments, WithItsOutputRedirectedItAnswersTheSameAndNeverWaits) {
    const StartCase& c = GetParam();
    if (!fs::exists(standin("mhr"))) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path tool = prepared("redirected");
    ASSERT_TRUE(games_ready());

    // A line typed where none is asked for is never read.
    const ProgramRun run = redirected(tool, {}, *c.typed ? typed_line(c, folder_) + "\n" : "unread\n");
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string out = without_cr(run.out);
    EXPECT_EQ(out.find("Press Enter"), std::string::npos) << out;
    EXPECT_NE(out.find(*c.says ? c.says : asked), std::string::npos) << out;
    // The file holds the answer as printed, just before the line that names it.
    const std::vector<fs::path> reports = reports_in(tool.parent_path(), c.game);
    ASSERT_EQ(reports.size(), 1u) << out;
    const std::string report = without_cr(file_text(reports[0]));
    EXPECT_NE(report.find(c.method), std::string::npos) << report;
    EXPECT_NE(out.find("\n" + report + "\nThis answer is also saved in " + windows_path(reports[0]) + "\n"),
              std::string::npos)
        << out << "\nthe report:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Cases, StartWithoutArguments, testing::ValuesIn(start_cases),
                         [](const testing::TestParamInfo<StartCase>& param) {
                             std::string name = std::string(param.param.game) + (param.param.quoted ? "_quoted" : "");
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Checked once more the same day, the next report gets a number; nothing is
// ever replaced. With nothing found and the input at its end, one line.
TEST(StartAlone, ASecondReportGetsANumberAndAnInputThatEndsUnansweredIsOneLine) {
    if (!fs::exists(standin("mhr"))) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path folder = work("numbered");
    const fs::path tool = tool_in(folder);
    fs::copy_file(standin("dmc5"), folder / "numbered.exe");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(redirected(tool, {}, "").exit_code, 0);
    const std::vector<fs::path> reports = reports_in(folder, "numbered");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].filename().string().find(" (2).txt") != std::string::npos ||
                  reports[1].filename().string().find(" (2).txt") != std::string::npos,
              true)
        << reports[0] << " " << reports[1];
    EXPECT_EQ(file_text(reports[0]), file_text(reports[1]));

    fs::remove(folder / "numbered.exe");
    const ProgramRun ended = redirected(tool, {}, "\n  \n");
    EXPECT_EQ(ended.exit_code, 2);
    EXPECT_EQ(without_cr(ended.err), "brambleclock-check: no game executable given (the input ended); run with --help\n");
}

// Several found are listed, numbered, and one is taken by its number.
TEST(StartAlone, SeveralGamesFoundAreListedAndOneIsChosenByItsNumber) {
    if (!fs::exists(standin("mhr"))) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path folder = work("several");
    const fs::path tool = tool_in(folder / "tool");
    fs::copy_file(standin("dmc5"), folder / "tool" / "first_game.exe");
    fs::copy_file(standin("mhr"), folder / "tool" / "second_game.exe");
    const ProgramRun beside = redirected(tool, {}, "2\n");
    EXPECT_EQ(beside.exit_code, 0) << beside.out << beside.err;
    const std::string out = without_cr(beside.out);
    EXPECT_NE(out.find("Found 2 games' .exe files beside the check:\n  1  first_game.exe\n  2  second_game.exe\nType the "
                       "number of the one to check, or drag the game's .exe onto this window, then press Enter:\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("second_game.exe: PE32+ image"), std::string::npos) << out;
    EXPECT_NE(out.find("method: MHR;"), std::string::npos);

    // Two running games with the plugin: the one whose number is typed.
    std::vector<std::unique_ptr<GameInPrefix>> games;
    for (const char* name : {"twin_a", "twin_b"}) {
        const fs::path game = folder / name;
        fs::create_directories(game);
        fs::copy_file(standin("mhr"), game / (std::string(name) + ".exe"));
        fs::copy_file(windows_build / "plugin" / "Brambleclock.dll", game / "Brambleclock.dll");
        games.push_back(std::make_unique<GameInPrefix>(game, std::string(name) + ".exe", std::vector<std::string>{}));
        ASSERT_TRUE(games.back()->ready) << games.back()->output();
    }
    const ProgramRun running = redirected(tool, {}, "1\n");
    EXPECT_EQ(running.exit_code, 0) << running.out << running.err;
    const std::string listed = without_cr(running.out);
    std::smatch first;
    ASSERT_TRUE(std::regex_search(listed, first, std::regex(R"(Found 2 running games with Brambleclock.dll loaded:\n  1  (twin_.)\.exe \(process (\d+)\)\n  2  twin_.\.exe \(process \d+\)\n)")))
        << listed;
    EXPECT_NE(listed.find("\nprocess " + first[1].str() + ".exe, id " + first[2].str() + ", main module "), std::string::npos)
        << listed;
}

// A file dropped on the check starts it alone on a console with that file's
// path: it checks the file, keeps the answer and waits. From a command line
// or a script the same arguments keep nothing.
TEST(StartAlone, AFileDroppedOnTheCheckIsCheckedAndItsAnswerKept) {
    if (!fs::exists(standin("mhr"))) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path folder = work("dropped");
    const fs::path tool = tool_in(folder / "tool");
    fs::copy_file(standin("mhr"), folder / "Dropped Game.exe");
    const std::string path = windows_path(folder / "Dropped Game.exe");
    const ConsoleRun run = run_on_console({wine_run, tool.string(), path}, tool.parent_path(), {{"Press Enter to close", "\r"}});
    EXPECT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_EQ(run.answered, 1u) << run.screen;
    EXPECT_NE(run.screen.find("method: MHR;"), std::string::npos) << run.screen;
    EXPECT_EQ(reports_in(tool.parent_path(), "Dropped Game").size(), 1u) << run.screen;

    const ProgramRun scripted = redirected(tool, {path}, "");
    EXPECT_EQ(scripted.exit_code, 0) << scripted.err;
    EXPECT_EQ(without_cr(scripted.out).find("This answer is also saved"), std::string::npos);
    EXPECT_EQ(reports_in(tool.parent_path(), "Dropped Game").size(), 1u);
}

// The commonest mistakes with --process, against a game really running: its
// title instead of its executable's name, and a path to another copy.
TEST(ProcessMistakes, ANameNotRunningListsTheNearestRunningAndAPathSaysWhatWasCompared) {
    if (!fs::exists(standin("mhr"))) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path folder = work("mistakes");
    const fs::path tool = tool_in(folder / "tool");
    fs::create_directories(folder / "game");
    fs::copy_file(standin("mhr"), folder / "game" / "StartTitleGame.exe");
    GameInPrefix game(folder / "game", "StartTitleGame.exe", {"--no-plugin"});
    ASSERT_TRUE(game.ready) << game.output();

    const ProgramRun title = redirected(tool, {"--process", "Start Title Game"}, "");
    EXPECT_EQ(title.exit_code, 2);
    EXPECT_EQ(title.out, "");
    ASSERT_EQ(lines_of(title.err).size(), 1u) << title.err;
    EXPECT_EQ(title.err.rfind("brambleclock-check: Start Title Game: no such process: no running program is named Start "
                              "Title Game (give the name of its .exe, as Task Manager's Details tab shows it, not the "
                              "game's title; or its id); running: ",
                              0),
              0u)
        << title.err;
    // Nearest first: the game before Wine's own services.
    const std::size_t listed = title.err.find("StartTitleGame.exe");
    EXPECT_NE(listed, std::string::npos) << title.err;
    EXPECT_LT(listed, title.err.find("services.exe")) << title.err;

    const std::string real = windows_path(folder / "game" / "StartTitleGame.exe");
    const std::string copy = windows_path(folder / "tool" / "StartTitleGame.exe");
    const ProgramRun other = redirected(tool, {"--process", copy}, "");
    EXPECT_EQ(other.exit_code, 2);
    ASSERT_EQ(lines_of(other.err).size(), 1u) << other.err;
    EXPECT_NE(other.err.find("no running program has the path " + copy +
                             " (compared with the full path of each running program's .exe); a program of that name "
                             "runs from " + real + ";"),
              std::string::npos)
        << other.err;

    // Its own path, in another case and with the other slash, finds it.
    std::string spelled = real;
    std::replace(spelled.begin(), spelled.end(), '\\', '/');
    std::transform(spelled.begin(), spelled.end(), spelled.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    const ProgramRun found = redirected(tool, {"--process", spelled}, "");
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(without_cr(found.out).rfind("process StartTitleGame.exe, id ", 0), 0u) << found.out;
    game.end();
}

}  // namespace
