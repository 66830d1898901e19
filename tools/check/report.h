#pragma once
// What brambleclock-check prints: the answer as text for people or as JSON
// for scripts.
#include <cstdint>
#include <cstdio>
#include <string>

#include "detect/detect.h"

// What was checked.
struct CheckedInput {
    std::string path;
    bool is_dump = false;         // a memory dump of a loaded image, not a file
    std::uint64_t base = 0;       // preferred base (file) or the dump's base
    std::uint64_t image_size = 0;
    std::string packed_reason;    // empty unless the file looks packed
    std::string dump_note;        // a dump whose headers could not be read
    std::string table_line;       // the signatures came from a file: which (table_line of run_table.h)
    // --process: the running game's main module (base and image_size above).
    bool is_process = false;
    std::string process_name;
    std::uint32_t pid = 0;
    std::string module_path;
    std::string saved_image;      // --save-image: the file written
    std::string offline_command;  // and the command that checks it again
    // The executable's version resource (when has_version).
    bool has_version = false;
    std::string file_version;
    std::string product_version;
};

// Writes the answer in text.
void print_text(std::FILE* out, const CheckedInput& input, const CheckOutcome& outcome);

// Writes the answer as one JSON object.
void print_json(std::FILE* out, const CheckedInput& input, const CheckOutcome& outcome);

// Writes {"error": message} for scripts that asked for JSON.
void print_json_error(std::FILE* out, const std::string& path, const std::string& message);
