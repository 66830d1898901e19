#pragma once
// The driver: commands that make the game do one thing each and report it,
// and scenarios, named lists of commands. A step is a command word followed
// by its argument (the rest of the text, e.g. a path); a step that is a
// scenario's name runs that scenario's steps.
#include <string>
#include <string_view>
#include <vector>

struct Command {
    const char* name;
    const char* usage;  // the argument, for the help text
    void (*run)(const std::string& argument);
};

struct Scenario {
    const char* name;
    const char* summary;
    std::vector<const char*> steps;
};

// All commands and all scenarios.
const std::vector<Command>& commands();
const std::vector<Scenario>& scenarios();

// Runs one step (a command or a scenario). False for an unknown command.
bool run_step(std::string_view step);

// Prints the commands and scenarios.
void print_driver_help();
