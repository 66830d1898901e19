#include "input_check.h"

#include <algorithm>

#include "drift/nearest.h"
#include "image/dump_base.h"
#include "image/input_file.h"
#include "image/packed.h"
#include "image/pe_headers.h"
#include "image/progress.h"
#include "image/version_info.h"

std::string lay_out_input(std::span<const std::uint8_t> bytes, bool is_dump, const std::string& base_text,
                          LaidOutImage& image, CheckedInput& input) {
    input.is_dump = is_dump;
    PeHeaders headers;
    if (is_dump) {
        if (bytes.empty()) return "the dump is empty";
        std::string error = read_dump_base(base_text, bytes.size(), input.base);
        if (!error.empty()) return error;
        if (is_executable_file(bytes, headers)) {
            error = read_dump_base(base_text, headers.size_of_image, input.base);
            if (!error.empty()) return error;
            input.is_dump = false;
            input.file_given_as_dump = true;
            headers.image_base = input.base;
        } else {
            image = lay_out_dump(bytes, input.base, input.dump_note);
        }
    } else {
        const std::string error = read_pe_headers(bytes, headers);
        if (!error.empty()) return error;
        input.base = headers.image_base;
    }
    if (!input.is_dump) {
        input.packed_reason = packed_reason(bytes, headers);
        image = lay_out_file(bytes, headers);
    }
    input.image_size = image.size;
    const VersionInfo version = read_version_info(image_memory(image), input.base);
    input.has_version = version.present;
    input.file_version = version.file_version;
    input.product_version = version.product_version;
    return {};
}

CheckOutcome check_image(const LaidOutImage& image, const CheckedInput& input, const RunTable& table,
                         const Reference* reference) {
    Progress progress(image.size, progress_min_bytes);
    progress.say("searching " + std::to_string(image.size >> 20) + " MiB for the plugin's signatures");
    const MemorySource memory = image_memory(image);
    CheckOutcome outcome = detect(memory, input.base, table.rows);
    for (std::size_t i = 0; i < outcome.rows.size(); ++i) outcome.rows[i].given = table.given[i];
    if (std::any_of(outcome.rows.begin(), outcome.rows.end(),
                    [](const CheckRow& row) { return row.searched && row.matches != 1; })) {
        progress.say("looking for the nearest places to the signatures not found once");
    }
    find_candidates(outcome, table, memory, input.base, reference);
    return outcome;
}
