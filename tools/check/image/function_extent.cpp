#include "image/function_extent.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <thread>

#include "hook/decoder.h"
#include "image/image_directory.h"

namespace {

// One RUNTIME_FUNCTION: begin, end and unwind information, each an RVA.
constexpr std::size_t entry_size = 12;
// A section header, and where its fields lie in it.
constexpr std::size_t section_header_size = 40;
constexpr std::uint32_t scn_cnt_code = 0x00000020;
constexpr std::uint32_t scn_mem_execute = 0x20000000;
// The longest x64 instruction.
constexpr std::size_t max_instruction = 15;

// The executable sections, as extents from the base.
std::vector<FunctionExtent> code_sections(const MemorySource& memory, std::uint64_t base) {
    std::vector<FunctionExtent> out;
    const std::uint64_t optional = pe32_plus_optional_header(memory, base);
    std::uint16_t count = 0;
    std::uint16_t optional_size = 0;
    if (optional == 0 || !read_value(memory, optional - 20 + 2, count) || !read_value(memory, optional - 20 + 16, optional_size)) {
        return out;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint64_t header = optional + optional_size + i * section_header_size;
        std::uint32_t size = 0;
        std::uint32_t rva = 0;
        std::uint32_t raw_size = 0;
        std::uint32_t characteristics = 0;
        if (!read_value(memory, header + 8, size) || !read_value(memory, header + 12, rva) || !read_value(memory, header + 16, raw_size) ||
            !read_value(memory, header + 36, characteristics)) {
            break;
        }
        if (size == 0) size = raw_size;
        if ((characteristics & (scn_cnt_code | scn_mem_execute)) != 0 && size != 0) out.push_back({rva, std::uint64_t{rva} + size});
    }
    return out;
}

// The code decoded for call targets, in shares of this size.
constexpr std::uint64_t sweep_share = 1u << 20;

// Runs work(t) on threads 0 to count - 1, the last on this one.
template <typename Work>
void run_threads(unsigned count, Work& work) {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& thread : pool) thread.join();
}

// The addresses the export directory gives that lie in code (offsets).
std::vector<std::uint64_t> exported_code(const MemorySource& memory, std::uint64_t base) {
    std::vector<std::uint64_t> out;
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t functions_at = 0;
    if (!image_data_directory(memory, base, export_directory, rva, size) || !read_value(memory, base + rva + 20, count) ||
        !read_value(memory, base + rva + 28, functions_at)) {
        return out;
    }
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> table =
        bytes_at(memory, base + functions_at, std::min<std::size_t>(count, 1u << 20) * 4, scratch);
    for (std::size_t i = 0; i + 4 <= table.size(); i += 4) {
        std::uint32_t function = 0;
        std::memcpy(&function, table.data() + i, 4);
        if (function != 0) out.push_back(function);
    }
    return out;
}

bool is_padding(const decoder::Instruction& i) {
    return i.map == 0 ? (i.opcode == 0x90 || i.opcode == 0xCC) : (i.map == 1 && i.opcode == 0x1F);
}

FunctionExtent decoded_extent_to(const MemorySource& memory, std::uint64_t base, std::uint64_t offset, std::uint64_t limit);

// The functions in [from, to) of code that lies between listed ones: each
// from where the padding after the one before ends.
void add_leaves(const MemorySource& memory, std::uint64_t base, std::uint64_t from, std::uint64_t to,
                std::vector<FunctionExtent>& leaves) {
    std::vector<std::uint8_t> scratch;
    std::uint64_t at = from;
    std::span<const std::uint8_t> code;  // from code_at on
    std::uint64_t code_at = from;
    while (at < to && leaves.size() < max_functions) {
        // The stretch may be a whole section: it is read in steps.
        if (at - code_at + max_instruction > code.size()) {
            code_at = at;
            code = bytes_at(memory, base + at, static_cast<std::size_t>(std::min<std::uint64_t>(to - at, 1u << 16)), scratch);
        }
        decoder::Instruction i;
        const std::size_t here = static_cast<std::size_t>(at - code_at);
        if (here >= code.size() || decoder::decode(code.data() + here, code.size() - here, i) != decoder::Status::ok) break;
        if (is_padding(i)) {
            at += i.length;
            continue;
        }
        // Nor does a function begin with zeros: a section's zero fill holds none.
        if (code[here] == 0 && code[here + 1 < code.size() ? here + 1 : here] == 0) {
            const auto zeros = std::find_if(code.begin() + static_cast<std::ptrdiff_t>(here), code.end(),
                                            [](std::uint8_t b) { return b != 0; });
            at = code_at + static_cast<std::uint64_t>(zeros - code.begin());
            continue;
        }
        const FunctionExtent leaf = decoded_extent_to(memory, base, at, to);
        if (leaf.end <= leaf.begin) break;
        leaves.push_back(leaf);
        at = leaf.end;
    }
}

