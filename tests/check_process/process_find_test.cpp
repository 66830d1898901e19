// What the check tells of the running programs: which have the plugin or
// REFramework loaded, which a name not running may have meant, and a path
// given to --process matched against the full path of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process_find.h"

namespace {

TEST(ProcessFind, ThePluginAndREFrameworkAreToldByTheirModules) {
    const std::string exe = "C:\\Games\\MHR\\MonsterHunterRise.exe";
    struct Case {
        const char* module;
        const char* exe;
        bool host;
    };
    const Case cases[] = {
        {"C:\\Games\\MHR\\dinput8.dll", exe.c_str(), true},
        {"c:/games/mhr/DINPUT8.DLL", exe.c_str(), true},
        {"C:\\Windows\\System32\\dinput8.dll", exe.c_str(), false},
        {"C:\\Games\\MHR\\reframework\\plugins\\Brambleclock.dll", exe.c_str(), true},
        {"C:\\Games\\MHR\\reframework\\Brambleclock.dll", exe.c_str(), false},
        {"C:\\Games\\MHR\\dinput8.dll.old", exe.c_str(), false},
        {"C:\\Games\\MHR\\dinput8.dll", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_host_module(c.module, c.exe), c.host) << c.module << " / " << c.exe;
    // The whole name must match, in any case: a longer ending such as .dll.bak does not count.
    EXPECT_TRUE(is_plugin_module("Brambleclock.dll"));
    EXPECT_TRUE(is_plugin_module("BRAMBLECLOCK.dll"));
    EXPECT_FALSE(is_plugin_module("Brambleclock.dll.bak"));
    EXPECT_FALSE(is_plugin_module("dinput8.dll"));
}

TEST(ProcessFind, APathMatchesTheFullPathOfTheExecutableInAnyCaseAndWithEitherSlash) {
    struct Case {
        const char* listed;
        const char* given;
        bool matches;
    };
    // The given path may leave out .exe but not the folder: C:\Games\Game matches, while Game.exe
    // alone, the folder alone or a Game.exe elsewhere does not.
    const Case cases[] = {
        {"C:\\Games\\Game.exe", "C:\\Games\\Game.exe", true},
        {"C:\\Games\\Game.exe", "c:/games/GAME.EXE", true},
        {"C:\\Games\\Game.exe", "C:\\Games\\Game", true},
        {"C:\\Games\\Game.exe", "C:\\Other\\Game.exe", false},
        {"C:\\Games\\Game.exe", "C:\\Games\\", false},
        {"C:\\Games\\Game.exe", "Game.exe", false},
        {"", "C:\\Games\\Game.exe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process_path_matches(c.listed, c.given), c.matches) << c.listed << " / " << c.given;
    }
    // A slash of either kind is enough to make a path, even without a drive or .exe.
    EXPECT_TRUE(is_path("C:\\Games\\Game.exe"));
    EXPECT_TRUE(is_path("games/Game"));
    EXPECT_FALSE(is_path("Monster Hunter Rise"));
}

// A title that is not empty implies a window, so window is passed only for a process whose window
// has no title, such as explorer.exe below. title must not be null, as its first character is
// read.
RunningProcess process(const char* name, const char* title = "", bool window = false, bool host = false) {
    RunningProcess p;
    p.exe_name = name;
    p.window_title = title;
    p.has_window = window || *title != '\0';
    p.has_host = host;
    return p;
}

TEST(ProcessFind, ANameIsNearAnExecutableOrAWindowTitleByItsLettersAndDigitsInAnyCase) {
    struct Case {
        const char* given;
        RunningProcess process;
        std::size_t distance;
    };
    // Case, spaces and the .exe ending cost nothing, and the nearer of executable name and window
    // title decides. MonsterHunterRise against MonsterHunterRise_x64 is 3 for the added x64, the
    // underscore being free; re2 against re3 is one changed character; an empty name costs the 7
    // letters of svchost.
    const Case cases[] = {
        {"Monster Hunter Rise", process("MonsterHunterRise.exe"), 0},
        {"monsterhunterrise.EXE", process("MonsterHunterRise.exe"), 0},
        {"Monster Hunter Rise", process("MHR.exe", "Monster Hunter Rise"), 0},
        {"MonsterHunterRise", process("MonsterHunterRise_x64.exe"), 3},
        {"re2", process("re3.exe"), 1},
        {"Devil May Cry 5", process("DevilMayCry5.exe", "DEVIL MAY CRY 5"), 0},
        {"", process("svchost.exe"), 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_distance(c.given, c.process), c.distance) << c.given << " / " << c.process.exe_name;
    }
}

std::vector<std::string> names(const std::vector<RunningProcess>& processes) {
    std::vector<std::string> out;
    for (const RunningProcess& p : processes) out.push_back(p.exe_name);
    return out;
}

// Rank goes before nearness: re8.exe comes first for its host though it has no window, then the
// two with windows, and only then MonsterHunterRise.exe at distance 0. svchost.exe runs twice but
// is offered once, so seven processes give six names.
TEST(ProcessFind, TheProcessesOfferedForANameNotRunningPutGamesThenWindowsFirstThenTheNearest) {
    std::vector<RunningProcess> running = {
        process("svchost.exe"),
        process("MonsterHunterRise.exe"),
        process("svchost.exe"),
        process("explorer.exe", "", true),
        process("steam.exe", "Steam"),
        process("re8.exe", "", false, true),
        process("MonsterHunterWorld.exe"),
    };
    EXPECT_EQ(names(suggested_processes(running, "Monster Hunter Rise")),
              (std::vector<std::string>{"re8.exe", "explorer.exe", "steam.exe", "MonsterHunterRise.exe",
                                        "MonsterHunterWorld.exe", "svchost.exe"}));
    EXPECT_EQ(suggested_processes(running, "Monster Hunter Rise", 2).size(), 2u);
    // Twenty different names, which with the six above make 26 to offer; the default limit leaves
    // 10.
    for (int i = 0; i < 20; ++i) running.push_back(process(("tool" + std::to_string(i) + ".exe").c_str()));
    EXPECT_EQ(suggested_processes(running, "x").size(), 10u);

    const std::vector<RunningProcess> few = {process("svchost.exe"), process("MonsterHunterRise.exe"),
                                             process("steam.exe", "Steam")};
    // The message lists the programs in the same order and quotes a window title after the one
    // that has it.
    EXPECT_EQ(not_running_message("Monster Hunter Rise", few),
              "no such process: no running program is named Monster Hunter Rise (give the name of its .exe, as Task "
              "Manager's Details tab shows it, not the game's title; or its id); running: steam.exe (window "
              "\"Steam\"), MonsterHunterRise.exe, svchost.exe; the check sees only the processes of its own Windows "
              "session (under Wine or Proton, of its own prefix)");
}

}  // namespace
