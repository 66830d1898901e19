#pragma once
// The copy of its answer that the check keeps when it has no terminal of its
// own (double-clicked, or a file dropped on it): a text file beside the
// check, named with the game and the date, that a user can attach to a
// report once the window has closed.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct AnswerCopy {
    // Tried in order until a file can be made in one: report_folders().
    std::vector<std::filesystem::path> folders;
    std::filesystem::path saved;  // the file written; empty when none
};

// The check's own executable (Windows; empty elsewhere).
std::filesystem::path own_executable();

// The folders a report is kept in: beside the check, and where that cannot
// be written (under Program Files), the user's Documents, then the
// temporary folder.
std::vector<std::filesystem::path> report_folders();

// "brambleclock-check <game> <date>.txt", and from the second on
// "brambleclock-check <game> <date> (<number>).txt". The game's name keeps
// what a file name may hold; the rest becomes '_'.
std::string report_file_name(const std::string& game, const std::string& date, unsigned number);

// The game a report is named for: the file name of its executable (a path,
// or a process's name) without ".exe".
std::string game_of(const std::string& executable);

// Today's local date, "yyyy-mm-dd".
std::string today();

// Writes what print writes into a new file of report_file_name in the
// first of the copy's folders where one can be made, the first free number
// (an existing file is never replaced), and says on out where it is, or
// that none could be made. Sets copy.saved.
void keep_answer(AnswerCopy& copy, const std::string& game, const std::function<void(std::FILE*)>& print,
                 std::FILE* out);