bool ends_flow(decoder::Flow flow) {
    return flow == decoder::Flow::ret || flow == decoder::Flow::jump || flow == decoder::Flow::indirect_jump ||
           flow == decoder::Flow::stop;
}

}  // namespace

std::vector<FunctionExtent> exception_extents(const MemorySource& memory, std::uint64_t base) {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    if (!image_data_directory(memory, base, exception_directory, rva, size)) return {};
    std::vector<std::uint8_t> scratch;
    std::vector<FunctionExtent> extents;
    for_each_chunk(memory, base + rva, size, entry_size * 4096, scratch, [&](std::span<const std::uint8_t> table) {
        const std::size_t entries = table.size() / entry_size;
        for (std::size_t i = 0; i < entries; ++i) {
            std::uint32_t begin = 0;
            std::uint32_t end = 0;
            std::memcpy(&begin, table.data() + i * entry_size, sizeof begin);
            std::memcpy(&end, table.data() + i * entry_size + 4, sizeof end);
            if (begin != 0 && end > begin) extents.push_back({begin, end});
        }
        return extents.size() < max_functions ? entries * entry_size : 0;
    });
    auto by_begin = [](const FunctionExtent& a, const FunctionExtent& b) { return a.begin < b.begin; };
    // The table is sorted in a well-formed image: sort only when it is not.
    if (!std::is_sorted(extents.begin(), extents.end(), by_begin)) std::sort(extents.begin(), extents.end(), by_begin);
    extents.erase(std::unique(extents.begin(), extents.end(),
                              [](const FunctionExtent& a, const FunctionExtent& b) { return a.begin == b.begin; }),
                  extents.end());
    // Entries of a sound table neither overlap nor span more than a function
    // can: one that claims to reaches no further than the next one's begin
    // and max_function_bytes, so that no byte is read for many functions.
    for (std::size_t i = 0; i < extents.size(); ++i) {
        std::uint64_t end = std::min(extents[i].end, extents[i].begin + max_function_bytes);
        if (i + 1 < extents.size()) end = std::min(end, extents[i + 1].begin);
        extents[i].end = end;
    }
    return extents;
}

FunctionExtent decoded_extent(const MemorySource& memory, std::uint64_t base, std::uint64_t offset, std::uint64_t limit) {
    return decoded_extent_to(memory, base, offset, limit);
}

