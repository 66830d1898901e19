// Loose files in the stand-in game under each load method: the built plugin,
// loaded the way the host loads it, with its real hooks on the game's entries,
// in a game folder of its own under Wine. The game reports per request where
// it took the file from and checks that its functions got their arguments.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game_run.h"
#include "redirect/disk.h"

namespace {

enum class Method { mhr, mhr_alt2, dmc5 };

struct Variant {
    const char* name;
    Method method;
};

// Every variant that chooses a method; the MHR ones reach CheckFileInPak
// through each of its three forms, "late" hooks after later attempts, and
// "mhr_reqplayer_in_data" without the reqPlayer hook, which cannot be made.
const std::vector<Variant> variants = {
    {"mhr", Method::mhr},
    {"checkfile_3b", Method::mhr},
    {"checkfile_3c", Method::mhr},
    {"late", Method::mhr},
    {"mhr_reqplayer_in_data", Method::mhr},  // reqPlayer cannot be hooked; the rest must work
    {"mhr_alt2_no_closehandle", Method::mhr_alt2},
    {"mhr_alt2_reqplayer_twice", Method::mhr_alt2},
    {"dmc5", Method::dmc5},
};

const std::string title = "natives/STM/gui/title.tex.719";
const std::string folder = "natives/STM/folder.tex.719";
const std::string forbidden = "natives/STM/a<b>c|d\"e*f?.tex.719";
const std::string not_oem = "natives/STM/\xE4\xB8\xAD\xE6\x96\x87.tex.719";  // two CJK characters
const std::string ambler = "natives/STM/\xC4\x80mblem.tex";    // U+0100: "Amblem.tex" in code page 437
const std::string quote = "natives/STM/it\xE2\x80\x99s.tex";   // U+2019: "it's.tex" in code page 437
const std::string in_oem = "natives/STM/caf\xC3\xA9.tex";      // U+00E9, which code page 437 holds
std::string long_path() {
    std::string path;
    for (int i = 0; i < 4; ++i) path += "natives/STM/long_folder_name_0123456789_0123456789_0123456789/";
    return path + "file_past_max_path.tex.719";
}

// What the game reports for the scenarios "loose-files", "loose-edges",
// "device-names" and "best-fit-names".
std::vector<std::string> expected_lines(Method method) {
    const bool mhr = method == Method::mhr;
    const std::string big = long_path();
    std::vector<std::string> lines = {
        // loose-files: a packed file before, while and after its loose file is there.
        "-- a packed file before, while and after its loose file is on disk "
        "(check: CheckFileInPak's answer, -1 = not packed)",
        "pak + " + title + " -> 0",
        "load " + title + " -> PAK",
        "loose + " + title,
        "check " + title + " -> 0",  // MHR: the hash was never loaded with its loose file
        "load " + title + " -> loose",  // MHR: the check inside loadFile found the new entry
        "check " + title + (mhr ? " -> -1" : " -> 0"),  // only MHR hooks CheckFileInPak
        "loose - " + title,
        "check " + title + " -> 0",  // MHR: the entry is forgotten
        "check " + title + " -> 0",
        "load " + title + " -> PAK",
        "loose + " + title,
        "load " + title + " -> loose",
        // loose-edges
        "load (null) -> none",
        "load  -> missing",
        "pak + " + folder + " -> 1",
        "folder + " + folder,
        "load " + folder + " -> PAK",  // a folder is no loose file
        "pak + " + big + " -> 2",
        "load " + big + " -> PAK",
        "loose + " + big,
        "load " + big + " -> loose",
        "pak + " + forbidden + " -> 3",
        "load " + forbidden + " -> PAK",
        "pak + " + not_oem + " -> 4",
        "loose + " + not_oem,
        // The MHR method tests the OEM code page form of the path, which
        // cannot name these characters; the others test the path itself.
        "load " + not_oem + (mhr ? " -> PAK" : " -> loose"),
    };
    // device-names: no device is a loose file, under any method.
    lines.push_back("folder + natives/STM");
    std::int32_t index = 5;
    for (const char* device : {"con.tex", "aux.tex.719", "nul", "prn.user.2", "com1", "lpt1", "conin$"}) {
        const std::string path = std::string("natives/STM/") + device;
        lines.push_back("pak + " + path + " -> " + std::to_string(index++));
        lines.push_back("load " + path + " -> PAK");
    }
    // best-fit-names: the game opens its own name, never the fitted one.
    for (const auto& [packed, loose] : {std::pair<std::string, std::string>{ambler, "natives/STM/Amblem.tex"},
                                        {quote, "natives/STM/it's.tex"}}) {
        lines.push_back("pak + " + packed + " -> " + std::to_string(index++));
        lines.push_back("loose + " + loose);
        lines.push_back("load " + packed + " -> PAK");
    }
    lines.push_back("pak + " + in_oem + " -> " + std::to_string(index++));
    lines.push_back("loose + " + in_oem);
    lines.push_back("load " + in_oem + " -> loose");
    return lines;
}

const std::string storm_passed = "storm: every answer fits the files' state";

bool is_storm_line(const std::string& line) {
    return line.rfind("storm: ", 0) == 0 || line.rfind("MISMATCH storm: ", 0) == 0;
}

GameRun run_variant(const Variant& variant) {
    const std::string name = std::string("loose_") + variant.name;
    // An earlier run left folders past MAX_PATH, which make_game_folder cannot remove.
    remove_tree(L"games\\" + std::wstring(name.begin(), name.end()));
    const auto folder_path = make_game_folder(name, variant.name);
    return run_game(folder_path, variant.name, {"hooks", "loose-files", "loose-edges", "device-names", "best-fit-names", "storm 8 2000"});
}

// Every run, made once and in parallel: each costs a Wine process.
const std::map<std::string, GameRun>& runs() {
    static const std::map<std::string, GameRun> all = [] {
        std::map<std::string, std::future<GameRun>> pending;
        for (const Variant& v : variants) pending[v.name] = std::async(std::launch::async, run_variant, v);
        std::map<std::string, GameRun> done;
        for (auto& [name, future] : pending) done[name] = future.get();
        return done;
    }();
    return all;
}

class LooseFilesInTheGame : public testing::TestWithParam<Variant> {};

// The game's lines of the two scenarios, and those of the storm, apart.
struct Lines {
    std::string hooks;  // the entries hooked, as the game saw them first
    std::vector<std::string> scenarios, storm;
};

Lines lines_of(const GameRun& run) {
    Lines lines;
    for (const std::string& line : run.driver_lines()) {
        if (line == "done") continue;
        if (line.rfind("hooks: ", 0) == 0 && lines.hooks.empty()) {
            lines.hooks = line.substr(7);
            continue;
        }
        (is_storm_line(line) ? lines.storm : lines.scenarios).push_back(line);
    }
    return lines;
}

// The entries a method hooks for loose files (the MHR method's reqPlayer hook
// serves the armour shadows and is left out here).
std::set<std::string> entries_hooked_for_loose_files(const std::string& hooks) {
    std::set<std::string> entries;
    std::istringstream words(hooks);
    for (std::string word; words >> word;) {
        if (word != "reqPlayer") entries.insert(word);
    }
    return entries;
}

TEST_P(LooseFilesInTheGame, are_served_by_hooks_on_exactly_the_methods_own_functions) {
    const GameRun& run = runs().at(GetParam().name);
    ASSERT_TRUE(run.started);
    const std::map<Method, std::set<std::string>> expected = {
        {Method::mhr, {"CheckFileInPak", "loadFile"}},
        {Method::mhr_alt2, {"PathToHash"}},
        {Method::dmc5, {"LookForPathInPAK"}},
    };
    EXPECT_EQ(entries_hooked_for_loose_files(lines_of(run).hooks), expected.at(GetParam().method));
}

TEST_P(LooseFilesInTheGame, win_over_the_pak_exactly_while_they_are_on_disk) {
    const GameRun& run = runs().at(GetParam().name);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out);
    // A function that got other arguments than the game passed, or gave back
    // another result than its own, shows as a MISMATCH line here.
    EXPECT_EQ(lines_of(run).scenarios, expected_lines(GetParam().method));
}

