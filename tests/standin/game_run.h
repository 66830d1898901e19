#pragma once
// Runs a stand-in game variant the way a user runs the game: in a game
// folder of its own holding the executable and Brambleclock.dll, with that
// folder as its working directory. For tests of the plugin in the game.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The built file of the plugin and of a variant's executable.
std::filesystem::path built_plugin();
std::filesystem::path built_variant(const std::string& variant);

// A fresh, empty folder of that name under the current directory, holding
// the variant's executable and the plugin.
std::filesystem::path make_game_folder(const std::string& name, const std::string& variant);

struct GameRun {
    bool started = false;
    unsigned long start_error = 0;   // why it did not start (a Windows error code)
    bool timed_out = false;          // killed after the timeout
    unsigned long exit_code = 0;
    std::vector<std::string> lines;  // stdout, one event per line
    std::optional<std::string> log; // Brambleclock.log after the run, when it is a file

    // The address the game printed for one of its entries ("function <name> <address>"); 0 when absent.
    std::uint64_t address_of(const std::string& entry) const;
    // The lines that begin with prefix.
    std::vector<std::string> lines_starting(const std::string& prefix) const;
    // The lines after the game's detection wait: what the driver did.
    std::vector<std::string> driver_lines() const;
};

// Runs the variant's executable in folder with these arguments, waits for it
// (killing it after timeout) and collects its output and the plugin's log.
GameRun run_game(const std::filesystem::path& folder, const std::string& variant,
                 const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A whole file's bytes, or nothing when it cannot be read (absent, a folder).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Creates or replaces a file with these bytes. False on failure.
bool write_file(const std::filesystem::path& path, const std::string& bytes);
