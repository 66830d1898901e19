#pragma once
// A stand-in game of the Windows build run under Wine in the build's own
// prefix, left waiting (its last step "wait") until its standard input
// closes, for the tests that run the Windows check beside it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class GameInPrefix {
public:
    // Runs folder/exe with the arguments (before the step "wait"), folder
    // its working folder and where its output goes (stdout.txt).
    GameInPrefix(const std::filesystem::path& folder, const std::string& exe, const std::vector<std::string>& args);
    ~GameInPrefix();
    GameInPrefix(const GameInPrefix&) = delete;
    GameInPrefix& operator=(const GameInPrefix&) = delete;

    bool ready = false;  // it printed "waiting"
    std::string output() const;

    // Closes its standard input and waits for it to end.
    void end();

private:
    pid_t child_ = -1;
    int input_ = -1;
    std::filesystem::path out_;
};
