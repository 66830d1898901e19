#pragma once
// Fills in what the check tells of the rows the plugin would not find.
#include <cstdint>

#include "detect/detect.h"
#include "detect/run_table.h"
#include "drift/reference_match.h"
#include "scan/memory_source.h"

// For each searched row of outcome with no match: the nearest places to its
// pattern that keep at least three quarters of its fixed bytes (function
// starts first); for each with two or more: its matches. Each with a
// signature that finds it alone, the first proposed only when its margin
// over the next is clear. With a reference, the rows it matches once have
// candidates by likeness to their function there instead. Rows found once
// where the image lists its functions but not at a function start (or, with
// a reference, not where it matched there) are marked suspicious. Then the
// method the plugin would choose with the confident proposals. Rows of one
// text are searched once. memory is the image at base, as detect searched it.
void find_candidates(CheckOutcome& outcome, const RunTable& table, const MemorySource& memory, std::uint64_t base,
                     const Reference* reference = nullptr);
