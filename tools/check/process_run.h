#pragma once
// brambleclock-check --process: the plugin's detection, candidates and
// proposals over the main module of the running game, read from its process
// the way the plugin reads its own (Windows; the native build says it needs
// the Windows one).
#include <filesystem>
#include <string>

#include "detect/run_table.h"
#include "drift/reference_match.h"
#include "report_file.h"

struct ProcessCheckOptions {
    std::string given;  // the process id or executable name
    bool json = false;
    const RunTable* table = nullptr;
    bool save = false;  // --save-image
    std::filesystem::path save_path;
    std::string save_text;  // the path as given
    bool force = false;
    const Reference* reference = nullptr;  // --reference: the last build that worked
    std::string reference_text;            // its path as given
    bool reference_is_dump = false;        // given with --reference-image
    AnswerCopy* copy = nullptr;  // the text answer also kept in a file
};

// Checks the process and prints the answer; returns the exit status (0 a
// method would be chosen, 1 none would, 2 the process cannot be checked or
// the image not saved, with one line on standard error saying why).
int check_process(const ProcessCheckOptions& options);

// The command that checks a saved image again offline.
std::string offline_command(const std::string& file, std::uint64_t base);
