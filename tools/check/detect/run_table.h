#pragma once
// The signature table of one run of the check: the plugin's own, or one
// read from a file (--signatures), with the texts given on the command line
// (--signature) in place of the rows of their names. A name may have any
// number of rows: its alternatives, tried in order as the plugin tries
// CheckFileInPak's.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/signatures.h"

struct RunTable {
    RunTable();  // the plugin's table
    RunTable(const RunTable&) = delete;
    RunTable& operator=(const RunTable&) = delete;

    std::vector<Signature> rows;  // in scan order; each text points into texts
    std::vector<bool> given;      // per row: its text came from --signature
    std::deque<std::string> texts;  // only ever appended to, so the rows' pointers hold
    std::vector<std::string> replaced;  // the names --signature gave, in the order first given
    std::string file;             // the --signatures file as given; empty for the plugin's table
};

// Takes a --signature value, "NAME=TEXT". The first for a name replaces the
// table's rows of that name (all its alternatives) by this one, in the place
// of the first of them; each later one for the name adds the next
// alternative after it. Returns an empty string, or one line saying why the
// value is refused (no '=', an unknown name, a text that is empty, not in the
// signature grammar, wildcards only, the same text twice for a name, a
// table grown past max_table_rows).
std::string give_signature(RunTable& table, const std::string& value);

// Files larger than this are no signature tables.
inline constexpr std::size_t max_signatures_file = 1u << 20;

// Replaces the table by the one in the file: one NAME=TEXT a line, in scan
// order, the rows of one name its alternatives; '#' begins a comment, and
// blank lines are passed over. file_text is the path as given, for
// messages. Returns an empty string, or one line naming the file and the
// line number of what is wrong ("--signatures FILE: line 3: ...").
std::string read_signatures_file(RunTable& table, const std::filesystem::path& path, const std::string& file_text);

// The same from the file's content.
std::string read_signatures_text(RunTable& table, const std::string& content, const std::string& file_text);

// For a table read from a file: one line saying so, with the names of the
// plugin's table it has no row for ("signatures: 6 rows from FILE in place
// of the plugin's table; none for loadFile_step2"). Empty for the plugin's.
std::string table_line(const RunTable& table);
