#include "image/function_extent.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

#include "hook/decoder.h"
#include "image/function_starts.h"
#include "image/memory_bytes.h"
#include "image/unwind_table.h"

namespace {

bool by_begin(const FunctionExtent& a, const FunctionExtent& b) { return a.begin < b.begin; }

bool ends_flow(decoder::Flow flow) {
    return flow == decoder::Flow::ret || flow == decoder::Flow::jump || flow == decoder::Flow::indirect_jump ||
           flow == decoder::Flow::stop;
}

// The part's function, by the begin of its first entry, among extents.
std::size_t function_at(const std::vector<FunctionExtent>& extents, std::uint64_t begin) {
    const auto it = std::lower_bound(extents.begin(), extents.end(), FunctionExtent{begin, begin}, by_begin);
    return it != extents.end() && it->begin == begin ? static_cast<std::size_t>(it - extents.begin()) : no_function;
}

// Of the listed functions and their parts: the ranges in ascending order.
std::vector<FunctionExtent> occupied(const ImageFunctions& functions) {
    std::vector<FunctionExtent> all = functions.extents;
    for (const FunctionPart& part : functions.parts) all.push_back(part.range);
    std::sort(all.begin(), all.end(), by_begin);
    return all;
}

// True when offset lies in one of ranges (ascending, not overlapping).
bool inside(const std::vector<FunctionExtent>& ranges, std::uint64_t offset) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                  [](std::uint64_t o, const FunctionExtent& f) { return o < f.begin; });
    return after != ranges.begin() && offset < (after - 1)->end;
}

// The leaf functions of an image with an exception directory: where the
// code shows them, in the gaps its entries leave.
std::vector<FunctionExtent> leaf_functions(const MemorySource& memory, std::uint64_t base, const ImageFunctions& listed,
                                           const std::vector<FunctionExtent>& sections) {
    const std::vector<FunctionExtent> ranges = occupied(listed);
    const CodeReferences refs = references_in_functions(memory, base, ranges, sections);
    std::vector<std::uint64_t> starts = named_starts(memory, base, sections);
    starts.insert(starts.end(), refs.call_targets.begin(), refs.call_targets.end());
    // A call into a listed function's code, past its start, is no start
    // (code decoded out of step, or data).
    std::erase_if(starts, [&](std::uint64_t s) { return inside(ranges, s); });
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<FunctionExtent> leaves;
    if (ranges.size() >= max_functions) return leaves;
    for (const FunctionExtent& section : sections) {
        std::uint64_t from = section.begin;
        auto at = std::lower_bound(ranges.begin(), ranges.end(), FunctionExtent{section.begin, section.begin}, by_begin);
        for (;; ++at) {
            const std::uint64_t to = at != ranges.end() && at->begin < section.end ? at->begin : section.end;
            if (to > from && ranges.size() + leaves.size() < max_functions) {
                functions_between(memory, base, from, to, true, starts, refs.data, leaves);
            }
            if (at == ranges.end() || at->begin >= section.end) break;
            from = std::max(from, at->end);
        }
    }
    return leaves;
}

// The functions of an image without an exception directory, from its code alone.
std::vector<FunctionExtent> decoded_functions(const MemorySource& memory, std::uint64_t base,
                                              const std::vector<FunctionExtent>& sections) {
    const CodeReferences refs = references_in_sections(memory, base, sections);
    std::vector<std::uint64_t> starts = named_starts(memory, base, sections);
    for (const FunctionExtent& section : sections) starts.push_back(section.begin);
    starts.insert(starts.end(), refs.call_targets.begin(), refs.call_targets.end());
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.size() > max_functions) starts.resize(max_functions);
    std::vector<FunctionExtent> extents(starts.size());
    std::atomic<std::size_t> next{0};
    auto extend = [&](unsigned) {
        constexpr std::size_t step = 4096;
        for (std::size_t first = next.fetch_add(step); first < starts.size(); first = next.fetch_add(step)) {
            for (std::size_t i = first; i < std::min(starts.size(), first + step); ++i) {
                extents[i] = decoded_extent(memory, base, starts[i], i + 1 < starts.size() ? starts[i + 1] : 0);
            }
        }
    };
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(extend, t);
    extend(0);
    for (std::thread& thread : pool) thread.join();
    // What lies between a function's end and the next start: functions that
    // nothing calls directly (through a pointer, or exported), after padding.
    std::vector<FunctionExtent> between;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const auto section = std::find_if(sections.begin(), sections.end(), [&](const FunctionExtent& c) {
            return extents[i].end >= c.begin && extents[i].end < c.end;
        });
        if (section == sections.end()) continue;
        const std::uint64_t to = i + 1 < starts.size() ? std::min(starts[i + 1], section->end) : section->end;
        if (extents[i].end < to && extents.size() + between.size() < max_functions) {
            functions_between(memory, base, extents[i].end, to, false, {}, refs.data, between);
        }
    }
    std::vector<FunctionExtent> all;
    for (const FunctionExtent& extent : extents) {
        if (extent.end > extent.begin) all.push_back(extent);
    }
    const std::size_t called = all.size();
    all.insert(all.end(), between.begin(), between.end());
    std::inplace_merge(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(called), all.end(), by_begin);
    return all;
}

}  // namespace

