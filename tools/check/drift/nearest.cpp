#include "drift/nearest.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "drift/near_search.h"
#include "drift/proposal.h"
#include "drift/reference_match.h"
#include "image/function_extent.h"
#include "image/memory_bytes.h"
#include "scan/detection.h"
#include "scan/pattern.h"

namespace {

// The differences a candidate may have: with at most a quarter of the
// pattern's fixed bytes changed or missing, three quarters are kept.
std::size_t fixed_bytes(const Pattern& pattern) {
    return static_cast<std::size_t>(
        std::count_if(pattern.begin(), pattern.end(), [](std::uint8_t b) { return b != wildcard_byte; }));
}

std::size_t allowed_differences(const Pattern& pattern) { return fixed_bytes(pattern) / 4; }

// A candidate by bytes is confident with a margin of this much of the
// pattern's fixed bytes over the next.
constexpr double min_bytes_margin = 0.2;

// The rows of one text: what is found for one is found for all.
struct Job {
    Pattern pattern;
    bool ambiguous = false;  // two or more matches, rather than none
    std::size_t search = 0;  // its index among the near searches or the exact patterns
    RowCandidates result;
    std::vector<std::vector<bool>> loose;  // per candidate: the bytes its proposal leaves open
};

Candidate candidate_at(const MemorySource& memory, std::uint64_t address, std::uint64_t base,
                       const ImageFunctions& functions, std::size_t length) {
    Candidate c;
    c.offset = address - base;
    c.function_start = is_function_start(functions, c.offset);
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = bytes_at(memory, address, length, scratch);
    c.found.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
    c.changed.assign(c.found.size(), false);
    c.inserted.assign(c.found.size(), false);
    return c;
}

// How many of places are listed: the best few, and those tying with the last.
std::size_t listed(const std::vector<NearPlace>& places) {
    std::size_t n = std::min(listed_candidates, places.size());
    while (n > 0 && n < places.size() && n < listed_ties &&
           places[n].alignment.differences == places[n - 1].alignment.differences) {
        ++n;
    }
    return n;
}

void take_proposals(CheckOutcome& outcome, const RunTable& table, const MemorySource& memory) {
    ProposalOutcome& with = outcome.with_proposals;
    std::vector<Signature> rows = table.rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CheckRow& row = outcome.rows[i];
        if (!row.searched || row.matches == 1) continue;
        with.tried = true;
        const RowCandidates& near = row.near;
        std::string why;
        if (near.candidates.empty()) why = "no candidate";
        else if (near.candidates.front().proposed.empty()) why = near.candidates.front().no_proposal_reason;
        const std::string name = row.signature->name;
        if (!why.empty()) {
            const std::string entry = name + " (" + why + ")";
            if (std::find(with.left.begin(), with.left.end(), entry) == with.left.end()) with.left.push_back(entry);
            continue;
        }
        rows[i].text = near.candidates.front().proposed.c_str();
        if (std::find(with.taken.begin(), with.taken.end(), name) == with.taken.end()) with.taken.push_back(name);
    }
    if (!with.tried) return;
    GameFunctions functions;
    with.method = run_detection_attempt(functions, memory, 2, rows).method;
}

// Scores the candidates by bytes and proposes the first one's signature
// when it is a function start (where the image lists them) with a clear
// margin over the next.
void weigh_by_bytes(RowCandidates& result, const Pattern& pattern, bool ambiguous, bool have_starts) {
    if (result.candidates.empty()) return;
    const double fixed = static_cast<double>(std::max<std::size_t>(1, fixed_bytes(pattern)));
    for (Candidate& c : result.candidates) c.score = 1.0 - static_cast<double>(c.differences) / fixed;
    Candidate& best = result.candidates.front();
    const double next = result.candidates.size() > 1
                            ? result.candidates[1].score
                            : 1.0 - static_cast<double>(allowed_differences(pattern) + 1) / fixed;
    best.margin = best.score - next;
    if (ambiguous) best.no_proposal_reason = "found more than once";
    else if (result.tied > 1) best.no_proposal_reason = "its best candidates tie";
    else if (have_starts && !best.function_start) best.no_proposal_reason = "not at a function start";
    else if (best.margin < min_bytes_margin) best.no_proposal_reason = "no clear margin over the next candidate";
    else if (best.signature.empty()) best.no_proposal_reason = "no signature from its bytes is found there alone";
    else best.proposed = best.signature;
    for (std::size_t c = 1; c < result.candidates.size(); ++c) {
        result.candidates[c].no_proposal_reason = ambiguous ? "found more than once" : "not the best candidate";
    }
}

// A row found once inside a function that the exception directory lists,
// but not at its start, or in a later part of one. (A place outside every
// listed function and part may be a leaf function, which needs no entry.)
void flag_inner_matches(CheckOutcome& outcome, const ImageFunctions& listed) {
    for (CheckRow& row : outcome.rows) {
        if (!row.searched || row.matches != 1) continue;
        const FunctionExtent* holding = function_holding(listed, row.offset);
        if ((holding != nullptr && holding->begin != row.offset) || part_holding(listed, row.offset) != nullptr) {
            row.suspicious = "not at a function start";
        }
    }
}

