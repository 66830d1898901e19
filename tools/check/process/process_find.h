#pragma once
// Finds the running process that --process names (Windows): by its
// executable's file name, case-insensitive, with or without ".exe", by the
// full path of its executable, or by its process id. And what runs: the
// processes a check started without arguments may mean (a game with the
// plugin or REFramework loaded), and those a name that is not running may
// have meant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One running process of the name looked for.
struct FoundProcess {
    std::uint32_t pid = 0;
    std::string exe_name;    // as the system lists it, UTF-8
    std::string started;     // its start time, local, "YYYY-MM-DD HH:MM:SS"; empty when it cannot be had
};

// True when text is a process id: decimal digits only (at most ten).
bool is_process_id(const std::string& text);

// True when given holds a folder, not a bare name ('\' or '/').
bool is_path(const std::string& given);

// True when the listed executable name is the name given (of a path, its
// file name): equal but for case, or equal once ".exe" is added to it.
bool process_name_matches(const std::string& listed, const std::string& given);

// True when the full path of a process's executable is the full path given:
// equal but for case and the kind of slash, or once ".exe" is added to it.
bool process_path_matches(const std::string& listed_path, const std::string& given_path);

// given made a full path (relative to the current folder), as a process's
// executable path is listed.
std::string full_path(const std::string& given);

// Every process whose executable is named `given` (process_name_matches),
// or, for a path, whose executable is at that path (process_path_matches),
// in the order the system lists them.
std::vector<FoundProcess> find_processes_named(const std::string& given);

// The start time of the process, as FoundProcess::started.
std::string process_start_time(std::uint32_t pid);

// A running process and what tells whether it is a game.
struct RunningProcess {
    std::uint32_t pid = 0;
    std::string exe_name;      // as the system lists it
    std::string path;          // its executable's full path; empty when it cannot be had
    std::string window_title;  // of a visible window of its own; empty when it has none or an untitled one
    bool has_window = false;
    bool has_plugin = false;   // Brambleclock.dll is among its modules
    bool has_host = false;     // REFramework is (is_host_module)
};

// True for the plugin's module, by its file name in any case.
bool is_plugin_module(const std::string& module_name);

// True for a module by which REFramework shows: the dinput8.dll it is
// installed as, loaded from the game's own folder (the system's is another
// library), or any library from the game's reframework\plugins folder.
bool is_host_module(const std::string& module_path, const std::string& exe_path);

// Every running process but this one, with its window and, where it can be
// read, its modules.
std::vector<RunningProcess> running_processes();

// How far a name given is from a process: the fewest letters or digits to
// change, add or remove, any case, ".exe" and other characters left out,
// to make it the executable's name or its window's title, whichever is
// nearer ("Monster Hunter Rise" is 0 from MonsterHunterRise.exe).
std::size_t name_distance(const std::string& given, const RunningProcess& process);

// Up to most processes to offer for a name not running: those with
// REFramework or the plugin first, then those with a window, then the rest;
// in each by name_distance, then by name; one of each executable name.
std::vector<RunningProcess> suggested_processes(const std::vector<RunningProcess>& running, const std::string& given,
                                                std::size_t most = 10);

// The one line for a --process name or path that no running program has,
// with the suggested ones (and, for a path, where programs of its file
// name run instead).
std::string not_running_message(const std::string& given, const std::vector<RunningProcess>& running);
