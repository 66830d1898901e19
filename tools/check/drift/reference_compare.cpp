#include "drift/reference_compare.h"

#include <algorithm>

#include "drift/code_alignment.h"
#include "image/memory_bytes.h"

ReferenceComparison compare_with_reference(const MemorySource& old_memory, std::uint64_t old_base,
                                           const FunctionExtent& old, std::uint64_t depth, const Pattern& pattern,
                                           const MemorySource& memory, std::uint64_t base,
                                           const FunctionExtent& candidate) {
    ReferenceComparison out;
    const std::size_t reach = static_cast<std::size_t>(depth) + pattern.size();
    const std::size_t window = reach + compared_past_signature;
    std::vector<std::uint8_t> old_scratch, new_scratch;
    const std::span<const std::uint8_t> old_code = bytes_at(
        old_memory, old_base + old.begin,
        static_cast<std::size_t>(std::min<std::uint64_t>(window, old.end > old.begin ? old.end - old.begin : 0)), old_scratch);
    const std::span<const std::uint8_t> new_code =
        bytes_at(memory, base + candidate.begin,
                 static_cast<std::size_t>(std::min<std::uint64_t>(window, candidate.end > candidate.begin
                                                                               ? candidate.end - candidate.begin
                                                                               : 0)),
                 new_scratch);
    const CodeAlignment alignment = align_code(old_code, new_code);
    out.shared = alignment.shared;
    out.loose.assign(new_code.size(), false);

    // A byte of the reference's function differs from the candidate's unless
    // the signature leaves it open.
    auto open_in_signature = [&](std::size_t old_at) {
        return old_at >= depth && old_at - depth < pattern.size() && pattern[old_at - depth] == wildcard_byte;
    };
    auto take = [&](std::size_t new_at, bool changed, bool inserted) {
        out.found.push_back(new_code[new_at]);
        out.changed.push_back(changed || inserted);
        out.inserted.push_back(inserted);
        out.differences += changed || inserted ? 1 : 0;
    };
    for (const CodeStep& step : alignment.steps) {
        const bool shown = step.old_begin < reach;
        if (step.kind == StepKind::inserted) {
            // Only the new build has it: its bytes as they are.
            if (!shown) continue;
            for (std::size_t k = 0; k < step.new_length; ++k) take(step.new_begin + k, false, true);
            continue;
        }
        // An instruction of each (or the bytes past them), compared from its
        // first byte: where the reference's code ends first, shown only as
        // far as its signature would reach.
        const std::size_t both = std::min(step.old_length, step.new_length);
        const std::size_t new_shown = step.kind == StepKind::rest && step.old_begin + step.old_length < reach
                                          ? std::min(step.new_length, reach - step.old_begin)
                                          : step.new_length;
        for (std::size_t k = 0; k < step.new_length; ++k) {
            const std::size_t old_at = step.old_begin + k;
            const bool beyond = k >= both;
            const bool differs = !beyond && old_code[old_at] != new_code[step.new_begin + k];
            // What a resized instruction has past the other's length is what changed.
            out.loose[step.new_begin + k] = differs || (!beyond && open_in_signature(old_at)) ||
                                            (beyond && step.kind == StepKind::changed);
            if (shown && k < new_shown && (beyond || old_at < reach)) {
                take(step.new_begin + k, differs && !open_in_signature(old_at), beyond);
            }
        }
        for (std::size_t k = both; k < step.old_length && step.old_begin + k < reach; ++k) {
            out.removed.push_back(out.found.size());
            ++out.differences;
        }
    }
    return out;
}
