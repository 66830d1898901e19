#pragma once
// The check against the last build in which the rows matched: each row's
// function there is fingerprinted and looked for among the functions of the
// image checked, and a row that matches once in a function unlike its
// reference function is called suspicious.
#include <cstdint>

#include "detect/detect.h"
#include "detect/run_table.h"
#include "image/function_extent.h"
#include "scan/memory_source.h"

// The reference build as laid out in memory at its base.
struct Reference {
    const MemorySource* memory = nullptr;
    std::uint64_t base = 0;
};

// A candidate's proposal is confident from this score on, with this margin
// over the next candidate. Chosen on version pairs of open-source libraries
// (one compiler, and across compilers and options): below these the share
// of wrong proposals grows towards one in a hundred.
inline constexpr double min_reference_score = 0.6;
inline constexpr double min_reference_margin = 0.2;
// A row found once is suspicious when another function is this much more
// like its reference function than the one it is found in.
inline constexpr double suspicious_margin = 0.05;
// ... or when its function's likeness is below this.
inline constexpr double suspicious_score = 0.35;

// For every searched row without a unique match whose name matches once in
// the reference: its candidates, by likeness to the reference function, in
// place of those by bytes (which stay, with a note, where the reference does
// not match it once either). For every row matching once: suspicious when
// its place lies at another depth into its function than in the reference,
// or in a function clearly less like the reference's than another. memory
// and functions are the image checked at base; old is the reference's own
// outcome (reference_outcome).
void match_with_reference(CheckOutcome& outcome, const CheckOutcome& old, const MemorySource& memory,
                          std::uint64_t base, const ImageFunctions& functions, const Reference& reference);

// The plugin's detection over the reference, with the rows of table.
CheckOutcome reference_outcome(const RunTable& table, const Reference& reference);
