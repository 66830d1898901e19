#pragma once
// A candidate function of the image checked set against the row's function
// in the reference, instruction by instruction: what its bytes show of the
// reference's signature, and which of its bytes a proposal keeps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/function_extent.h"
#include "scan/memory_source.h"
#include "scan/pattern.h"

struct ReferenceComparison {
    // The candidate's bytes from its start as far as the reference's
    // signature reaches in its function, marked as a byte-near candidate's
    // are: changed, inserted, and the positions before which a byte of the
    // reference is missing.
    std::vector<std::uint8_t> found;
    std::vector<bool> changed;
    std::vector<bool> inserted;
    std::vector<std::size_t> removed;
    std::size_t differences = 0;
    // For a proposal at the candidate's start, per byte of its function (as
    // far as it was compared, never past its end): a wildcard. Bytes of
    // instructions alike in both builds are kept where they are equal;
    // bytes inserted, removed or resized keep the new build's.
    std::vector<bool> loose;
    // The bytes from the start that lie alike in both builds (loose ones
    // aside): a pattern no longer than this finds the reference's function too.
    std::size_t shared = 0;
};

// The bytes past the reference's signature that are compared, for the
// proposal's longer tries.
inline constexpr std::size_t compared_past_signature = 192;

// Compares the function at offset candidate of the image at base with the
// reference's function old (at old_base in old_memory), whose signature
// pattern matches depth bytes into it.
ReferenceComparison compare_with_reference(const MemorySource& old_memory, std::uint64_t old_base,
                                           const FunctionExtent& old, std::uint64_t depth, const Pattern& pattern,
                                           const MemorySource& memory, std::uint64_t base,
                                           const FunctionExtent& candidate);
