#pragma once
// Signatures proposed for places in memory: the bytes there, loose where
// they changed or will move, as long as it takes for them to match there
// and nowhere else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/memory_source.h"

struct ProposalRequest {
    std::uint64_t address = 0;  // where the proposal must match
    std::size_t length = 0;     // the bytes it covers at least
    std::vector<bool> loose;    // per byte from the address: a wildcard in the proposal
    // The most bytes it may cover (the end of the function there); 0: no bound.
    std::size_t limit = 0;
    // A length also tried, before the longer ones: the bytes an earlier
    // build of the function shares (0: none).
    std::size_t shared = 0;
    // Where no pattern with the loose bytes open is found there alone, the
    // same lengths with only the moving fields open are tried next.
    bool loose_if_unique = false;
    std::string proposed;       // filled in: the signature text, empty when none is unique
};

// Proposes a signature for each request: the bytes from its address, with
// the loose bytes and the relocation fields of the code there (its
// image-relative displacements too) as wildcards,
// at the shortest of a few lengths from its own on (and its shared length,
// where that is long enough to stand alone) that the plugin's scan finds
// exactly once in memory, at the address. One pass over memory, and a
// second for the requests whose loose bytes may be kept where none was.
void propose_signatures(std::vector<ProposalRequest>& requests, const MemorySource& memory);
