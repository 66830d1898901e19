// Under Proton every game runs in a Wine prefix of its own, and a Windows
// program sees only the processes beside its own wine server. The Windows
// check started in another prefix than the game's must say that there is no
// such process, not something misleading; started in the game's prefix it
// finds the game.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_program.h"
#include "wine_game.h"

namespace fs = std::filesystem;

namespace {

const fs::path windows_build = BRAMBLECLOCK_WINDOWS_BUILD;
const std::string wine_run = BRAMBLECLOCK_WINE_RUN;

TEST(ProcessPrefix, TheWindowsCheckInAnotherPrefixThanTheGamesSaysNoSuchProcessAndInItsOwnFindsIt) {
    const fs::path check = windows_build / "tools" / "check" / "brambleclock-check.exe";
    const fs::path standin = windows_build / "tests" / "standin" / "standin_mhr.exe";
    if (!fs::exists(check) || !fs::exists(standin)) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path folder = fs::path(BRAMBLECLOCK_TEST_WORK) / "process_prefix.work";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string exe = "prefix_game.exe";
    fs::copy_file(standin, folder / exe);
    GameInPrefix game(folder, exe, {"--no-plugin"});
    ASSERT_TRUE(game.ready) << game.output();

    // Another prefix, made once and kept beside the tests; its wine server
    // is stopped at the end.
    const fs::path other = fs::path(BRAMBLECLOCK_TEST_WORK) / "other-wine-prefix";
    const ProgramRun elsewhere =
        run_program({"env", "WINEPREFIX=" + other.string(), wine_run, check.string(), "--process", "prefix_game"});
    run_program({"env", "WINEPREFIX=" + other.string(), "wineserver", "-k"});
    EXPECT_EQ(elsewhere.exit_code, 2) << elsewhere.out << elsewhere.err;
    EXPECT_NE(elsewhere.err.find("brambleclock-check: prefix_game: no such process"), std::string::npos)
        << elsewhere.err;
    EXPECT_EQ(elsewhere.out, "");

    const ProgramRun beside = run_program({wine_run, check.string(), "--process", "prefix_game"});
    EXPECT_EQ(beside.exit_code, 0) << beside.out << beside.err;
    EXPECT_EQ(beside.out.rfind("process prefix_game.exe, id ", 0), 0u) << beside.out;
    EXPECT_NE(beside.out.find("method: MHR;"), std::string::npos) << beside.out;
}

}  // namespace
