// Another library hooks one of the game's functions before the plugin loads
// (the stand-in's --foreign-hook): the plugin still finds it, chooses the
// method the intact game gives, hooks over the other library's jump so that
// both replacements run, and says so after its method line. The built DLL in
// the stand-in games, under Wine; each run is compared with the same game
// run intact.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "game_run.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> scenarios = {"basic", "loads", "loose-files", "reqPlayer"};

struct ForeignCase {
    const char* name;
    const char* variant;
    const char* hook;      // --foreign-hook's argument
    const char* one_call;  // a step that calls the hooked function once
    const char* slot;      // the slot named after the method line
};

// clang-format off
const ForeignCase foreign_cases[] = {
    {"PathToHash_e9", "mhr", "PathToHash:e9", "hash natives/STM/gui/title.tex.719", "PathToHash"},
    {"LookForPathInPAK_e9", "dmc5", "LookForPathInPAK:e9", "look natives/STM/gui/title.tex.719", "LookForPathInPAK"},
    {"CheckFileInPak_3a_e9_nops", "mhr", "CheckFileInPak:e9-nops", "check natives/STM/gui/title.tex.719", "CheckFileInPak"},
    {"CheckFileInPak_3b_e9", "checkfile_3b", "CheckFileInPak:e9", "check natives/STM/gui/title.tex.719", "CheckFileInPak"},
    {"CheckFileInPak_3c_e9_int3", "checkfile_3c", "CheckFileInPak:e9-int3", "check natives/STM/gui/title.tex.719", "CheckFileInPak"},
    {"loadFile_e9", "mhr", "loadFile:e9", "load natives/STM/gui/title.tex.719", "loadFile"},
    {"CloseHandle_e9", "mhr", "_CloseHandle:e9", "close", "_CloseHandle"},
    {"reqPlayer_e9_int3", "mhr", "reqPlayer:e9-int3", "player 7 7 7 7 7", "reqPlayer"},
    {"loadFile_step2_e9", "mhr", "loadFile_step2:e9", "step2 natives/STM/gui/title.tex.719", "loadFile_step2"},
    // Only the longer patterns leave eight fixed bytes after a 14-byte jump.
    {"loadFile_ff25", "mhr", "loadFile:ff25", "load natives/STM/gui/title.tex.719", "loadFile"},
    {"CloseHandle_ff25", "mhr", "_CloseHandle:ff25", "close", "_CloseHandle"},
    {"reqPlayer_ff25", "mhr", "reqPlayer:ff25", "player 7 7 7 7 7", "reqPlayer"},
    {"loadFile_step2_ff25", "mhr", "loadFile_step2:ff25", "step2 natives/STM/gui/title.tex.719", "loadFile_step2"},
};
// clang-format on

std::vector<std::string> with_scenarios(std::vector<std::string> args) {
    args.insert(args.end(), scenarios.begin(), scenarios.end());
    return args;
}

GameRun run_foreign(const ForeignCase& c) {
    const fs::path folder = make_game_folder(std::string("foreign_") + c.name, c.variant);
    std::vector<std::string> args = with_scenarios({"--foreign-hook", c.hook});
    args.insert(args.end(), {"foreign-calls", c.one_call, "foreign-calls", "hooks"});
    return run_game(folder, c.variant, args);
}

GameRun run_intact(const std::string& variant) {
    const fs::path folder = make_game_folder("foreign_intact_" + variant, variant);
    std::vector<std::string> args = with_scenarios({});
    args.push_back("hooks");
    return run_game(folder, variant, args);
}

// An intact copy (reqPlayer) and a hooked one (its twin) are two matches:
// the method stays MHR alt2, as in the intact game.
GameRun run_twin_hooked() {
    const fs::path folder = make_game_folder("foreign_twin", "mhr_alt2_reqplayer_twice");
    return run_game(folder, "mhr_alt2_reqplayer_twice",
                    with_scenarios({"--foreign-hook", "reqPlayer_twin:e9"}));
}

// A jump into data that cannot run is no hooked function: reqPlayer is not
// found, so the method is MHR alt2 (the game never calls reqPlayer here).
GameRun run_data_jump(const char* kind) {
    const std::string name = std::string("foreign_reqPlayer_") + kind;
    const fs::path folder = make_game_folder(name, "mhr");
    return run_game(folder, "mhr",
                    {"--foreign-hook", std::string("reqPlayer:") + kind, "loads", "loose-files", "hooks"});
}

struct Runs {
    std::map<std::string, GameRun> foreign;
    std::map<std::string, GameRun> intact;
    GameRun twin;
    GameRun twin_intact;
    std::map<std::string, GameRun> data_jump;
};

