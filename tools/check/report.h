#pragma once
// What brambleclock-check prints: the answer as text for people or as JSON
// for scripts.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "detect/detect.h"

// What was checked.
struct CheckedInput {
    std::string path;
    bool is_dump = false;         // a memory dump of a loaded image, not a file
    std::uint64_t base = 0;       // preferred base (file) or the dump's base
    std::uint64_t image_size = 0;
    std::string packed_reason;    // empty unless the file looks packed
    std::string dump_note;        // a dump whose headers could not be read
    bool file_given_as_dump = false;  // an executable file given as a dump: laid out as a file at base
    std::string table_line;       // the signatures came from a file: which (table_line of run_table.h)
    // --process: the running game's main module (base and image_size above).
    bool is_process = false;
    std::string process_name;
    std::uint32_t pid = 0;
    std::string module_path;
    // The places of the main module found hooked, and whether the copy
    // searched after the detection and saved holds their bytes from before
    // the hooks.
    struct Hook {
        std::string name;  // the function's, or empty
        std::uint64_t address = 0;
        std::string hooked_by;     // as CheckRow's
        std::string hooked_under;
        bool restored = false;
        std::string why_not;
    };
    std::vector<Hook> hooks;
    std::string plugin_note;      // why Brambleclock.dll's record of its hooks cannot be used, where it is loaded
    std::string saved_image;      // --save-image: the file written
    std::string offline_command;  // and the command that checks it again
    // --reference or --reference-image: the build checked against, and its base.
    bool has_reference = false;
    std::string reference_path;
    bool reference_is_dump = false;
    std::uint64_t reference_base = 0;
    // The executable's version resource (when has_version).
    bool has_version = false;
    std::string file_version;
    std::string product_version;
};

// Writes the answer in text.
void print_text(std::FILE* out, const CheckedInput& input, const CheckOutcome& outcome);

// The JSON document's layout: raised whenever a field changes meaning or
// goes away (a new field leaves it as it is).
inline constexpr int json_schema = 2;

// Writes the answer as one JSON object.
void print_json(std::FILE* out, const CheckedInput& input, const CheckOutcome& outcome);

// Writes {"error": message} for scripts that asked for JSON.
void print_json_error(std::FILE* out, const std::string& path, const std::string& message);
