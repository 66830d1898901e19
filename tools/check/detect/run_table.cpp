#include "detect/run_table.h"

#include <algorithm>

#include "scan/pattern.h"

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == ','; }

// The plugin's parser skips what it does not know and drops a lone digit;
// a text typed by hand is held to the table's own form instead, so that a
// slip is named rather than silently changing the pattern.
std::string grammar_error(const std::string& text) {
    int pending = 0;
    for (char c : text) {
        if (is_hex_digit(c)) {
            pending = (pending + 1) % 2;
        } else if (c == '?' || is_blank(c)) {
            if (pending != 0) return "a lone hexadecimal digit before \"" + std::string(1, c) + "\"";
        } else {
            return "the character \"" + std::string(1, c) + "\" is neither a hexadecimal digit, '?' nor a blank";
        }
    }
    if (pending != 0) return "a lone hexadecimal digit at its end";
    return {};
}

}  // namespace

RunTable::RunTable() {
    for (std::size_t i = 0; i < signature_count; ++i) {
        rows[i] = signature_table[i];
        texts[i] = signature_table[i].text;
    }
}

std::string give_signature(RunTable& table, const std::string& value) {
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos) return "--signature takes NAME=TEXT, not \"" + value + "\"";
    const std::string name = value.substr(0, equals);
    const std::string text = value.substr(equals + 1);
    bool known = false;
    std::string names;
    for (std::size_t i = 0; i < signature_count; ++i) {
        if (names.find(signature_table[i].name) == std::string::npos) {
            names += names.empty() ? "" : ", ";
            names += signature_table[i].name;
        }
        known = known || name == signature_table[i].name;
    }
    if (!known) return "--signature: no signature is named \"" + name + "\" (the names: " + names + ")";
    const std::string prefix = "--signature " + name + ": ";
    if (text.find_first_not_of(" \t,") == std::string::npos) return prefix + "the text is empty";
    if (const std::string error = grammar_error(text); !error.empty()) {
        return prefix + "\"" + text + "\" is no signature text: " + error;
    }
    const Pattern pattern = parse_pattern(text);
    if (std::all_of(pattern.begin(), pattern.end(), [](std::uint8_t b) { return b == wildcard_byte; })) {
        return prefix + "\"" + text + "\" holds only wildcards, which match anywhere";
    }
    for (std::size_t i = 0; i < signature_count; ++i) {
        if (name != table.rows[i].name) continue;
        if (table.given[i]) return prefix + "given twice";
        table.given[i] = true;
        table.texts[i] = text;
        table.rows[i].text = table.texts[i].c_str();
    }
    return {};
}