// Every run once, in parallel.
const Runs& runs() {
    static const Runs all = [] {
        std::map<std::string, std::future<GameRun>> foreign, intact, data;
        for (const ForeignCase& c : foreign_cases) {
            foreign[c.name] = std::async(std::launch::async, run_foreign, c);
            if (!intact.count(c.variant)) intact[c.variant] = std::async(std::launch::async, run_intact, c.variant);
        }
        auto twin = std::async(std::launch::async, run_twin_hooked);
        auto twin_intact = std::async(std::launch::async, [] {
            return run_game(make_game_folder("foreign_twin_intact", "mhr_alt2_reqplayer_twice"),
                            "mhr_alt2_reqplayer_twice", with_scenarios({}));
        });
        for (const char* kind : {"e9-data", "ff25-data"}) data[kind] = std::async(std::launch::async, run_data_jump, kind);
        Runs done;
        for (auto& [name, run] : foreign) done.foreign[name] = run.get();
        for (auto& [name, run] : intact) done.intact[name] = run.get();
        done.twin = twin.get();
        done.twin_intact = twin_intact.get();
        for (auto& [name, run] : data) done.data_jump[name] = run.get();
        return done;
    }();
    return all;
}

// The lines of the scenarios, up to the steps after them.
std::vector<std::string> scenario_lines(const GameRun& run) {
    std::vector<std::string> lines;
    for (const std::string& line : run.driver_lines()) {
        if (line.rfind("foreign calls: ", 0) == 0 || line.rfind("hooks: ", 0) == 0 || line == "done") break;
        lines.push_back(line);
    }
    return lines;
}

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

class HookedFirst : public testing::TestWithParam<ForeignCase> {};

TEST_P(HookedFirst, TheMethodLooseFilesAndFullSetMeshesAreTheIntactGamesAndTheLogNamesTheFunction) {
    const ForeignCase& c = GetParam();
    const GameRun& run = runs().foreign.at(c.name);
    const GameRun& intact = runs().intact.at(c.variant);
    ASSERT_TRUE(run.started && intact.started);
    ASSERT_FALSE(run.timed_out || intact.timed_out);
    EXPECT_EQ(run.lines_starting("foreign hook ").size(), 1u);
    EXPECT_TRUE(run.lines_starting("MISMATCH").empty()) << run.lines_starting("MISMATCH").front();
    EXPECT_EQ(run.exit_code, 0u);
    // The same executable at the same place, so the logs can be compared whole.
    ASSERT_EQ(run.lines_starting("function "), intact.lines_starting("function "));
    ASSERT_TRUE(run.log.has_value() && intact.log.has_value());
    EXPECT_EQ(*run.log,
              *intact.log + c.slot + " was already hooked by another library; found behind its jump\r\n");
    EXPECT_EQ(run.lines_starting("method "), intact.lines_starting("method "));
    EXPECT_EQ(scenario_lines(run), scenario_lines(intact));
    EXPECT_EQ(run.lines_starting("hooks: "), intact.lines_starting("hooks: "));
}

TEST_P(HookedFirst, TheOtherLibrarysDetourStillRunsOncePerCall) {
    const GameRun& run = runs().foreign.at(GetParam().name);
    const std::vector<std::string> counts = run.lines_starting("foreign calls: ");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1], "foreign calls: 1");
}

INSTANTIATE_TEST_SUITE_P(Rows, HookedFirst, testing::ValuesIn(foreign_cases),
                         [](const testing::TestParamInfo<ForeignCase>& param) { return std::string(param.param.name); });

TEST(HookedCopy, AnIntactCopyAndAHookedCopyAreTwoMatchesAsTwoIntactCopiesAre) {
    const GameRun& run = runs().twin;
    const GameRun& intact = runs().twin_intact;
    ASSERT_TRUE(run.started && intact.started);
    ASSERT_EQ(run.lines_starting("function "), intact.lines_starting("function "));
    ASSERT_TRUE(run.log.has_value() && intact.log.has_value());
    EXPECT_EQ(*run.log, *intact.log);
    EXPECT_EQ(run.lines_starting("method "), std::vector<std::string>{"method MHR alt2"});
    EXPECT_EQ(scenario_lines(run), scenario_lines(intact));
}

TEST(HookedCopy, AJumpIntoMemoryThatCannotRunIsNoMatch) {
    const GameRun& intact = runs().intact.at("mhr");
    ASSERT_TRUE(intact.log.has_value());
    // The intact game's log without reqPlayer's line, and MHR alt2.
    std::string expected;
    for (std::size_t begin = 0; begin < intact.log->size();) {
        const std::size_t end = intact.log->find('\n', begin) + 1;
        const std::string line = intact.log->substr(begin, end - begin);
        if (line.find(" for reqPlayer at ") == std::string::npos && line.rfind("Found functions", 0) != 0) {
            expected += line;
        }
        begin = end;
    }
    expected += "Found function for MHR alt2 load method\r\n";
    for (const auto& [kind, run] : runs().data_jump) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(run.started);
        ASSERT_EQ(run.lines_starting("function "), intact.lines_starting("function "));
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(*run.log, expected);
        EXPECT_EQ(run.lines_starting("method "), std::vector<std::string>{"method MHR alt2"});
        EXPECT_EQ(run.lines_starting("load natives/STM/mods/extra.tex.719"),
                  std::vector<std::string>{"load natives/STM/mods/extra.tex.719 -> loose"});
        EXPECT_EQ(run.lines_starting("hooks: "), std::vector<std::string>{"hooks: PathToHash"});
    }
}

}  // namespace