// Eight game threads load, check, look up and hash sixteen packed paths while
// another thread creates and deletes their loose files.
TEST_P(LooseFilesInTheGame, give_answers_that_fit_the_files_state_while_eight_threads_race_their_changes) {
    const GameRun& run = runs().at(GetParam().name);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(lines_of(run).storm, std::vector<std::string>{storm_passed});
    EXPECT_EQ(run.exit_code, 0u) << "the game reported a mismatch";
}

INSTANTIATE_TEST_SUITE_P(Variants, LooseFilesInTheGame, testing::ValuesIn(variants),
                         [](const testing::TestParamInfo<Variant>& v) { return std::string(v.param.name); });

// At the end of the process another module of the game calls its entries
// from its exit code: the plugin's hooks are still in place, and each gives
// the game's own answer, though the loose file is there.
class GameEnd : public testing::TestWithParam<Variant> {};

TEST_P(GameEnd, calls_from_another_modules_exit_code_get_the_games_own_answers_through_the_hooks) {
    const std::string probe = "natives/STM/exit_probe.tex.719";
    const std::string name = std::string("end_") + GetParam().name;
    const auto folder_path = make_game_folder(name, GetParam().name);
    const auto caller = built_plugin().parent_path().parent_path() / "tests" / "support" / "exit_caller.dll";
    ASSERT_TRUE(CopyFileW(caller.c_str(), (folder_path / "exit_caller.dll").c_str(), FALSE)) << caller;
    const GameRun run =
        run_game(folder_path, GetParam().name, {"hooks", "pak " + probe, "loose " + probe, "load " + probe,
                                                "exit-calls " + probe});
    ASSERT_TRUE(run.started);
    std::string output;
    for (const std::string& line : run.lines) output += line + "\n";
    ASSERT_FALSE(run.timed_out) << "the game hung at its end:\n" << output;
    EXPECT_EQ(run.exit_code, 0u) << output;
    // While the game runs the hooks serve the loose file.
    EXPECT_EQ(run.lines_starting("load " + probe), std::vector<std::string>{"load " + probe + " -> loose"}) << output;
    EXPECT_EQ(run.lines_starting("exit calls"), std::vector<std::string>{"exit calls armed"}) << output;
    for (const char* function : {"CheckFileInPak", "LookForPathInPAK", "PathToHash"}) {
        const auto lines = run.lines_starting(std::string("exit ") + function + " game ");
        ASSERT_EQ(lines.size(), 1u) << function << "\n" << output;
        std::istringstream words(lines[0]);
        std::string exit_word, function_word, game_word, game, entry_word, entry;
        words >> exit_word >> function_word >> game_word >> game >> entry_word >> entry;
        EXPECT_EQ(entry, game) << function << "\n" << output;
    }
    EXPECT_EQ(run.lines_starting("exit load"), std::vector<std::string>{"exit load -> PAK"}) << output;
}

INSTANTIATE_TEST_SUITE_P(Methods, GameEnd,
                         testing::Values(Variant{"mhr", Method::mhr}, Variant{"mhr_alt2_no_closehandle", Method::mhr_alt2},
                                         Variant{"dmc5", Method::dmc5}),
                         [](const testing::TestParamInfo<Variant>& v) { return std::string(v.param.name); });

}  // namespace
