#pragma once
// The plugin's own detection, run over a laid-out image instead of the
// game's memory.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "detect/candidates.h"
#include "image/image_layout.h"
#include "scan/memory_source.h"
#include "scan/signatures.h"

// The matches of a row that detection keeps and counts; a row found more
// often is counted on by the search for its candidates.
inline constexpr std::size_t counted_matches = std::size_t{1} << 16;

// What one row of the signature table gave.
struct CheckRow {
    const Signature* signature = nullptr;
    bool searched = false;     // false: an earlier alternative filled the slot
    std::size_t matches = 0;   // every occurrence (of one found counted_matches times or more, its intact copies)
    std::uint64_t offset = 0;  // from the image base, when matches == 1
    bool hooked = false;       // the match is a place another library hooked
    // Who hooked it, where the check can tell (a running game, where the
    // jump can be followed): "Brambleclock" or "another library", and whose
    // hook that one was written over, if known; empty where it cannot (a
    // file or a dump: where the jump leads is not in it).
    std::string hooked_by;
    std::string hooked_under;
    // The hook is undone in the memory searched after the detection (the
    // candidates, the likeness to a reference): its function is seen whole.
    bool hook_undone = false;
    bool given = false;        // its text came from --signature
    RowCandidates near;        // when searched without a unique match
    std::string suspicious;    // matched once, but perhaps at the wrong place: why
};

// The rows in table order and the load method the plugin would choose.
struct CheckOutcome {
    std::vector<CheckRow> rows;
    LoadMethod method = LoadMethod::None;
    std::string log;  // what the plugin would write to its log, CR LF line ends
    ProposalOutcome with_proposals;
};

// The plugin's first detection attempt over the laid-out image, searched in
// its readable regions (as far as the image reaches).
CheckOutcome detect(const LaidOutImage& image);

// The same over image bytes held whole in memory from the base address.
CheckOutcome detect(std::span<const std::uint8_t> image, std::uint64_t base, const std::vector<ImageRegion>& regions);

// The same over the memory image_memory gives, with the rows of table
// (whose texts may differ from the plugin's, and a name have any number of
// alternatives).
CheckOutcome detect(const MemorySource& memory, std::uint64_t base, std::span<const Signature> table);

// The method's short name ("MHR", "MHR alt2", "DMC5"), or null for none.
const char* method_name(LoadMethod method);

// The line the plugin logs for the method, without its line end; empty for none.
std::string method_log_line(LoadMethod method);
