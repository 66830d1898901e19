#include "drift/reference_match.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "drift/fingerprint.h"
#include "drift/proposal.h"
#include "drift/reference_compare.h"
#include "drift/search_threads.h"
#include "image/memory_bytes.h"
#include "scan/counted_places.h"
#include "scan/pattern.h"

namespace {

// Candidates kept per row's reference function by the fingerprint alone,
// then weighed with the call graph and the neighbours: among small functions
// of a common shape the true one often ranks far down by its fingerprint and
// first only with its neighbours (256 finds it about 5% more often than 32,
// 1024 half a percent more than 256 at twice the weighing's time).
constexpr std::size_t kept_candidates = 256;
// Of a helper (a callee, caller or neighbour), only whether its best is clear counts.
constexpr std::size_t kept_helper_candidates = 2;
constexpr std::size_t reference_candidates = 3;
// Functions whose sizes differ more than this many times are not compared.
constexpr double min_size_ratio = 0.2;
// A function holds another's code when it has this share of its n-grams
// (an inlined copy is compiled anew: the drift fixture's keeps 88%).
constexpr double min_held_share = 0.8;
// A body is taken to have moved only from this many instructions on: the
// code of a smaller function is found in many others.
constexpr std::uint32_t min_moved_instructions = 16;

struct Ranked {
    double score = 0;
    std::size_t function = 0;  // index among the image's functions
    Similarity similarity;
    std::vector<std::uint64_t> callees;  // of the function, as its fingerprint has them
    std::string graph;                   // the call graph's and the neighbours' evidence
    std::vector<EvidenceFeature> graph_features;  // the same, feature by feature
};

constexpr std::size_t none = static_cast<std::size_t>(-1);

// A function that starts with a hook's jump the check cannot see through
// has the jump's fingerprint alone: it is not compared.
const char* const save_unhooked =
    "Save the reference image with the game started without mods (brambleclock-check --process NAME --save-image "
    "FILE undoes Brambleclock's own hooks)";
const std::string hooked_reference_note = std::string(
    "its function in the reference starts with a hook's jump, which the check cannot see through: its candidates are "
    "by bytes alone. ") + save_unhooked;
const std::string hooked_reference_found_note = std::string(
    "not compared with its function in the reference, which starts with a hook's jump the check cannot see "
    "through. ") + save_unhooked;
const char* const hooked_here_note =
    "not compared with its function in the reference: here it starts with a hook's jump, which the check cannot "
    "see through";

// A helper function's match is taken as known from this score and margin on.
constexpr double known_score = 0.3;
constexpr double known_margin = 0.03;
// How much the call graph and the neighbours weigh in a row's score, where
// some of them are known.
constexpr double weight_graph = 0.5;
// Within that, how alike the functions around it are counts this many times
// as much as the known callers and callees, or the known neighbours beside
// it: it is there for every candidate, known or not.
constexpr double weight_alike = 3;
// How much the place in the image weighs, after all the rest.
constexpr double weight_order = 0.1;
// Of a row's function, at most this many callees are looked for, and the
// functions up to this many places before and after it.
constexpr std::size_t max_callees = 12;
constexpr std::size_t max_callers = 8;
constexpr std::ptrdiff_t neighbour_reach = 4;
// A known neighbour on the same side of a candidate, not at the same place
// but near it (another compiler keeps or drops other functions between),
// counts this much of one at its place.
constexpr double near_beside = 0.25;

bool ranks_before(const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.function < b.function;
}

// A row name's function in the reference (or a function beside it in the
// call graph or in the address order), and how it ranks in the image.
struct Target {
    FunctionExtent function;
    std::uint64_t depth = 0;  // the row's match, from the function's begin
    Fingerprint print;
    std::vector<Ranked> best;  // best first
    // Of a row's function: the targets of its callees, and of the functions
    // just before and after it.
    std::vector<std::size_t> callees;
    std::vector<std::size_t> callers;
    std::vector<std::pair<std::ptrdiff_t, std::size_t>> neighbours;  // (place from it in the address order, target)
    double order = -1;  // its place among the reference's functions, from 0 to 1 (-1: not among them)
};

// The image's function a helper target is known to be, or none.
std::size_t known(const Target& t) {
    if (t.best.empty() || t.best.front().score < known_score) return none;
    if (t.best.size() > 1 && t.best.front().score - t.best[1].score < known_margin) return none;
    return t.best.front().function;
}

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

// Ranks every function of the image against every target, the functions
// shared out among threads.
void rank(std::vector<Target>& targets, std::size_t rows_targets, const MemorySource& memory, std::uint64_t base,
          const ImageFunctions& functions) {
    const ImageNames names = image_names(memory, base);
    const std::vector<FunctionExtent>& all = functions.extents;
    const unsigned threads = std::max(1u, std::min<unsigned>(search_threads(memory) * 2, std::thread::hardware_concurrency()));
    std::vector<std::vector<std::vector<Ranked>>> found(threads, std::vector<std::vector<Ranked>>(targets.size()));
    // Each n-gram of the targets, with the targets that have it and how often.
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> index;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (const auto& [gram, count] : targets[i].print.grams) index[gram].push_back({static_cast<std::uint32_t>(i), count});
    }
    auto work = [&](unsigned t) {
        std::vector<std::uint32_t> common(targets.size());
        for (std::size_t f = t; f < all.size(); f += threads) {
            const double size = static_cast<double>(all[f].end - all[f].begin);
            bool wanted = false;
            for (const Target& target : targets) {
                const double reference_size = static_cast<double>(target.function.end - target.function.begin);
                if (std::min(size, reference_size) >= min_size_ratio * std::max(size, reference_size)) wanted = true;
            }
            if (!wanted) continue;
            const Fingerprint print = take_fingerprint(memory, base, names, all[f]);
            // The n-grams each target shares with it, through the index.
            std::fill(common.begin(), common.end(), 0);
            for (const auto& [gram, count] : print.grams) {
                const auto it = index.find(gram);
                if (it == index.end()) continue;
                for (const auto& [target, target_count] : it->second) common[target] += std::min(count, target_count);
            }
            for (std::size_t i = 0; i < targets.size(); ++i) {
                std::vector<Ranked>& best = found[t][i];
                const std::size_t most = i < rows_targets ? kept_candidates : kept_helper_candidates;
                const Similarity s = compare(targets[i].print, print, common[i]);
                // best is a heap with the worst kept first.
                if (best.size() == most) {
                    if (!ranks_before({s.score, f, s, {}, {}, {}}, best.front())) continue;
                    std::pop_heap(best.begin(), best.end(), ranks_before);
                    best.back() = {s.score, f, s, {}, {}, {}};
                } else {
                    best.push_back({s.score, f, s, {}, {}, {}});
                }
                std::push_heap(best.begin(), best.end(), ranks_before);
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& thread : pool) thread.join();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::vector<Ranked>& best = targets[i].best;
        for (auto& per_thread : found) std::move(per_thread[i].begin(), per_thread[i].end(), std::back_inserter(best));
        std::sort(best.begin(), best.end(), ranks_before);
        best.resize(std::min(best.size(), i < rows_targets ? kept_candidates : kept_helper_candidates));
    }
}

// The image's functions fingerprinted as asked, each once.
struct PrintCache {
    const MemorySource& memory;
    std::uint64_t base;
    const ImageNames& names;
    const ImageFunctions& functions;
    std::map<std::size_t, Fingerprint> prints;