ImageFunctions listed_functions(const MemorySource& memory, std::uint64_t base) {
    UnwindTable table = read_unwind_table(memory, base);
    ImageFunctions functions;
    functions.from_exception_directory = !table.functions.empty() || !table.parts.empty();
    functions.extents = std::move(table.functions);
    functions.listed.assign(functions.extents.size(), true);
    functions.parts.reserve(table.parts.size());
    for (const UnwindPart& part : table.parts) {
        const std::size_t f = part.root != 0 ? function_at(functions.extents, part.root) : no_function;
        // A part that begins where its function ends continues it: MSVC
        // gives a function that saves registers after a first test (shrink
        // wrapping) an entry for each stretch of its prologue, chained to
        // the first. Its code is the function's own.
        if (f != no_function && part.range.begin == functions.extents[f].end &&
            part.range.end - functions.extents[f].begin <= max_function_bytes) {
            functions.extents[f].end = part.range.end;
            continue;
        }
        functions.parts.push_back({part.range, f});
    }
    return functions;
}

ImageFunctions image_functions(const MemorySource& memory, std::uint64_t base) {
    return image_functions(memory, base, listed_functions(memory, base));
}

ImageFunctions image_functions(const MemorySource& memory, std::uint64_t base, ImageFunctions functions) {
    const std::vector<FunctionExtent> sections = code_sections(memory, base);
    if (!functions.from_exception_directory) {
        functions.extents = decoded_functions(memory, base, sections);
        functions.listed.assign(functions.extents.size(), false);
        return functions;
    }
    const std::vector<FunctionExtent> leaves = leaf_functions(memory, base, functions, sections);
    // The parts' functions by their begins, found again after the merge.
    std::vector<std::uint64_t> roots;
    roots.reserve(functions.parts.size());
    for (const FunctionPart& part : functions.parts) {
        roots.push_back(part.function != no_function ? functions.extents[part.function].begin : 0);
    }
    std::vector<FunctionExtent> all;
    all.reserve(functions.extents.size() + leaves.size());
    std::merge(functions.extents.begin(), functions.extents.end(), leaves.begin(), leaves.end(), std::back_inserter(all), by_begin);
    std::vector<bool> listed;
    listed.reserve(all.size());
    std::size_t l = 0;
    for (const FunctionExtent& f : all) {
        const bool is_listed = l < functions.extents.size() && functions.extents[l].begin == f.begin;
        if (is_listed) ++l;
        listed.push_back(is_listed);
    }
    functions.extents = std::move(all);
    functions.listed = std::move(listed);
    for (std::size_t p = 0; p < functions.parts.size(); ++p) {
        functions.parts[p].function = roots[p] != 0 ? function_at(functions.extents, roots[p]) : no_function;
    }
    return functions;
}

bool is_function_start(const ImageFunctions& functions, std::uint64_t offset) {
    const FunctionExtent* f = function_holding(functions, offset);
    return f != nullptr && f->begin == offset;
}

const FunctionExtent* function_holding(const ImageFunctions& functions, std::uint64_t offset) {
    const std::vector<FunctionExtent>& e = functions.extents;
    auto after = std::upper_bound(e.begin(), e.end(), offset,
                                  [](std::uint64_t o, const FunctionExtent& f) { return o < f.begin; });
    if (after == e.begin()) return nullptr;
    const FunctionExtent& f = *(after - 1);
    return offset < f.end ? &f : nullptr;
}

const FunctionPart* part_holding(const ImageFunctions& functions, std::uint64_t offset) {
    const std::vector<FunctionPart>& p = functions.parts;
    auto after = std::upper_bound(p.begin(), p.end(), offset,
                                  [](std::uint64_t o, const FunctionPart& f) { return o < f.range.begin; });
    if (after == p.begin()) return nullptr;
    const FunctionPart& part = *(after - 1);
    return offset < part.range.end ? &part : nullptr;
}

FunctionExtent decoded_extent(const MemorySource& memory, std::uint64_t base, std::uint64_t offset, std::uint64_t limit) {
    std::vector<std::uint8_t> scratch;
    std::uint64_t at = offset;
    std::uint64_t furthest = offset;  // the furthest branch target seen
    const std::uint64_t end = limit > offset ? std::min(limit, offset + max_function_bytes) : offset + max_function_bytes;
    const std::span<const std::uint8_t> code = bytes_at(memory, base + offset, static_cast<std::size_t>(end - offset), scratch);
    while (at - offset < code.size()) {
        decoder::Instruction instruction;
        const std::size_t from = static_cast<std::size_t>(at - offset);
        if (decoder::decode(code.data() + from, code.size() - from, instruction) != decoder::Status::ok) break;
        at += instruction.length;
        // A conditional branch, or a short jump, stays in its function; a far
        // jump may be a tail call.
        const bool inside = instruction.flow == decoder::Flow::cond_jump ||
                            (instruction.flow == decoder::Flow::jump && instruction.rel_size == 1);
        if (inside && instruction.rel > 0) {
            const std::uint64_t target = at + static_cast<std::uint64_t>(instruction.rel);
            if (target - offset < max_function_bytes) furthest = std::max(furthest, target);
        }
        if (ends_flow(instruction.flow) && at > furthest) break;
    }
    return {offset, std::min<std::uint64_t>(at, offset + code.size())};
}
