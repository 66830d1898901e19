// Under Proton every game runs in a Wine prefix of its own, and a Windows
// program sees only the processes beside its own wine server. The Windows
// check started in another prefix than the game's must say that there is no
// such process, not something misleading; started in the game's prefix it
// finds the game.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

const fs::path windows_build = BRAMBLECLOCK_WINDOWS_BUILD;
const std::string wine_run = BRAMBLECLOCK_WINE_RUN;

// A stand-in game under Wine in the build's own prefix, waiting until its
// standard input closes.
class GameInPrefix {
public:
    explicit GameInPrefix(const fs::path& folder, const std::string& exe) {
        int input[2];
        if (pipe(input) != 0) return;
        const fs::path out = folder / "stdout.txt";
        out_ = out;
        child_ = fork();
        if (child_ == 0) {
            setpgid(0, 0);
            dup2(input[0], 0);
            const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out_fd, 1);
            dup2(out_fd, 2);
            close(input[1]);
            if (chdir(folder.c_str()) != 0) _exit(127);
            execlp(wine_run.c_str(), wine_run.c_str(), exe.c_str(), "--no-plugin", "wait", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        input_ = input[1];
        // A game that never waits fails the test after two minutes, however loaded the machine.
        for (int round = 0; round < 12000 && child_ > 0; ++round) {
            if (file_text(out).find("waiting ") != std::string::npos) {
                ready = true;
                return;
            }
            if (waitpid(child_, nullptr, WNOHANG) == child_) {
                child_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~GameInPrefix() {
        if (input_ >= 0) close(input_);
        if (child_ > 0) {
            for (int round = 0; round < 6000; ++round) {
                if (waitpid(child_, nullptr, WNOHANG) == child_) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(-child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    GameInPrefix(const GameInPrefix&) = delete;
    GameInPrefix& operator=(const GameInPrefix&) = delete;

    bool ready = false;
    std::string output() const { return file_text(out_); }

private:
    pid_t child_ = -1;
    int input_ = -1;
    fs::path out_;
};

TEST(ProcessPrefix, TheWindowsCheckInAnotherPrefixThanTheGamesSaysNoSuchProcessAndInItsOwnFindsIt) {
    const fs::path check = windows_build / "tools" / "check" / "brambleclock-check.exe";
    const fs::path standin = windows_build / "tests" / "standin" / "standin_mhr.exe";
    if (!fs::exists(check) || !fs::exists(standin)) GTEST_SKIP() << "no Windows build in " << windows_build;
    const fs::path folder = fs::path(BRAMBLECLOCK_TEST_WORK) / "process_prefix.work";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string exe = "prefix_game.exe";
    fs::copy_file(standin, folder / exe);
    GameInPrefix game(folder, exe);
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
