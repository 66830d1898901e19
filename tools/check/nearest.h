#pragma once
// Fills in what the check tells of the rows the plugin would not find.
#include <cstdint>

#include "detect.h"
#include "run_table.h"
#include "scan/memory_source.h"

// For each searched row of outcome with no match: the nearest places to its
// pattern that keep at least three quarters of its fixed bytes; for each
// with two or more: its matches. Each with a proposed signature. Then the
// method the plugin would choose with the best candidates' proposals.
// Rows of one text are searched once. memory is the image at base, as
// detect searched it.
void find_candidates(CheckOutcome& outcome, const RunTable& table, const MemorySource& memory, std::uint64_t base);
