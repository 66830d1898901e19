#pragma once
// What the check tells of a row the plugin would not find: the nearest
// places to its pattern, or, for a row found more than once, its matches,
// each with a signature that would find that place alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scan/signatures.h"

// One feature of a candidate's likeness to the reference's function: its
// name, its score from 0 to 1, and the counts it rests on, each named.
struct EvidenceFeature {
    std::string name;
    double score = 0;
    std::vector<std::pair<std::string, double>> counts;
};

struct Candidate {
    std::uint64_t offset = 0;        // from the image base
    std::size_t differences = 0;
    bool function_start = false;     // an entry of the exception directory begins here
    std::vector<std::uint8_t> found; // the bytes there, as far as the pattern reaches
    std::vector<bool> changed;       // per found byte: differs from the pattern (changed or inserted)
    std::vector<bool> inserted;      // per found byte: not in the pattern at all
    std::vector<std::size_t> removed;  // found positions before which a pattern byte is missing
    std::string signature;           // a signature matching here alone; empty when none is
    // How the candidate was found: "bytes", near the row's pattern, or
    // "reference", like the reference build's function of the row.
    std::string basis = "bytes";
    double score = 0;                // from 0 to 1, higher is nearer
    double margin = 0;               // its score less the next candidate's (the first candidate's only)
    std::string evidence;            // what the score rests on
    std::vector<EvidenceFeature> features;  // the same, feature by feature
    // Of a candidate by likeness: the bytes from its start that lie alike in
    // the reference's function, and what its signature finds in the
    // reference (at most two matches counted; whether its one match there
    // is the row's function).
    std::size_t shared_bytes = 0;
    bool reference_searched = false;
    std::size_t reference_matches = 0;
    bool finds_reference_function = false;
    // The signature proposed for the row: this place's, given only for the
    // first candidate and only when its margin is clear; otherwise empty,
    // with the reason.
    std::string proposed;
    std::string no_proposal_reason;
};

struct RowCandidates {
    std::vector<Candidate> candidates;  // best first
    std::size_t tied = 0;               // candidates with the fewest differences, listed or not
    std::vector<std::uint64_t> match_offsets;  // of a row with two or more matches: the first ones
    bool cut_short = false;             // a piece of the pattern occurred too often to follow every time
    std::string reference_note;         // with a reference: why its candidates are by bytes alone
};

// The method the plugin would choose if each row without a unique match took
// its best candidate's proposal, where that is confident.
struct ProposalOutcome {
    bool tried = false;             // some searched row had no unique match
    LoadMethod method = LoadMethod::None;
    std::vector<std::string> taken; // the rows that took a proposal
    std::vector<std::string> left;  // the others, each "name (why)"
};

// At most this many candidates are listed, more only when they tie with the last.
inline constexpr std::size_t listed_candidates = 3;
// However many tie, at most this many are listed.
inline constexpr std::size_t listed_ties = 16;
// Of a row with two or more matches, the matches listed and given proposals.
inline constexpr std::size_t listed_matches = 16;
