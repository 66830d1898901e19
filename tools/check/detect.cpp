#include "detect.h"

#include <algorithm>
#include <string>

#include "scan/detection.h"
#include "scan/multi_scan.h"

MemorySource image_memory(std::span<const std::uint8_t> image, std::uint64_t base,
                          const std::vector<ImageRegion>& regions) {
    MemorySource memory;
    for (const ImageRegion& region : regions) {
        if (!protection_is_readable(region.protection) || region.offset >= image.size()) continue;
        const std::uint64_t size = std::min<std::uint64_t>(region.size, image.size() - region.offset);
        memory.regions.push_back({base + region.offset, size, image.data() + region.offset});
    }
    return memory;
}

CheckOutcome detect(std::span<const std::uint8_t> image, std::uint64_t base, const std::vector<ImageRegion>& regions) {
    return detect(image_memory(image, base, regions), base, signature_table);
}

CheckOutcome detect(const MemorySource& memory, std::uint64_t base, std::span<const Signature, signature_count> table) {
    // Counted in full in the attempt's one pass: how often an ambiguous row
    // occurs tells a modder more than "two or more".
    GameFunctions functions;
    const AttemptOutcome attempt = run_detection_attempt(functions, memory, no_match_limit, table);

    CheckOutcome outcome;
    outcome.method = attempt.method;
    outcome.log = attempt.log;
    for (std::size_t i = 0; i < signature_count; ++i) {
        const RowOutcome& row = attempt.rows[i];
        CheckRow checked;
        checked.signature = &table[i];
        checked.searched = row.searched;
        checked.matches = row.matches;
        checked.offset = row.matches == 1 ? row.address - base : 0;
        outcome.rows.push_back(checked);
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
