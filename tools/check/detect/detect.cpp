#include "detect/detect.h"

#include <algorithm>
#include <string>

#include "scan/detection.h"
#include "scan/multi_scan.h"

CheckOutcome detect(std::span<const std::uint8_t> image, std::uint64_t base, const std::vector<ImageRegion>& regions) {
    LaidOutImage whole;
    whole.base = base;
    whole.size = image.size();
    if (!image.empty()) whole.pieces.push_back({0, image.size(), image.data()});
    whole.regions = regions;
    return detect(whole);
}

CheckOutcome detect(const LaidOutImage& image) { return detect(image_memory(image), image.base, signature_table); }

CheckOutcome detect(const MemorySource& memory, std::uint64_t base, std::span<const Signature> table) {
    // Counted in the attempt's one pass, up to counted_matches: how often an
    // ambiguous row occurs tells a modder more than "two or more", and the
    // search for candidates counts on from there without keeping them.
    GameFunctions functions;
    const AttemptOutcome attempt = run_detection_attempt(functions, memory, counted_matches, table);

    CheckOutcome outcome;
    outcome.method = attempt.method;
    outcome.log = attempt.log;
    for (std::size_t i = 0; i < attempt.rows.size(); ++i) {
        const RowOutcome& row = attempt.rows[i];
        CheckRow checked;
        checked.signature = &table[i];
        checked.searched = row.searched;
        checked.matches = row.matches;
        checked.offset = row.matches == 1 ? row.address - base : 0;
        checked.hooked = row.hooked;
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
