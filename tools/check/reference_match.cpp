#include "reference_match.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <thread>

#include "fingerprint.h"
#include "memory_bytes.h"
#include "proposal.h"
#include "scan/pattern.h"
#include "search_threads.h"

namespace {

// Candidates kept per reference function while ranking, and listed.
constexpr std::size_t kept_candidates = 8;
constexpr std::size_t reference_candidates = 3;
// Functions whose sizes differ more than this many times are not compared.
constexpr double min_size_ratio = 0.2;

struct Ranked {
    double score = 0;
    std::size_t function = 0;  // index among the image's functions
    Similarity similarity;
};

bool ranks_before(const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.function < b.function;
}

// A row name's function in the reference, and how it ranks in the image.
struct Target {
    FunctionExtent function;
    std::uint64_t depth = 0;  // the row's match, from the function's begin
    Fingerprint print;
    std::vector<Ranked> best;  // best first
};

std::string hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%#" PRIx64, value);
    return text;
}

std::string score_text(double score) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", score);
    return text;
}

void keep(std::vector<Ranked>& best, const Ranked& ranked) {
    if (best.size() == kept_candidates && !ranks_before(ranked, best.back())) return;
    best.insert(std::upper_bound(best.begin(), best.end(), ranked, ranks_before), ranked);
    if (best.size() > kept_candidates) best.pop_back();
}

// Ranks every function of the image against every target, the functions
// shared out among threads.
void rank(std::vector<Target>& targets, const MemorySource& memory, std::uint64_t base, const ImageFunctions& functions) {
    const ImageNames names = image_names(memory, base);
    const std::vector<FunctionExtent>& all = functions.extents;
    const unsigned threads = std::max(1u, std::min<unsigned>(search_threads(memory) * 2, std::thread::hardware_concurrency()));
    std::vector<std::vector<std::vector<Ranked>>> found(threads, std::vector<std::vector<Ranked>>(targets.size()));
    auto work = [&](unsigned t) {
        for (std::size_t f = t; f < all.size(); f += threads) {
            const double size = static_cast<double>(all[f].end - all[f].begin);
            bool wanted = false;
            for (const Target& target : targets) {
                const double reference_size = static_cast<double>(target.function.end - target.function.begin);
                if (std::min(size, reference_size) >= min_size_ratio * std::max(size, reference_size)) wanted = true;
            }
            if (!wanted) continue;
            const Fingerprint print = take_fingerprint(memory, base, names, all[f]);
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const Similarity s = compare(targets[i].print, print);
                keep(found[t][i], {s.score, f, s});
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& thread : pool) thread.join();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (const auto& per_thread : found) {
            for (const Ranked& r : per_thread[i]) keep(targets[i].best, r);
        }
    }
}

Candidate reference_candidate(const MemorySource& memory, std::uint64_t base, const ImageFunctions& functions,
                              const Pattern& pattern, const Ranked& ranked) {
    Candidate c;
    c.basis = "reference";
    c.offset = functions.extents[ranked.function].begin;
    c.function_start = functions.from_exception_directory;
    c.score = ranked.score;
    c.evidence = evidence_text(ranked.similarity);
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = bytes_at(memory, base + c.offset, pattern.size(), scratch);
    c.found.assign(bytes.begin(), bytes.end());
    c.changed.assign(c.found.size(), false);
    c.inserted.assign(c.found.size(), false);
    for (std::size_t i = 0; i < c.found.size(); ++i) {
        c.changed[i] = pattern[i] != wildcard_byte && pattern[i] != c.found[i];
        c.differences += c.changed[i] ? 1 : 0;
    }
    return c;
}

}  // namespace