void find_candidates_by_bytes(CheckOutcome& outcome, const MemorySource& memory, std::uint64_t base,
                              const ImageFunctions& functions, const std::set<std::string>& skipped) {
    auto starts_function = [&](std::uint64_t address) { return address >= base && is_function_start(functions, address - base); };

    std::map<std::string, std::size_t> job_of_text;
    std::vector<Job> jobs;
    std::vector<NearSearch> searches;
    std::vector<Pattern> exact;
    for (const CheckRow& row : outcome.rows) {
        if (!row.searched || row.matches == 1) continue;
        if (row.matches == 0 && skipped.count(row.signature->name) != 0) continue;
        if (job_of_text.count(row.signature->text) != 0) continue;
        job_of_text[row.signature->text] = jobs.size();
        Job job;
        job.pattern = parse_pattern(row.signature->text);
        job.ambiguous = row.matches > 1;
        if (job.ambiguous) {
            job.search = exact.size();
            exact.push_back(job.pattern);
        } else {
            job.search = searches.size();
            searches.push_back({job.pattern, allowed_differences(job.pattern), {}, false});
        }
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) return;

    std::vector<ExactMatches> exact_matches;
    search_near(searches, exact, exact_matches, memory, starts_function);

    std::vector<ProposalRequest> requests;
    std::vector<std::pair<std::size_t, std::size_t>> request_of;  // (job, candidate)
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        Job& job = jobs[j];
        RowCandidates& result = job.result;
        if (job.ambiguous) {
            const ExactMatches& matches = exact_matches[job.search];
            const std::size_t count = std::min(listed_matches, matches.first.size());
            std::vector<bool> wild(job.pattern.size());
            for (std::size_t i = 0; i < job.pattern.size(); ++i) wild[i] = job.pattern[i] == wildcard_byte;
            for (std::size_t i = 0; i < count; ++i) {
                result.match_offsets.push_back(matches.first[i] - base);
                result.candidates.push_back(candidate_at(memory, matches.first[i], base, functions, job.pattern.size()));
                job.loose.push_back(wild);
            }
            result.tied = matches.count;
        } else {
            const NearSearch& search = searches[job.search];
            result.cut_short = search.cut_short;
            for (const NearPlace& place : search.places) {
                if (place.alignment.differences != search.places.front().alignment.differences ||
                    starts_function(place.address) != starts_function(search.places.front().address)) {
                    break;
                }
                ++result.tied;
            }
            const std::size_t count = listed(search.places);
            for (std::size_t i = 0; i < count; ++i) {
                const NearPlace& place = search.places[i];
                const Alignment& a = place.alignment;
                Candidate c = candidate_at(memory, place.address, base, functions, a.length);
                c.differences = a.differences;
                c.changed = a.differs;
                c.inserted = a.inserted;
                c.removed = a.removed;
                std::vector<bool> loose(a.length);
                for (std::size_t b = 0; b < a.length; ++b) loose[b] = a.differs[b] || a.wild[b];
                job.loose.push_back(std::move(loose));
                result.candidates.push_back(std::move(c));
            }
        }
        for (std::size_t c = 0; c < result.candidates.size(); ++c) {
            requests.push_back({base + result.candidates[c].offset, result.candidates[c].found.size(), job.loose[c], 0, 0, false, {}});
            request_of.push_back({j, c});
        }
    }
    propose_signatures(requests, memory);
    for (std::size_t r = 0; r < requests.size(); ++r) {
        jobs[request_of[r].first].result.candidates[request_of[r].second].signature = requests[r].proposed;
    }
    for (Job& job : jobs) weigh_by_bytes(job.result, job.pattern, job.ambiguous, functions.from_exception_directory);
    for (CheckRow& row : outcome.rows) {
        if (!row.searched || row.matches == 1 || job_of_text.count(row.signature->text) == 0) continue;
        const Job& job = jobs[job_of_text[row.signature->text]];
        row.near = job.result;
        // Detection stops counting there; the search counted every intact copy.
        if (job.ambiguous && row.matches >= counted_matches) row.matches = std::max(row.matches, job.result.tied);
    }
}

}  // namespace

void find_candidates(CheckOutcome& outcome, const RunTable& table, const MemorySource& memory, std::uint64_t base,
                     const Reference* reference) {
    ImageFunctions listed = listed_functions(memory, base);
    flag_inner_matches(outcome, listed);
    // With a reference, the rows it matches once are looked for by likeness
    // alone: the search by bytes leaves out those it finds nowhere.
    CheckOutcome old;
    std::set<std::string> by_likeness;
    if (reference != nullptr) {
        old = reference_outcome(table, *reference);
        for (const CheckRow& row : old.rows) {
            // One found behind a hook's jump there has nothing to be like.
            if (row.searched && row.matches == 1 && !row.hooked) by_likeness.insert(row.signature->name);
        }
    }
    // The leaf functions too, where a row has candidates to weigh.
    const bool weighing = reference != nullptr || std::any_of(outcome.rows.begin(), outcome.rows.end(), [](const CheckRow& row) {
                              return row.searched && row.matches != 1;
                          });
    const ImageFunctions functions = weighing ? image_functions(memory, base, std::move(listed)) : std::move(listed);
    find_candidates_by_bytes(outcome, memory, base, functions, by_likeness);
    if (reference != nullptr) match_with_reference(outcome, old, memory, base, functions, *reference);
    take_proposals(outcome, table, memory);
}
