#include "detect.h"

#include <cstring>
#include <string>

#include "scan/detection.h"
#include "scan/multi_scan.h"
#include "scan/pattern.h"

namespace {

// The image's bytes at their addresses in the game, and who to tell how far
// the search has come.
struct ImageReader {
    std::span<const std::uint8_t> image;
    std::uint64_t base;
    const SearchProgress* progress;
};

bool read_image(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    const auto& reader = *static_cast<const ImageReader*>(context);
    const std::uint64_t offset = address - reader.base;
    if (address < reader.base || offset > reader.image.size() || reader.image.size() - offset < size) return false;
    std::memcpy(into, reader.image.data() + offset, size);
    if (*reader.progress) (*reader.progress)(offset + size, reader.image.size());
    return true;
}

}  // namespace

CheckOutcome detect(std::span<const std::uint8_t> image, std::uint64_t base, const std::vector<ImageRegion>& regions,
                    const SearchProgress& progress) {
    ImageReader reader{image, base, &progress};
    MemorySource memory;
    memory.read = read_image;
    memory.context = &reader;
    for (const ImageRegion& region : regions) {
        if (!protection_is_readable(region.protection)) continue;
        // With progress to show, the bytes go through the reader, which sees
        // how far the search has come.
        const std::uint8_t* data = progress ? nullptr : image.data() + region.offset;
        memory.regions.push_back({base + region.offset, region.size, data});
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
