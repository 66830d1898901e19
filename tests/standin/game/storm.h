#pragma once
// Many game threads requesting files while another thread adds and deletes
// them, each answer judged against the file's state during the request.

#include <string>

// Runs the storm: argument "<threads> <requests per thread>" (default 8 2000).
// Says "storm: every answer fits the files' state" when it does; otherwise a
// mismatch line for each answer that does not (the exit code shows them).
void run_storm(const std::string& argument);
