#include "wine_game.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "run_program.h"

namespace fs = std::filesystem;

GameInPrefix::GameInPrefix(const fs::path& folder, const std::string& exe, const std::vector<std::string>& args) {
    // Not inherited by the programs started later (another game, the check):
    // the game must see its input end when this one closes it.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    const fs::path out = folder / "stdout.txt";
    out_ = out;
    std::vector<std::string> argv = {BRAMBLECLOCK_WINE_RUN, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("wait");
    child_ = fork();
    if (child_ == 0) {
        setpgid(0, 0);
        dup2(input[0], 0);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out_fd, 1);
        dup2(out_fd, 2);
        close(input[1]);
        if (chdir(folder.c_str()) != 0) _exit(127);
        exec_program(argv);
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

std::string GameInPrefix::output() const { return file_text(out_); }

void GameInPrefix::end() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (child_ <= 0) return;
    for (int round = 0; round < 6000; ++round) {
        if (waitpid(child_, nullptr, WNOHANG) == child_) {
            child_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
}

GameInPrefix::~GameInPrefix() { end(); }