    // Fingerprints the functions asked for ahead, shared out among threads.
    void take_ahead(std::vector<std::size_t> wanted) {
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        std::vector<Fingerprint> taken(wanted.size());
        const unsigned threads = std::max(1u, std::min<unsigned>(search_threads(memory) * 2, std::thread::hardware_concurrency()));
        auto work = [&](unsigned t) {
            for (std::size_t w = t; w < wanted.size(); w += threads) {
                taken[w] = take_fingerprint(memory, base, names, functions.extents[wanted[w]]);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& thread : pool) thread.join();
        for (std::size_t w = 0; w < wanted.size(); ++w) prints.emplace(wanted[w], std::move(taken[w]));
    }

    const Fingerprint& of(std::size_t f) {
        auto it = prints.find(f);
        if (it == prints.end()) it = prints.emplace(f, take_fingerprint(memory, base, names, functions.extents[f])).first;
        return it->second;
    }
};

// Weighs in what the call graph and the address order tell of a row's
// candidate: how many of the known callees of the reference function it
// calls, and whether the known functions beside the reference function lie
// beside it (nothing of these when none of them is known); and its place.
void weigh_graph(const std::vector<Target>& targets, const Target& row, const ImageFunctions& functions, Ranked& r,
                 PrintCache& cache) {
    std::size_t callees_known = 0;
    std::size_t callees_called = 0;
    for (std::size_t c : row.callees) {
        const std::size_t k = known(targets[c]);
        if (k == none) continue;
        ++callees_known;
        if (std::binary_search(r.callees.begin(), r.callees.end(), functions.extents[k].begin)) ++callees_called;
    }
    for (std::size_t c : row.callers) {
        const std::size_t k = known(targets[c]);
        if (k == none) continue;
        ++callees_known;
        const std::vector<std::uint64_t>& calls = targets[c].best.front().callees;
        if (std::binary_search(calls.begin(), calls.end(), functions.extents[r.function].begin)) ++callees_called;
    }
    std::size_t beside_known = 0;
    double beside = 0;
    for (const auto& [place, n] : row.neighbours) {
        const std::size_t k = known(targets[n]);
        if (k == none) continue;
        ++beside_known;
        const std::ptrdiff_t apart = static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(r.function);
        if (apart == place) beside += 1;
        else if ((apart < 0) == (place < 0) && std::abs(apart) <= 2 * std::abs(place) + 2) beside += near_beside;
    }
    // How alike the functions around it are to those around the reference
    // function, place by place: the address order of a source file survives
    // most updates.
    double alike = 0;
    std::size_t alike_places = 0;
    for (const auto& [place, n] : row.neighbours) {
        const std::ptrdiff_t there = static_cast<std::ptrdiff_t>(r.function) + place;
        if (there < 0 || there >= static_cast<std::ptrdiff_t>(functions.extents.size())) continue;
        alike += compare(targets[n].print, cache.of(static_cast<std::size_t>(there))).score;
        ++alike_places;
    }
    double sum = 0;
    double parts = 0;
    if (alike_places != 0) {
        sum += weight_alike * alike / static_cast<double>(alike_places);
        parts += weight_alike;
        char text[64];
        std::snprintf(text, sizeof text, ", neighbours alike %.2f", alike / static_cast<double>(alike_places));
        r.graph += text;
        r.graph_features.push_back({"neighbours_alike", alike / static_cast<double>(alike_places),
                                    {{"places", static_cast<double>(alike_places)}}});
    }
    if (callees_known != 0) {
        sum += static_cast<double>(callees_called) / static_cast<double>(callees_known);
        parts += 1;
        r.graph += ", known callers and callees " + std::to_string(callees_called) + "/" + std::to_string(callees_known);
        r.graph_features.push_back({"known_callers_and_callees",
                                    static_cast<double>(callees_called) / static_cast<double>(callees_known),
                                    {{"called", static_cast<double>(callees_called)},
                                     {"known", static_cast<double>(callees_known)}}});
    }
    if (beside_known != 0) {
        sum += beside / static_cast<double>(beside_known);
        parts += 1;
        char text[64];
        std::snprintf(text, sizeof text, ", known neighbours beside it %g/%zu", beside, beside_known);
        r.graph += text;
        r.graph_features.push_back({"known_neighbours_beside", beside / static_cast<double>(beside_known),
                                    {{"beside", beside}, {"known", static_cast<double>(beside_known)}}});
    }
    if (parts != 0) r.score = (1 - weight_graph) * r.score + weight_graph * sum / parts;
    // And how near its place in the image is to the reference function's in
    // the reference: the linker keeps the order of the object files, and a
    // function seldom moves far from its place relative to the rest.
    if (row.order >= 0 && !functions.extents.empty()) {
        const double order = static_cast<double>(r.function) / static_cast<double>(functions.extents.size());
        r.score = (1 - weight_order) * r.score + weight_order * (1 - std::abs(order - row.order));
        char text[64];
        std::snprintf(text, sizeof text, ", place in the image %.2f (reference %.2f)", order, row.order);
        r.graph += text;
        r.graph_features.push_back({"place_in_image", 1 - std::abs(order - row.order),
                                    {{"place", order}, {"reference_place", row.order}}});
    }
}

// Adds to each row target the functions of the reference that call it, as
// helpers: the reference's functions decoded, shared out among threads.
template <typename Helper>
void find_callers(std::vector<Target>& targets, std::size_t rows_targets, const MemorySource& memory, std::uint64_t base,
                  const ImageFunctions& functions, Helper& helper) {
    std::map<std::uint64_t, std::size_t> row_at;
    for (std::size_t i = 0; i < rows_targets; ++i) row_at.emplace(targets[i].function.begin, i);
    if (row_at.empty()) return;
    const std::vector<FunctionExtent>& all = functions.extents;
    const unsigned threads = std::max(1u, std::min<unsigned>(search_threads(memory) * 2, std::thread::hardware_concurrency()));
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found(threads);  // (row target, caller function)
    std::vector<std::uint64_t> wanted;
    for (const auto& [begin, row] : row_at) wanted.push_back(begin);
    // A quick look at the bytes for a call or jump whose operand leads to a
    // row's function; only a function that has one is decoded.
    auto work = [&](unsigned t) {
        std::vector<std::uint8_t> scratch;
        for (std::size_t f = t; f < all.size(); f += threads) {
            const std::span<const std::uint8_t> bytes =
                bytes_at(memory, base + all[f].begin, static_cast<std::size_t>(all[f].end - all[f].begin), scratch);
            bool maybe = false;
            for (std::size_t i = 0; i + 5 <= bytes.size() && !maybe; ++i) {
                if (bytes[i] != 0xE8 && bytes[i] != 0xE9) continue;
                std::int32_t rel = 0;
                std::memcpy(&rel, bytes.data() + i + 1, sizeof rel);
                const std::uint64_t target = all[f].begin + i + 5 + static_cast<std::uint64_t>(static_cast<std::int64_t>(rel));
                maybe = target >= wanted.front() && target <= wanted.back() &&
                        std::binary_search(wanted.begin(), wanted.end(), target);
            }
            if (!maybe) continue;
            for (std::uint64_t callee : direct_callees(memory, base, all[f])) {
                const auto it = row_at.find(callee);
                if (it != row_at.end() && all[f].begin != callee) found[t].push_back({it->second, f});
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& thread : pool) thread.join();
    std::vector<std::pair<std::size_t, std::size_t>> all_found;
    for (const auto& per_thread : found) all_found.insert(all_found.end(), per_thread.begin(), per_thread.end());
    std::sort(all_found.begin(), all_found.end());
    for (const auto& [row, caller] : all_found) {
        if (targets[row].callers.size() == max_callers) continue;
        const std::size_t h = helper(all[caller]);
        targets[row].callers.push_back(h);
    }
}

// Of a row found once at the function likest its reference function: why
// its match may be a helper that the reference function's body moved into
// in this build, when the next likest, other, also like it, holds the
// match's code (inlined) or calls it; empty when it does neither.
std::string moved_body(const Ranked& other, const Fingerprint& here_print, std::uint64_t here,
                       const ImageFunctions& functions, PrintCache& cache) {
    if (other.score < suspicious_score || here_print.instructions < min_moved_instructions) return {};
    const Fingerprint& other_print = cache.of(other.function);
    const bool calls = std::binary_search(other_print.callees.begin(), other_print.callees.end(), here);
    // The n-grams the two share, from their likeness (shared over all of both).
    const double j = compare(here_print, other_print).instructions;
    const double shared = j * static_cast<double>(here_print.gram_count + other_print.gram_count) / (1 + j);
    const bool holds = other_print.instructions > here_print.instructions &&
                       shared >= min_held_share * static_cast<double>(here_print.gram_count);
    if (!calls && !holds) return {};
    return std::string("the function at offset ") + hex(functions.extents[other.function].begin) + " is also like the reference's (" +
           score_text(other.score) + ") and " + (calls ? "calls this one" : "holds this one's code") +
           ": this may be a helper that the reference function's body moved into";
}

// A candidate like the row's function in the reference, its bytes set
// against that function's instruction by instruction, and the request for
// its proposal: from its start, the bytes the two builds share, never past
// its end.
Candidate reference_candidate(const MemorySource& memory, std::uint64_t base, const ImageFunctions& functions,
                              const Reference& reference, const Target& target, const Pattern& pattern,
                              const Ranked& ranked, ProposalRequest& request) {
    Candidate c;
    c.basis = "reference";
    const FunctionExtent& function = functions.extents[ranked.function];
    c.offset = function.begin;
    c.function_start = is_function_start(functions, c.offset);
    c.score = ranked.score;
    c.evidence = evidence_text(ranked.similarity) + ranked.graph;
    c.features = evidence_features(ranked.similarity);
    c.features.insert(c.features.end(), ranked.graph_features.begin(), ranked.graph_features.end());
    ReferenceComparison compared = compare_with_reference(*reference.memory, reference.base, target.function, target.depth,
                                                          pattern, memory, base, function);
    c.found = std::move(compared.found);
    c.changed = std::move(compared.changed);
    c.inserted = std::move(compared.inserted);
    c.removed = std::move(compared.removed);
    c.differences = compared.differences;
    c.shared_bytes = compared.shared;
    request = {base + c.offset, pattern.size(), std::move(compared.loose),
               static_cast<std::size_t>(function.end - function.begin), compared.shared, true, {}};
    return c;
}

}  // namespace

CheckOutcome reference_outcome(const RunTable& table, const Reference& reference) {
    return detect(*reference.memory, reference.base, table.rows);
}

void match_with_reference(CheckOutcome& outcome, const CheckOutcome& old, const MemorySource& memory,
                          std::uint64_t base, const ImageFunctions& functions, const Reference& reference) {
    const ImageFunctions old_functions = image_functions(*reference.memory, reference.base);
    const ImageNames old_names = image_names(*reference.memory, reference.base);

    // Each name's function in the reference: that of its first row found once there.
    std::map<std::string, std::size_t> target_of;
    std::vector<Target> targets;
    std::map<std::string, std::size_t> old_matches;  // of names found nowhere once: the first row's count
    std::set<std::string> hooked_in_reference;       // found once there, behind a hook's jump
    for (const CheckRow& row : old.rows) {
        const std::string name = row.signature->name;
        if (!row.searched || target_of.count(name) != 0) continue;
        if (row.matches != 1) {
            old_matches.emplace(name, row.matches);
            continue;
        }
        // Its fingerprint would be the jump's alone.
        if (row.hooked) {
            hooked_in_reference.insert(name);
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
    // The helpers: each row function's callees and neighbours, ranked in the
    // same pass, each once.
    const std::size_t rows_targets = targets.size();
    std::map<std::uint64_t, std::size_t> helper_at;
    auto helper = [&](const FunctionExtent& extent) {
        const auto [it, added] = helper_at.emplace(extent.begin, targets.size());
        if (added) {
            Target t;
            t.function = extent;
            t.print = take_fingerprint(*reference.memory, reference.base, old_names, extent);
            targets.push_back(std::move(t));
        }
        return it->second;
    };
    for (std::size_t i = 0; i < rows_targets; ++i) {
        const FunctionExtent extent = targets[i].function;
        const std::vector<std::uint64_t> callees = targets[i].print.callees;
        std::vector<std::size_t> callee_targets;
        for (std::uint64_t callee : callees) {
            if (callee_targets.size() == max_callees) break;
            const FunctionExtent* f = function_holding(old_functions, callee);
            if (f == nullptr || f->begin != callee || f->begin == extent.begin) continue;
            callee_targets.push_back(helper(*f));
        }
        std::vector<std::pair<std::ptrdiff_t, std::size_t>> neighbours;
        const std::vector<FunctionExtent>& e = old_functions.extents;
        const auto at = std::lower_bound(e.begin(), e.end(), extent.begin,
                                         [](const FunctionExtent& f, std::uint64_t o) { return f.begin < o; });
        if (at != e.end() && at->begin == extent.begin) {
            const std::ptrdiff_t index = at - e.begin();
            targets[i].order = static_cast<double>(index) / static_cast<double>(e.size());
            for (std::ptrdiff_t place = -neighbour_reach; place <= neighbour_reach; ++place) {
                const std::ptrdiff_t n = index + place;
                if (place == 0 || n < 0 || n >= static_cast<std::ptrdiff_t>(e.size())) continue;
                neighbours.push_back({place, helper(e[static_cast<std::size_t>(n)])});
            }
        }
        targets[i].callees = std::move(callee_targets);
        targets[i].neighbours = std::move(neighbours);
    }
    find_callers(targets, rows_targets, *reference.memory, reference.base, old_functions, helper);
    if (!targets.empty()) rank(targets, rows_targets, memory, base, functions);
    const ImageNames new_names = image_names(memory, base);
    PrintCache cache{memory, base, new_names, functions, {}};
    // The functions around every row's candidates, which the weighing compares.
    std::vector<std::size_t> around;
    for (std::size_t i = rows_targets; i < targets.size(); ++i) {
        for (const Ranked& r : targets[i].best) around.push_back(r.function);
    }
    for (std::size_t i = 0; i < rows_targets; ++i) {
        for (const Ranked& r : targets[i].best) {
            around.push_back(r.function);
            for (const auto& [place, n] : targets[i].neighbours) {
                const std::ptrdiff_t there = static_cast<std::ptrdiff_t>(r.function) + place;
                if (there >= 0 && there < static_cast<std::ptrdiff_t>(functions.extents.size())) {
                    around.push_back(static_cast<std::size_t>(there));
                }
            }
        }
    }
    cache.take_ahead(std::move(around));
    for (Target& target : targets) {
        for (Ranked& r : target.best) r.callees = cache.of(r.function).callees;
    }
    for (std::size_t i = 0; i < rows_targets; ++i) {
        for (Ranked& r : targets[i].best) weigh_graph(targets, targets[i], functions, r, cache);
        std::sort(targets[i].best.begin(), targets[i].best.end(), ranks_before);
    }

    const ImageNames names = image_names(memory, base);
    std::vector<ProposalRequest> requests;
    std::vector<std::pair<std::size_t, std::size_t>> request_of;  // (row, candidate)
    std::vector<const Target*> target_of_request;
    // A row's candidates by likeness, in place of those by bytes.
    auto list_candidates = [&](std::size_t r, const Target& target) {
        CheckRow& row = outcome.rows[r];
        const Pattern pattern = parse_pattern(row.signature->text);
        RowCandidates near;
        near.match_offsets = row.near.match_offsets;
        for (std::size_t c = 0; c < target.best.size() && c < reference_candidates; ++c) {
            ProposalRequest request;
            near.candidates.push_back(
                reference_candidate(memory, base, functions, reference, target, pattern, target.best[c], request));
            requests.push_back(std::move(request));
            request_of.push_back({r, c});
            target_of_request.push_back(&target);
        }
        if (!near.candidates.empty()) {
            const double next = target.best.size() > 1 ? target.best[1].score : 0.0;
            near.candidates.front().margin = near.candidates.front().score - next;
            near.tied = static_cast<std::size_t>(std::count_if(target.best.begin(), target.best.end(), [&](const Ranked& k) {
                return k.score == target.best.front().score;
            }));
        }
        row.near = std::move(near);
    };
    // Rows found once at a function whose body may have moved into a
    // helper, judged after the rest against the reference.
    struct MovedDoubt {
        std::size_t row = 0;
        std::size_t target = 0;
        std::size_t other = 0;  // the image's function that holds or calls the match's
        std::string why;        // what else is suspicious of the match
        std::string moved;      // what the move would be
    };
    std::vector<MovedDoubt> doubts;
    for (std::size_t r = 0; r < outcome.rows.size(); ++r) {
        CheckRow& row = outcome.rows[r];
        if (!row.searched) continue;
        const std::string name = row.signature->name;
        const auto found = target_of.find(name);
        if (hooked_in_reference.count(name) != 0) {
            row.near.reference_note = row.matches == 1 ? hooked_reference_found_note : hooked_reference_note;
            continue;
        }
        if (row.matches != 1) {
            if (found == target_of.end()) {
                const auto count = old_matches.find(name);
                row.near.reference_note = "the reference does not match it once either (" +
                                          std::to_string(count != old_matches.end() ? count->second : 0) +
                                          " matches there): its candidates are by bytes alone";
                continue;
            }
            list_candidates(r, targets[found->second]);
            continue;
        }
        if (found == target_of.end()) continue;
        if (row.hooked && !row.hook_undone) {
            row.near.reference_note = hooked_here_note;
            continue;
        }
        // Found once: is it where the reference's match is?
        const Target& target = targets[found->second];
        const FunctionExtent* holding = function_holding(functions, row.offset);
        // In a later part of a function: that function is the one to judge.
        const FunctionPart* part = holding == nullptr ? part_holding(functions, row.offset) : nullptr;
        if (part != nullptr && part->function != no_function) holding = &functions.extents[part->function];
        const FunctionExtent here = holding != nullptr ? *holding : decoded_extent(memory, base, row.offset);
        const std::uint64_t depth = row.offset - here.begin;
        std::string why;
        if (part != nullptr) {
            why = "in a later part of the function at offset " + hex(here.begin) + " (code split off it), where the reference's match is " +
                  std::to_string(target.depth) + " bytes into its function";
        } else if (depth != target.depth) {
            why = std::to_string(depth) + " bytes into the function at offset " + hex(here.begin) +
                  ", where the reference's match is " + std::to_string(target.depth) + " bytes into its function";
        }
        // Its likeness as the candidates have theirs: with the call graph
        // and the neighbours weighed in where it is one of the image's functions.
        double like = -1;
        for (const Ranked& ranked : target.best) {
            if (functions.extents[ranked.function].begin == here.begin) like = ranked.score;
        }
        if (like < 0) {
            const Fingerprint print = take_fingerprint(memory, base, names, here);
            const Similarity s = compare(target.print, print);
            like = s.score;
            if (holding != nullptr && !functions.extents.empty() && holding >= functions.extents.data() &&
                holding < functions.extents.data() + functions.extents.size()) {
                Ranked ranked{s.score, static_cast<std::size_t>(holding - functions.extents.data()), s, print.callees, {}, {}};
                weigh_graph(targets, target, functions, ranked, cache);
                like = ranked.score;
            }
        }
        if (!target.best.empty()) {
            const Ranked& best = target.best.front();
            const FunctionExtent& best_function = functions.extents[best.function];
            std::string unlike;
            if (best_function.begin != here.begin && best.score - like >= suspicious_margin) {
                unlike = "its function is less like the reference's (" + score_text(like) +
                         ") than the function at offset " + hex(best_function.begin) + " (" + score_text(best.score) + ")";
            } else if (like < suspicious_score) {
                unlike = "its function is unlike the reference's (" + score_text(like) + ")";
            } else if (best_function.begin == here.begin && target.best.size() > 1) {
                const std::string moved = moved_body(target.best[1], cache.of(best.function), here.begin, functions, cache);
                if (!moved.empty()) {
                    doubts.push_back({r, found->second, target.best[1].function, why, moved});
                    continue;
                }
            }
            if (!unlike.empty()) why += (why.empty() ? "" : "; ") + unlike;
        }
        if (!why.empty()) row.suspicious += (row.suspicious.empty() ? "" : "; ") + why;
        // A match in doubt: where the reference's function is now.
        if (!row.suspicious.empty()) list_candidates(r, target);
    }
    // A body moved only where the function that holds or calls the match's
    // is the reference function's own new build: likest, of all the
    // reference's functions, to that one, and clearly (a new sibling in a
    // family of look-alike functions is about as like each of them). One
    // that held or called it before as well (a caller that inlines it, in
    // both builds) is likest to its own old build.
    if (!doubts.empty()) {
        std::vector<Target> others;
        for (const MovedDoubt& d : doubts) {
            Target t;
            t.function = functions.extents[d.other];
            t.print = cache.of(d.other);
            others.push_back(std::move(t));
        }
        rank(others, 0, *reference.memory, reference.base, old_functions);
        for (std::size_t k = 0; k < doubts.size(); ++k) {
            const MovedDoubt& d = doubts[k];
            CheckRow& row = outcome.rows[d.row];
            std::string why = d.why;
            const std::vector<Ranked>& likest = others[k].best;
            const bool moved = !likest.empty() &&
                               old_functions.extents[likest.front().function].begin == targets[d.target].function.begin &&
                               (likest.size() < 2 || likest[0].score - likest[1].score >= suspicious_margin);
            if (moved) {
                why += (why.empty() ? "" : "; ") + d.moved;
            }
            if (!why.empty()) row.suspicious += (row.suspicious.empty() ? "" : "; ") + why;
            if (!row.suspicious.empty()) list_candidates(d.row, targets[d.target]);
        }
    }
    propose_signatures(requests, memory);
    for (std::size_t q = 0; q < requests.size(); ++q) {
        outcome.rows[request_of[q].first].near.candidates[request_of[q].second].signature = requests[q].proposed;
    }
    // What each signature finds in the reference, counted as the plugin counts.
    std::vector<Pattern> in_reference;
    std::vector<std::size_t> searched_for;  // the request of each
    for (std::size_t q = 0; q < requests.size(); ++q) {
        if (requests[q].proposed.empty()) continue;
        in_reference.push_back(parse_pattern(requests[q].proposed));
        searched_for.push_back(q);
    }
    const std::vector<std::vector<std::uint64_t>> there =
        in_reference.empty() ? std::vector<std::vector<std::uint64_t>>{}
                             : find_counted_places(in_reference, *reference.memory, 2, search_threads(*reference.memory));
    for (std::size_t k = 0; k < searched_for.size(); ++k) {
        const std::size_t q = searched_for[k];
        Candidate& c = outcome.rows[request_of[q].first].near.candidates[request_of[q].second];
        c.reference_searched = true;
        c.reference_matches = there[k].size();
        c.finds_reference_function =
            there[k].size() == 1 && there[k].front() == reference.base + target_of_request[q]->function.begin;
    }
    for (std::size_t r = 0; r < outcome.rows.size(); ++r) {
        CheckRow& row = outcome.rows[r];
        if (!row.searched || row.near.candidates.empty()) continue;
        Candidate& best = row.near.candidates.front();
        if (best.basis != "reference") continue;
        if (row.matches == 1 && best.offset == row.offset) best.no_proposal_reason = "the row is found there already";
        else if (best.score < min_reference_score) best.no_proposal_reason = "its likeness to the reference function is too low";
        else if (best.margin < min_reference_margin) best.no_proposal_reason = "no clear margin over the next candidate";
        else if (best.signature.empty()) best.no_proposal_reason = "no signature from its bytes is found there alone";
        else best.proposed = best.signature;
        for (std::size_t c = 1; c < row.near.candidates.size(); ++c) {
            row.near.candidates[c].no_proposal_reason = "not the best candidate";
        }
    }
}
