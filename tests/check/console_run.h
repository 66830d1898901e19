#pragma once
// A program run on a terminal of its own (a pseudo-terminal for its input,
// output and errors), as a user sees it: under Wine the Windows program
// then has a real console, alone on it as when Explorer starts it. A test
// answers what the program asks by typing once a text shows.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct TypedAnswer {
    std::string after;  // the text to wait for on the screen
    std::string keys;   // what to type then ("\r" is Enter)
};

struct ConsoleRun {
    bool started = false;
    bool timed_out = false;  // killed after the timeout
    int exit_code = -1;
    std::string screen;          // the terminal's text, without its control sequences and CRs
    std::size_t answered = 0;    // how many answers were typed
};

// Runs argv[0] (searched on PATH) in folder with the terminal 300 columns
// wide, typing each answer in turn once its text shows.
ConsoleRun run_on_console(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                          const std::vector<TypedAnswer>& answers,
                          std::chrono::seconds timeout = std::chrono::seconds(120));
