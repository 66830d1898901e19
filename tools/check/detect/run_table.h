#pragma once
// The signature table of one run of the check: the plugin's own, with the
// texts given on the command line in place of the rows of their names.
#include <array>
#include <string>

#include "scan/signatures.h"

struct RunTable {
    RunTable();
    RunTable(const RunTable&) = delete;
    RunTable& operator=(const RunTable&) = delete;

    std::array<Signature, signature_count> rows;  // texts point into texts below
    std::array<bool, signature_count> given{};    // the row's text came from --signature
    std::array<std::string, signature_count> texts;
};

// Takes a --signature value, "NAME=TEXT": TEXT replaces every row named NAME
// (all alternatives of a name). Returns an empty string, or one line saying
// why the value is refused (no '=', an unknown name, a name given twice, a
// text that is empty, not in the signature grammar, or wildcards only).
std::string give_signature(RunTable& table, const std::string& value);
