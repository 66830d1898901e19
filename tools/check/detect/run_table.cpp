#include "detect/run_table.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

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

// Why a text cannot be a row's, or an empty string.
std::string text_error(const std::string& text) {
    if (text.find_first_not_of(" \t,") == std::string::npos) return "the text is empty";
    if (const std::string error = grammar_error(text); !error.empty()) {
        return "\"" + text + "\" is no signature text: " + error;
    }
    const Pattern pattern = parse_pattern(text);
    if (std::all_of(pattern.begin(), pattern.end(), [](std::uint8_t b) { return b == wildcard_byte; })) {
        return "\"" + text + "\" holds only wildcards, which match anywhere";
    }
    return {};
}

// The plugin's row of that name (the first of its alternatives), whose name
// and slot a row of the run's table takes; null for a name it has not.
const Signature* plugin_row(const std::string& name) {
    for (const Signature& row : signature_table) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

std::string unknown_name(const std::string& name) {
    std::string names;
    for (const Signature& row : signature_table) {
        if (plugin_row(row.name) != &row) continue;
        names += names.empty() ? "" : ", ";
        names += row.name;
    }
    return "no signature is named \"" + name + "\" (the names: " + names + ")";
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string too_many_rows() {
    return "more than " + std::to_string(max_table_rows) + " rows, the most the plugin's detection takes";
}

// A row of the plugin's name and slot with this text, kept in the table's texts.
Signature row_of(RunTable& table, const Signature& plugin, const std::string& text) {
    table.texts.push_back(text);
    return {plugin.name, table.texts.back().c_str(), plugin.slot};
}

}  // namespace

RunTable::RunTable() : rows(std::begin(signature_table), std::end(signature_table)), given(rows.size(), false) {}

std::string give_signature(RunTable& table, const std::string& value) {
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos) return "--signature takes NAME=TEXT, not \"" + value + "\"";
    const std::string name = value.substr(0, equals);
    const std::string text = value.substr(equals + 1);
    const Signature* plugin = plugin_row(name);
    if (plugin == nullptr) return "--signature: " + unknown_name(name);
    const std::string prefix = "--signature " + name + ": ";
    if (const std::string error = text_error(text); !error.empty()) return prefix + error;

    const auto named = [&](const Signature& row) { return name == row.name; };
    const bool first = std::find(table.replaced.begin(), table.replaced.end(), name) == table.replaced.end();
    std::size_t at = table.rows.size();
    if (first) {
        // In the place of the table's first row of the name, all of whose rows it replaces.
        const auto found = std::find_if(table.rows.begin(), table.rows.end(), named);
        at = static_cast<std::size_t>(found - table.rows.begin());
        for (std::size_t i = table.rows.size(); i-- > at;) {
            if (!named(table.rows[i])) continue;
            table.rows.erase(table.rows.begin() + static_cast<std::ptrdiff_t>(i));
            table.given.erase(table.given.begin() + static_cast<std::ptrdiff_t>(i));
        }
        table.replaced.push_back(name);
    } else {
        const Pattern pattern = parse_pattern(text);
        for (std::size_t i = 0; i < table.rows.size(); ++i) {
            if (!named(table.rows[i])) continue;
            if (parse_pattern(table.rows[i].text) == pattern) return prefix + "\"" + text + "\" given twice";
            at = i + 1;
        }
    }
    if (table.rows.size() >= max_table_rows) return prefix + "the table would have " + too_many_rows();
    table.rows.insert(table.rows.begin() + static_cast<std::ptrdiff_t>(at), row_of(table, *plugin, text));
    table.given.insert(table.given.begin() + static_cast<std::ptrdiff_t>(at), true);
    return {};
}

std::string read_signatures_text(RunTable& table, const std::string& content, const std::string& file_text) {
    const std::string prefix = "--signatures " + file_text + ": ";
    std::vector<Signature> rows;
    std::vector<std::size_t> line_of;  // by row
    std::size_t number = 0;
    std::size_t begin = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
    while (begin < content.size()) {
        std::size_t end = content.find('\n', begin);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(begin, end - begin);
        begin = end + 1;
        ++number;
        const std::string at_line = prefix + "line " + std::to_string(number) + ": ";
        line = trimmed(line.substr(0, line.find('#')));
        if (!line.empty() && line.back() == '\r') line = trimmed(line.substr(0, line.size() - 1));
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return at_line + "not NAME=TEXT: \"" + line + "\"";
        const std::string name = trimmed(line.substr(0, equals));
        const std::string text = trimmed(line.substr(equals + 1));
        const Signature* plugin = plugin_row(name);
        if (plugin == nullptr) return at_line + unknown_name(name);
        if (const std::string error = text_error(text); !error.empty()) return at_line + name + ": " + error;
        const Pattern pattern = parse_pattern(text);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (name == rows[r].name && parse_pattern(rows[r].text) == pattern) {
                return at_line + name + ": the same text as on line " + std::to_string(line_of[r]);
            }
        }
        if (rows.size() >= max_table_rows) return at_line + "the table has " + too_many_rows();
        rows.push_back(row_of(table, *plugin, text));
        line_of.push_back(number);
    }
    if (rows.empty()) return prefix + "no NAME=TEXT line in it";
    table.rows = std::move(rows);
    table.given.assign(table.rows.size(), false);
    table.replaced.clear();
    table.file = file_text;
    return {};
}

std::string read_signatures_file(RunTable& table, const std::filesystem::path& path, const std::string& file_text) {
    const std::string prefix = "--signatures " + file_text + ": ";
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return prefix + "no such file";
    if (std::filesystem::is_directory(status)) return prefix + "a folder, not a file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return prefix + "cannot be read";
    // One byte more than a table may have tells a larger file.
    std::string content(max_signatures_file + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad()) return prefix + "cannot be read";
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > max_signatures_file) {
        return prefix + "larger than " + std::to_string(max_signatures_file >> 20) +
               " MiB; a table is one NAME=TEXT a line";
    }
    return read_signatures_text(table, content, file_text);
}

std::string table_line(const RunTable& table) {
    if (table.file.empty()) return {};
    std::string missing;
    for (const Signature& row : signature_table) {
        if (plugin_row(row.name) != &row) continue;
        const bool has = std::any_of(table.rows.begin(), table.rows.end(),
                                     [&](const Signature& r) { return std::string(r.name) == row.name; });
        if (!has) missing += (missing.empty() ? "" : ", ") + std::string(row.name);
    }
    std::string line = "signatures: " + std::to_string(table.rows.size()) + (table.rows.size() == 1 ? " row" : " rows") +
                       " from " + table.file + " in place of the plugin's table";
    if (!missing.empty()) line += "; none for " + missing;
    return line;
}