namespace {

FunctionExtent decoded_extent_to(const MemorySource& memory, std::uint64_t base, std::uint64_t offset, std::uint64_t limit) {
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

}  // namespace

ImageFunctions image_functions(const MemorySource& memory, std::uint64_t base) {
    ImageFunctions functions;
    const std::vector<FunctionExtent> sections = code_sections(memory, base);
    const std::vector<FunctionExtent> listed = exception_extents(memory, base);
    if (!listed.empty()) {
        functions.from_exception_directory = true;
        std::vector<FunctionExtent> leaves;
        for (const FunctionExtent& section : sections) {
            std::uint64_t from = section.begin;
            auto at = std::lower_bound(listed.begin(), listed.end(), section.begin,
                                       [](const FunctionExtent& f, std::uint64_t o) { return f.begin < o; });
            for (;; ++at) {
                const std::uint64_t to = at != listed.end() && at->begin < section.end ? at->begin : section.end;
                if (to > from) add_leaves(memory, base, from, to, leaves);
                if (at == listed.end() || at->begin >= section.end) break;
                from = std::max(from, at->end);
            }
        }
        std::vector<FunctionExtent>& all = functions.extents;
        all.reserve(listed.size() + leaves.size());
        std::merge(listed.begin(), listed.end(), leaves.begin(), leaves.end(), std::back_inserter(all),
                   [](const FunctionExtent& a, const FunctionExtent& b) { return a.begin < b.begin; });
        functions.listed.reserve(all.size());
        for (const FunctionExtent& f : all) {
            functions.listed.push_back(std::binary_search(listed.begin(), listed.end(), f, [](const FunctionExtent& a, const FunctionExtent& b) {
                return a.begin < b.begin;
            }));
        }
        return functions;
    }
    auto in_code = [&](std::uint64_t offset) {
        return std::any_of(sections.begin(), sections.end(),
                           [&](const FunctionExtent& s) { return offset >= s.begin && offset < s.end; });
    };
    // Each section is decoded in shares, one per thread; a share's first
    // instructions may be decoded out of step, which costs a call target or
    // two at most.
    std::vector<FunctionExtent> shares;
    for (const FunctionExtent& section : sections) {
        for (std::uint64_t at = section.begin; at < section.end; at += sweep_share) {
            shares.push_back({at, std::min(section.end, at + sweep_share)});
        }
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::vector<std::uint64_t>> found(threads);
    std::atomic<std::size_t> next{0};
    auto sweep = [&](unsigned t) {
        std::vector<std::uint8_t> scratch;
        for (std::size_t s = next++; s < shares.size(); s = next++) {
            // The share and the longest instruction past it, read once.
            const std::span<const std::uint8_t> code = bytes_at(
                memory, base + shares[s].begin, static_cast<std::size_t>(shares[s].end - shares[s].begin) + max_instruction, scratch);
            std::uint64_t at = shares[s].begin;
            while (at < shares[s].end && at - shares[s].begin < code.size()) {
                decoder::Instruction instruction;
                const std::size_t from = static_cast<std::size_t>(at - shares[s].begin);
                if (decoder::decode(code.data() + from, code.size() - from, instruction) != decoder::Status::ok) {
                    ++at;
                    continue;
                }
                at += instruction.length;
                if (instruction.flow == decoder::Flow::call && instruction.rel_size == 4) {
                    const std::uint64_t target = at + static_cast<std::uint64_t>(static_cast<std::int64_t>(instruction.rel));
                    if (in_code(target) && found[t].size() <= max_functions / threads) found[t].push_back(target);
                }
            }
        }
    };
    run_threads(threads, sweep);
    std::vector<std::uint64_t> starts;
    for (std::uint64_t exported : exported_code(memory, base)) {
        if (in_code(exported)) starts.push_back(exported);
    }
    for (const FunctionExtent& section : sections) starts.push_back(section.begin);
    for (const auto& f : found) starts.insert(starts.end(), f.begin(), f.end());
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.size() > max_functions) starts.resize(max_functions);
    std::vector<FunctionExtent> extents(starts.size());
    next = 0;
    auto extend = [&](unsigned) {
        constexpr std::size_t step = 4096;
        for (std::size_t first = next.fetch_add(step); first < starts.size(); first = next.fetch_add(step)) {
            for (std::size_t i = first; i < std::min(starts.size(), first + step); ++i) {
                extents[i] = decoded_extent(memory, base, starts[i], i + 1 < starts.size() ? starts[i + 1] : 0);
            }
        }
    };
    run_threads(threads, extend);
    // What lies between a function's end and the next start: functions that
    // nothing calls directly (through a pointer, or exported), after padding.
    std::vector<FunctionExtent> between;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const std::uint64_t next_start = i + 1 < starts.size() ? starts[i + 1] : extents[i].end;
        const auto section = std::find_if(sections.begin(), sections.end(), [&](const FunctionExtent& c) {
            return extents[i].end >= c.begin && extents[i].end < c.end;
        });
        if (section == sections.end()) continue;
        const std::uint64_t to = i + 1 < starts.size() ? std::min(next_start, section->end) : section->end;
        if (extents[i].end < to) add_leaves(memory, base, extents[i].end, to, between);
    }
    for (const FunctionExtent& extent : extents) {
        if (extent.end > extent.begin) functions.extents.push_back(extent);
    }
    const std::size_t called = functions.extents.size();
    functions.extents.insert(functions.extents.end(), between.begin(), between.end());
    std::inplace_merge(functions.extents.begin(), functions.extents.begin() + static_cast<std::ptrdiff_t>(called),
                       functions.extents.end(), [](const FunctionExtent& a, const FunctionExtent& b) { return a.begin < b.begin; });
    functions.listed.assign(functions.extents.size(), false);
    return functions;
}

const FunctionExtent* function_holding(const ImageFunctions& functions, std::uint64_t offset) {
    const std::vector<FunctionExtent>& e = functions.extents;
    auto after = std::upper_bound(e.begin(), e.end(), offset,
                                  [](std::uint64_t o, const FunctionExtent& f) { return o < f.begin; });
    if (after == e.begin()) return nullptr;
    const FunctionExtent& f = *(after - 1);
    return offset < f.end ? &f : nullptr;
}
