#include "scan/detection.h"

#include <cstdio>
#include <vector>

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

AttemptOutcome run_detection_attempt(GameFunctions& functions, const MemorySource& memory, std::size_t match_limit) {
    if (match_limit < 2) {
        AttemptOutcome refused;
        refused.refused = "a match limit below 2 cannot tell one match from several";
        return refused;
    }
    // Every row whose slot is empty now is searched in the one pass, the later
    // CheckFileInPak alternatives too: whether they are needed is known only
    // from the earlier ones' results, and the pass costs the same.
    std::vector<Pattern> patterns;
    std::vector<std::size_t> row_of_pattern;
    for (std::size_t row = 0; row < signature_count; ++row) {
        if (functions.*signature_table[row].slot != 0) continue;
        patterns.push_back(parse_pattern(signature_table[row].text));
        row_of_pattern.push_back(row);
    }
    const std::vector<std::vector<std::uint64_t>> matches = find_patterns(patterns, memory, match_limit);

    AttemptOutcome outcome;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::size_t row = row_of_pattern[i];
        const Signature& signature = signature_table[row];
        std::uint64_t& slot = functions.*signature.slot;
        if (slot != 0) continue;  // an earlier alternative filled it in this attempt
        RowOutcome& result = outcome.rows[row];
        result.searched = true;
        result.matches = matches[i].size();
        if (result.matches == 1) {
            result.address = matches[i].front();
            slot = result.address;
            outcome.log += found_line(signature.text, signature.name, result.address);
        }
    }
    outcome.method = choose_load_method(functions);
    outcome.mhr_extras_found = outcome.method == LoadMethod::Mhr;
    if (const char* line = method_line(outcome.method)) outcome.log += line;
    return outcome;
}
