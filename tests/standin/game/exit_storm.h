#pragma once
// The game ending while its threads are busy: ExitProcess while many game
// threads are inside file requests (and, with the plugin, inside its
// replacement functions).

#include <string>

// Argument "[<threads>]" (default 8). Starts that many threads that request
// files without end, waits until each has made some requests, says
// "exit-storm: exiting" and ends the process with ExitProcess(0). Never
// returns; a process that does not end is a hang at exit.
[[noreturn]] void run_exit_storm(const std::string& argument);
