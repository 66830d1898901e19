#pragma once
// What the plugin wrote to its log so far, for tests that open the log in
// a temporary file of their own.
#include <cstdio>
#include <string>

#include "plugin/log_file.h"

inline std::string read_log() {
    std::fflush(log_file);
    std::rewind(log_file);
    std::string text;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, log_file)) > 0;) text.append(buffer, got);
    return text;
}
