#pragma once
// brambleclock-check run on files written for a test.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

// The tool under test.
extern const std::string tool;

// The tests' own folder, in the build tree.
std::filesystem::path scratch();

// Writes bytes to a file of that name in scratch().
std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes);

// Runs the tool with these arguments.
ProgramRun check(const std::vector<std::string>& args);
