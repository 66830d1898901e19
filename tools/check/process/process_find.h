#pragma once
// Finds the running process that --process names (Windows): by its
// executable's file name, case-insensitive, with or without ".exe", or by
// its process id.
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

// True when the listed executable name is the name given (of a path, its
// file name): equal but for case, or equal once ".exe" is added to it.
bool process_name_matches(const std::string& listed, const std::string& given);

// Every process whose executable is named `given` (process_name_matches),
// in the order the system lists them.
std::vector<FoundProcess> find_processes_named(const std::string& given);

// The start time of the process, as FoundProcess::started.
std::string process_start_time(std::uint32_t pid);
