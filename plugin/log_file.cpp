/*
 * Opens the process's log and publishes its handle only on success.
 */
#include "plugin/log_file.h"

std::FILE* log_file = nullptr;

void open_log_file() {
    std::FILE* file = nullptr;
    if (fopen_s(&file, "Brambleclock.log", "wb") == 0) log_file = file;
}
