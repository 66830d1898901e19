#include "detect.h"

#include <algorithm>
#include <string>

#include "scan/detection.h"
#include "scan/multi_scan.h"
#include "scan/pattern.h"


CheckOutcome detect(std::span<const std::uint8_t> image, std::uint64_t base, const std::vector<ImageRegion>& regions) {
    MemorySource memory;
    for (const ImageRegion& region : regions) {
        if (!protection_is_readable(region.protection) || region.offset >= image.size()) continue;
        const std::uint64_t size = std::min<std::uint64_t>(region.size, image.size() - region.offset);
        memory.regions.push_back({base + region.offset, size, image.data() + region.offset});
    }

    GameFunctions functions;
    const AttemptOutcome attempt = run_detection_attempt(functions, memory);

    CheckOutcome outcome;
    outcome.method = attempt.method;
    outcome.log = attempt.log;
    // The attempt stops counting a row at its second match; the full count
    // of those rows tells a modder more.
    std::vector<Pattern> recount;
    std::vector<std::size_t> recount_rows;
    for (std::size_t i = 0; i < signature_count; ++i) {
        const RowOutcome& row = attempt.rows[i];
        outcome.rows.push_back({&signature_table[i], row.searched, row.matches, row.matches == 1 ? row.address - base : 0});
        if (row.searched && row.matches > 1) {
            recount.push_back(parse_pattern(signature_table[i].text));
            recount_rows.push_back(i);
        }
    }
    if (!recount.empty()) {
        const std::vector<std::vector<std::uint64_t>> counts = find_patterns(recount, memory);
        for (std::size_t k = 0; k < recount_rows.size(); ++k) outcome.rows[recount_rows[k]].matches = counts[k].size();
    }
    return outcome;
}

const char* method_name(LoadMethod method) {
    switch (method) {
        case LoadMethod::Mhr: return "MHR";
        case LoadMethod::MhrAlt2: return "MHR alt2";
        case LoadMethod::Dmc5: return "DMC5";
        case LoadMethod::None: break;
    }
    return nullptr;
}

std::string method_log_line(LoadMethod method) {
    const char* line = method_line(method);
    if (line == nullptr) return {};
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
