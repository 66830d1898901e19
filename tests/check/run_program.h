#pragma once
// Runs a program and collects what it printed, for the tests that check a
// command-line tool from the outside.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    bool started = false;
    bool timed_out = false;  // killed after the timeout
    int exit_code = -1;      // -1 when it did not exit normally
    std::string out;         // standard output
    std::string err;         // standard error
};

// Runs argv[0] (searched on PATH) with the rest as its arguments, in folder
// (the current one when empty), with no standard input.
ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder = {},
                       std::chrono::seconds timeout = std::chrono::seconds(180));

// The same with standard error on a terminal of its own (a pseudo-terminal),
// whose output is what err holds; standard output stays a file.
ProgramRun run_program_on_terminal(const std::vector<std::string>& argv,
                                   std::chrono::seconds timeout = std::chrono::seconds(180));

// In a child process: runs argv[0] (searched on PATH) with the rest as its
// arguments, in place of the child; ends it with status 127 if it cannot.
[[noreturn]] void exec_program(const std::vector<std::string>& argv);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// A file's bytes as a string; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);
