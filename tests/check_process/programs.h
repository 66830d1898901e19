#pragma once
// Programs that the tests of brambleclock-check --process start under Wine:
// a stand-in game left waiting, and the Windows check itself.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The built Windows check.
std::filesystem::path built_check();

// Whether a waiting game loads the plugin: without it, or with the built
// Brambleclock.dll beside it, once its hooks are live.
enum class WithPlugin { no, yes };

// A stand-in game variant copied into a fresh folder under a name of the
// test's own (so that no other test's game shares it), started without the
// plugin (or with it), running its steps (options such as --foreign-hook
// among them) and then waiting until its standard input closes.
class WaitingGame {
public:
    WaitingGame(const std::string& folder, const std::string& variant, const std::string& exe_name,
                const std::vector<std::string>& steps = {}, WithPlugin plugin = WithPlugin::no);
    ~WaitingGame();
    WaitingGame(const WaitingGame&) = delete;
    WaitingGame& operator=(const WaitingGame&) = delete;

    // True once it printed "waiting"; otherwise problem says why not.
    bool ready = false;
    std::string problem;
    DWORD pid = 0;
    std::filesystem::path exe;
    std::vector<std::string> lines;  // its output up to "waiting"

    // The number in the line that begins with prefix, after it ("unpacked 7 signatures at <n>").
    std::uint64_t number_after(const std::string& prefix, const std::string& word) const;

    // Closes its standard input and waits for it to end.
    void end();

private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
};

struct CheckRun {
    bool started = false;
    DWORD start_error = 0;  // when not started
    bool timed_out = false;
    DWORD exit_code = 0;
    std::string out;  // CR LF made LF
    std::string err;
};

// Runs the check with these arguments in folder (the current one when
// empty), standard input empty.
CheckRun run_check(const std::vector<std::string>& args, const std::filesystem::path& folder = {});

// The same with BRAMBLECLOCK_CHECK_HOLD_BEFORE_READ set: once the check says
// it holds, runs meanwhile() and then lets it go on.
CheckRun run_check_holding(const std::vector<std::string>& args, void (*meanwhile)(void*), void* context);

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text);

// A file's bytes ("" when it cannot be read).
std::string file_bytes(const std::filesystem::path& path);
