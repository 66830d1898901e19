#include "detect.h"

#include <algorithm>
#include <string>

#include "scan/detection.h"
#include "scan/multi_scan.h"

namespace {

// The image's extent and regions, for the jumps that another library placed.
struct ImageExtent {
    std::uint64_t base;
    std::uint64_t size;
    const std::vector<ImageRegion>* regions;
};

// Inside the image, by its regions' protection. Outside it, the code of the
// library whose jump leads there was in the running game, where the plugin
// sees it; a file or a dump of the image cannot show it, so it is taken to
// be there.
bool image_target_is_executable(void* context, std::uint64_t address) {
    const auto& image = *static_cast<const ImageExtent*>(context);
    if (address < image.base || address - image.base >= image.size) return true;
    const std::uint64_t offset = address - image.base;
    for (const ImageRegion& region : *image.regions) {
        if (offset >= region.offset && offset - region.offset < region.size) {
            return protection_is_executable(region.protection);
        }
    }
    return false;
}

}  // namespace

CheckOutcome detect(std::span<const std::uint8_t> image, std::uint64_t base, const std::vector<ImageRegion>& regions) {
    ImageExtent extent{base, image.size(), &regions};
    MemorySource memory;
    memory.executable = image_target_is_executable;
    memory.context = &extent;
    for (const ImageRegion& region : regions) {
        if (!protection_is_readable(region.protection) || region.offset >= image.size()) continue;
        const std::uint64_t size = std::min<std::uint64_t>(region.size, image.size() - region.offset);
        memory.regions.push_back({base + region.offset, size, image.data() + region.offset});
    }

    // Counted in full in the attempt's one pass: how often an ambiguous row
    // occurs tells a modder more than "two or more".
    GameFunctions functions;
    const AttemptOutcome attempt = run_detection_attempt(functions, memory, no_match_limit);

    CheckOutcome outcome;
    outcome.method = attempt.method;
    outcome.log = attempt.log;
    for (std::size_t i = 0; i < signature_count; ++i) {
        const RowOutcome& row = attempt.rows[i];
        outcome.rows.push_back(
            {&signature_table[i], row.searched, row.matches, row.matches == 1 ? row.address - base : 0, row.hooked});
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
