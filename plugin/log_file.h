#pragma once
// The plugin's log, "Brambleclock.log" in the process's current directory.
// Plain single-byte text; every line ends in CR LF, written by the writer.
#include <cstdio>

// The open log, or null until the worker has opened it (and for good when
// opening failed). Writers skip their write or flush while it is null.
extern std::FILE* log_file;

// Opens the log in mode "wb": created or emptied, byte for byte, not shared.
// Leaves log_file null on failure.
void open_log_file();
