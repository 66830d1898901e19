#include "scan/counted_places.h"

#include <algorithm>
#include <iterator>

#include "scan/hooked_match.h"
#include "scan/multi_scan.h"
#include "scan/threaded_scan.h"

std::vector<std::vector<std::uint64_t>> find_counted_places(std::span<const Pattern> patterns,
                                                            const MemorySource& memory, std::size_t limit,
                                                            unsigned threads) {
    // Each pattern's intact form, then its hooked forms, searched in one
    // pass. A hooked form's raw places are all kept: only those whose jump
    // leads to code count, so a limit on them could pass over one that does.
    std::vector<Pattern> searched(patterns.begin(), patterns.end());
    struct Hooked {
        std::size_t pattern;
        ForeignJump jump;
    };
    std::vector<Hooked> hooked;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        const std::vector<std::size_t> boundaries = instruction_boundaries(patterns[p]);
        for (ForeignJump jump : foreign_jumps) {
            Pattern form = hooked_pattern(patterns[p], boundaries, jump);
            if (form.empty()) continue;
            searched.push_back(std::move(form));
            hooked.push_back({p, jump});
        }
    }
    std::vector<std::vector<std::uint64_t>> intact =
        find_patterns_threaded(std::span<const Pattern>(searched).first(patterns.size()), memory, limit, threads);
    if (hooked.empty()) return intact;
    const std::vector<std::vector<std::uint64_t>> behind_jumps = find_patterns_threaded(
        std::span<const Pattern>(searched).subspan(patterns.size()), memory, no_match_limit, threads);
    for (std::size_t h = 0; h < hooked.size(); ++h) {
        std::vector<std::uint64_t>& places = intact[hooked[h].pattern];
        for (std::uint64_t address : behind_jumps[h]) {
            if (jump_leads_to_code(memory, address, hooked[h].jump)) places.push_back(address);
        }
    }
    for (std::vector<std::uint64_t>& places : intact) {
        std::sort(places.begin(), places.end());
        if (places.size() > limit) places.resize(limit);
    }
    return intact;
}
