#pragma once
// The check started with no arguments, as when it is double-clicked: it
// finds what to check by itself. First a running game that has the plugin
// (Brambleclock.dll) or else REFramework loaded (Windows); else a game's
// executable in the check's own folder; else it asks for a path, which a
// user gives by dragging the game's .exe onto the window. Where it finds
// several, it lists them and asks which.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// What the check asks of a user when it finds nothing to check.
inline constexpr const char* path_request = "drag the game's .exe onto this window, then press Enter";

struct StartTarget {
    bool is_process = false;
    std::uint32_t pid = 0;       // a process: its id
    std::filesystem::path file;  // a file: its path
    std::string text;            // the process's executable name, or the file's path as UTF-8
};

// Finds or asks what to check, saying on out what it found and asking there.
// False when standard input ends before a path is given.
bool choose_what_to_check(std::FILE* out, StartTarget& target);

// The games' executables in folder: x64 PE executables, not self nor
// another copy of the check (a brambleclock-check*.exe), by name.
std::vector<std::filesystem::path> games_in_folder(const std::filesystem::path& folder,
                                                   const std::filesystem::path& self);

// A typed or pasted path as the file system takes it: without the blanks
// around it and the quotes a dropped path with a blank in it gets.
std::string typed_path(const std::string& line);
