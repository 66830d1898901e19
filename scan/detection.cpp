#include "scan/detection.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "scan/hooked_match.h"
#include "scan/multi_scan.h"
#include "scan/pattern.h"

LoadMethod choose_load_method(const GameFunctions& f) {
    if (f.PathToHash != 0) {
        const bool extras = f.CheckFileInPak != 0 && f.loadFile != 0 && f._CloseHandle != 0 && f.reqPlayer != 0;
        return extras ? LoadMethod::Mhr : LoadMethod::MhrAlt2;
    }
    if (f.LookForPathInPAK != 0) return LoadMethod::Dmc5;
    return LoadMethod::None;
}

const char* method_line(LoadMethod method) {
    switch (method) {
        case LoadMethod::Mhr: return "Found functions for MHR load method with additional MHR functions\r\n";
        case LoadMethod::MhrAlt2: return "Found function for MHR alt2 load method\r\n";
        case LoadMethod::Dmc5: return "Found function for DMC5 load method\r\n";
        case LoadMethod::None: break;
    }
    return nullptr;
}

std::string found_line(const char* text, const char* name, std::uint64_t address) {
    char number[24];
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(address));
    return std::string("Found AOB ") + text + " for " + name + " at " + number + "\r\n";
}

namespace {

// One row searched in an attempt: its exact pattern and, for each way another
// library may have hooked the function, the pattern of that place (at the same
// index as foreign_jumps; none when the pattern is too short for it).
struct RowSearch {
    std::size_t row;
    std::size_t exact;
    std::size_t hooked[std::size(foreign_jumps)];
};

constexpr std::size_t none = SIZE_MAX;

// What the scan needs to tell whether a hooked place counts: the jump each
// pattern stands for (none for a row's intact pattern) and where code runs.
struct HookedPlaces {
    const MemorySource* memory;
    std::vector<std::size_t> jump_of;  // by pattern: an index of foreign_jumps, or none
};

// A place of a hooked pattern counts only where its jump leads to code;
// the jump's bytes are among the matched ones.
bool counts_as_match(void* context, std::size_t pattern, std::uint64_t address, const std::uint8_t* bytes) {
    const HookedPlaces& places = *static_cast<const HookedPlaces*>(context);
    const std::size_t jump = places.jump_of[pattern];
    if (jump == none) return true;
    const MemorySource& memory = *places.memory;
    return memory.executable != nullptr &&
           memory.executable(memory.context, foreign_jump_target_of(bytes, address, foreign_jumps[jump]));
}

}  // namespace

std::string hooked_line(const char* name) {
    return std::string(name) + " was already hooked by another library; found behind its jump\r\n";
}

AttemptOutcome run_detection_attempt(GameFunctions& functions, const MemorySource& memory, std::size_t match_limit) {
    return run_detection_attempt(functions, memory, match_limit, signature_table);
}

AttemptOutcome run_detection_attempt(GameFunctions& functions, const MemorySource& memory, std::size_t match_limit,
                                     std::span<const Signature> table) {
    if (match_limit < 2 || table.size() > max_table_rows) {
        AttemptOutcome refused;
        refused.rows.resize(table.size());
        refused.refused = match_limit < 2 ? "a match limit below 2 cannot tell one match from several"
                                          : "a table of more rows than GameFunctions::hooked_rows has bits";
        return refused;
    }
    // Every row whose slot is empty now is searched in the one pass, the later
    // CheckFileInPak alternatives too: whether they are needed is known only
    // from the earlier ones' results, and the pass costs the same. So are the
    // places where another library hooked a row's function. A row's patterns
    // share its limit: its intact and hooked places together decide it, and
    // the reading ends once every row searched is decided.
    std::vector<Pattern> patterns;
    std::vector<RowSearch> searches;
    std::vector<std::size_t> row_of;  // by pattern: its search
    HookedPlaces places{&memory, {}};
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (functions.*table[row].slot != 0) continue;
        RowSearch search{row, patterns.size(), {}};
        patterns.push_back(parse_pattern(table[row].text));
        places.jump_of.push_back(none);
        const std::vector<std::size_t> boundaries = instruction_boundaries(patterns[search.exact]);
        for (std::size_t j = 0; j < std::size(foreign_jumps); ++j) {
            Pattern hooked = hooked_pattern(patterns[search.exact], boundaries, foreign_jumps[j]);
            search.hooked[j] = hooked.empty() ? none : patterns.size();
            if (hooked.empty()) continue;
            patterns.push_back(std::move(hooked));
            places.jump_of.push_back(j);
        }
        row_of.resize(patterns.size(), searches.size());
        searches.push_back(search);
    }
    MatchCounting counting;
    counting.group = row_of;
    counting.limit = match_limit;
    counting.counts = counts_as_match;
    counting.context = &places;
    const std::vector<std::vector<std::uint64_t>> matches = find_patterns(patterns, memory, counting);

    AttemptOutcome outcome;
    outcome.rows.resize(table.size());
    for (const RowSearch& search : searches) {
        const Signature& signature = table[search.row];
        std::uint64_t& slot = functions.*signature.slot;
        if (slot != 0) continue;  // an earlier alternative filled it in this attempt
        RowOutcome& result = outcome.rows[search.row];
        result.searched = true;
        // An intact copy and a hooked one are two matches, like two intact ones.
        std::vector<std::uint64_t> found = matches[search.exact];
        const std::size_t intact = found.size();
        for (std::size_t j = 0; j < std::size(foreign_jumps); ++j) {
            if (search.hooked[j] == none) continue;
            const std::vector<std::uint64_t>& hooked = matches[search.hooked[j]];
            found.insert(found.end(), hooked.begin(), hooked.end());
        }
        result.matches = std::min(found.size(), match_limit);
        if (found.size() == 1) {
            result.address = found.front();
            result.hooked = intact == 0;
            slot = result.address;
            if (result.hooked) functions.hooked_rows |= std::uint64_t{1} << search.row;
            outcome.log += found_line(signature.text, signature.name, result.address);
        }
    }
    outcome.method = choose_load_method(functions);
    outcome.mhr_extras_found = outcome.method == LoadMethod::Mhr;
    if (const char* line = method_line(outcome.method)) {
        outcome.log += line;
        // Also for the functions found in earlier attempts.
        for (std::size_t row = 0; row < table.size(); ++row) {
            if (functions.hooked_rows & (std::uint64_t{1} << row)) outcome.log += hooked_line(table[row].name);
        }
    }
    return outcome;
}