void match_with_reference(CheckOutcome& outcome, const RunTable& table, const MemorySource& memory,
                          std::uint64_t base, const ImageFunctions& functions, const Reference& reference) {
    const CheckOutcome old = detect(*reference.memory, reference.base, table.rows);
    const ImageFunctions old_functions = image_functions(*reference.memory, reference.base);
    const ImageNames old_names = image_names(*reference.memory, reference.base);

    // Each name's function in the reference: that of its first row found once there.
    std::map<std::string, std::size_t> target_of;
    std::vector<Target> targets;
    std::map<std::string, std::size_t> old_matches;  // of names found nowhere once: the first row's count
    for (const CheckRow& row : old.rows) {
        const std::string name = row.signature->name;
        if (!row.searched || target_of.count(name) != 0) continue;
        if (row.matches != 1) {
            old_matches.emplace(name, row.matches);
            continue;
        }
        Target target;
        const FunctionExtent* holding = function_holding(old_functions, row.offset);
        target.function = holding != nullptr ? *holding : decoded_extent(*reference.memory, reference.base, row.offset);
        target.depth = row.offset - target.function.begin;
        target.print = take_fingerprint(*reference.memory, reference.base, old_names, target.function);
        target_of[name] = targets.size();
        targets.push_back(std::move(target));
    }
    if (!targets.empty()) rank(targets, memory, base, functions);

    const ImageNames names = image_names(memory, base);
    std::vector<ProposalRequest> requests;
    std::vector<std::pair<std::size_t, std::size_t>> request_of;  // (row, candidate)
    std::vector<std::uint32_t> reference_instructions(outcome.rows.size(), 0);
    for (std::size_t r = 0; r < outcome.rows.size(); ++r) {
        CheckRow& row = outcome.rows[r];
        if (!row.searched) continue;
        const std::string name = row.signature->name;
        const auto found = target_of.find(name);
        if (row.matches != 1) {
            if (found == target_of.end()) {
                const auto count = old_matches.find(name);
                row.near.reference_note = "the reference does not match it once either (" +
                                          std::to_string(count != old_matches.end() ? count->second : 0) +
                                          " matches there): its candidates are by bytes alone";
                continue;
            }
            const Target& target = targets[found->second];
            reference_instructions[r] = target.print.instructions;
            const Pattern pattern = parse_pattern(row.signature->text);
            RowCandidates near;
            near.match_offsets = row.near.match_offsets;
            for (std::size_t c = 0; c < target.best.size() && c < reference_candidates; ++c) {
                near.candidates.push_back(reference_candidate(memory, base, functions, pattern, target.best[c]));
                requests.push_back({base + near.candidates.back().offset, pattern.size(), {}, {}});
                request_of.push_back({r, c});
            }
            if (!near.candidates.empty()) {
                const double next = target.best.size() > 1 ? target.best[1].score : 0.0;
                near.candidates.front().margin = near.candidates.front().score - next;
                near.tied = static_cast<std::size_t>(std::count_if(target.best.begin(), target.best.end(), [&](const Ranked& k) {
                    return k.score == target.best.front().score;
                }));
            }
            row.near = std::move(near);
            continue;
        }
        if (found == target_of.end()) continue;
        // Found once: is it where the reference's match is?
        const Target& target = targets[found->second];
        const FunctionExtent* holding = function_holding(functions, row.offset);
        const FunctionExtent here = holding != nullptr ? *holding : decoded_extent(memory, base, row.offset);
        const std::uint64_t depth = row.offset - here.begin;
        std::string why;
        if (depth != target.depth) {
            why = std::to_string(depth) + " bytes into the function at offset " + hex(here.begin) +
                  ", where the reference's match is " + std::to_string(target.depth) + " bytes into its function";
        }
        const Similarity like = compare(target.print, take_fingerprint(memory, base, names, here));
        if (!target.best.empty()) {
            const Ranked& best = target.best.front();
            const FunctionExtent& best_function = functions.extents[best.function];
            std::string unlike;
            if (best_function.begin != here.begin && best.score - like.score >= min_reference_margin) {
                unlike = "its function is less like the reference's (" + score_text(like.score) +
                         ") than the function at offset " + hex(best_function.begin) + " (" + score_text(best.score) + ")";
            } else if (like.score < min_reference_score) {
                unlike = "its function is unlike the reference's (" + score_text(like.score) + ")";
            }
            if (!unlike.empty()) why += (why.empty() ? "" : "; ") + unlike;
        }
        if (!why.empty()) row.suspicious += (row.suspicious.empty() ? "" : "; ") + why;
    }
    propose_signatures(requests, memory);
    for (std::size_t q = 0; q < requests.size(); ++q) {
        outcome.rows[request_of[q].first].near.candidates[request_of[q].second].signature = requests[q].proposed;
    }
    for (std::size_t r = 0; r < outcome.rows.size(); ++r) {
        CheckRow& row = outcome.rows[r];
        if (!row.searched || row.matches == 1 || row.near.candidates.empty()) continue;
        Candidate& best = row.near.candidates.front();
        if (best.basis != "reference") continue;
        if (reference_instructions[r] < min_reference_instructions) {
            best.no_proposal_reason = "the reference function is too small to tell from others of its shape";
        } else if (best.score < min_reference_score) best.no_proposal_reason = "its likeness to the reference function is too low";
        else if (best.margin < min_reference_margin) best.no_proposal_reason = "no clear margin over the next candidate";
        else if (best.signature.empty()) best.no_proposal_reason = "no signature from its bytes is found there alone";
        else best.proposed = best.signature;
        for (std::size_t c = 1; c < row.near.candidates.size(); ++c) {
            row.near.candidates[c].no_proposal_reason = "not the best candidate";
        }
    }
}
