#include "image/function_starts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "hook/decoder.h"
#include "image/image_directory.h"

namespace {

// A section header, and where its fields lie in it.
constexpr std::size_t section_header_size = 40;
constexpr std::uint32_t scn_cnt_code = 0x00000020;
constexpr std::uint32_t scn_mem_execute = 0x20000000;
// AddressOfEntryPoint, from the start of the optional header.
constexpr std::size_t entry_point_field = 16;
// The longest x64 instruction.
constexpr std::size_t max_instruction = 15;
// The alignment MSVC, GCC and Clang give a function.
constexpr std::uint64_t function_alignment = 16;
// The code decoded whole, in shares of this size.
constexpr std::uint64_t sweep_share = 1u << 20;
// Known functions' ranges handed to a thread at a time.
constexpr std::size_t ranges_step = 256;

// Runs work(t) on threads 0 to count - 1, the last on this one.
template <typename Work>
void run_threads(unsigned count, Work& work) {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& thread : pool) thread.join();
}

unsigned thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// A list of references per thread, together holding at most max_functions places of each kind.
std::vector<CodeReferences> references_per_thread(unsigned threads) {
    std::vector<CodeReferences> found(threads);
    for (CodeReferences& f : found) f.cap = std::max<std::size_t>(max_functions / threads, 4096);
    return found;
}

bool in_sections(const std::vector<FunctionExtent>& sections, std::uint64_t offset) {
    return std::any_of(sections.begin(), sections.end(),
                       [&](const FunctionExtent& s) { return offset >= s.begin && offset < s.end; });
}

bool is_padding(const decoder::Instruction& i) {
    return i.map == 0 ? (i.opcode == 0x90 || i.opcode == 0xCC) : (i.map == 1 && i.opcode == 0x1F);
}

void sort_unique(std::vector<std::uint64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Adds a place to a list of at most cap, its repeats dropped once it is full.
void add_capped(std::vector<std::uint64_t>& list, std::uint64_t place, std::size_t cap) {
    if (list.size() >= cap) {
        sort_unique(list);
        if (list.size() >= cap / 2) return;
    }
    list.push_back(place);
}

// What one instruction at offset (next: the offset after it) refers to.
void note_references(const decoder::Instruction& i, std::uint64_t next, const std::vector<FunctionExtent>& sections,
                     CodeReferences& out) {
    if (i.flow == decoder::Flow::call && i.rel_size == 4) {
        const std::uint64_t target = next + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.rel));
        if (in_sections(sections, target)) add_capped(out.call_targets, target, out.cap);
    }
    // A table the code indexes (MSVC's switch tables lie in the code,
    // after the function), or a value it reads; not the target of a lea,
    // which may be a function's address.
    std::uint64_t data = 0;
    if (i.indexed_disp) data = static_cast<std::uint32_t>(i.disp);
    else if (i.rip_relative && !(i.map == 0 && i.opcode == 0x8D)) data = next + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.disp));
    if (data != 0 && in_sections(sections, data)) add_capped(out.data, data, out.cap);
}

CodeReferences merged(std::vector<CodeReferences>& found) {
    CodeReferences all;
    for (CodeReferences& f : found) {
        all.call_targets.insert(all.call_targets.end(), f.call_targets.begin(), f.call_targets.end());
        all.data.insert(all.data.end(), f.data.begin(), f.data.end());
        f = {};
    }
    sort_unique(all.call_targets);
    sort_unique(all.data);
    return all;
}

// The instruction at offset (decoded from the bytes there), or false.
bool decode_at(const MemorySource& memory, std::uint64_t base, std::uint64_t offset, std::uint64_t to,
               decoder::Instruction& i, std::vector<std::uint8_t>& scratch) {
    if (offset >= to) return false;
    const std::span<const std::uint8_t> code =
        bytes_at(memory, base + offset, static_cast<std::size_t>(std::min<std::uint64_t>(max_instruction, to - offset)), scratch);
    return !code.empty() && decoder::decode(code.data(), code.size(), i) == decoder::Status::ok;
}

}  // namespace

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
    std::sort(out.begin(), out.end(), [](const FunctionExtent& a, const FunctionExtent& b) { return a.begin < b.begin; });
    return out;
}

CodeReferences references_in_functions(const MemorySource& memory, std::uint64_t base,
                                       const std::vector<FunctionExtent>& ranges,
                                       const std::vector<FunctionExtent>& sections) {
    const unsigned threads = thread_count();
    std::vector<CodeReferences> found = references_per_thread(threads);
    std::atomic<std::size_t> next{0};
    auto sweep = [&](unsigned t) {
        std::vector<std::uint8_t> scratch;
        for (std::size_t first = next.fetch_add(ranges_step); first < ranges.size(); first = next.fetch_add(ranges_step)) {
            for (std::size_t r = first; r < std::min(ranges.size(), first + ranges_step); ++r) {
                const FunctionExtent& range = ranges[r];
                const std::span<const std::uint8_t> code =
                    bytes_at(memory, base + range.begin, static_cast<std::size_t>(range.end - range.begin), scratch);
                std::size_t at = 0;
                while (at < code.size()) {
                    decoder::Instruction i;
                    if (decoder::decode(code.data() + at, code.size() - at, i) != decoder::Status::ok) break;
                    at += i.length;
                    note_references(i, range.begin + at, sections, found[t]);
                }
            }
        }
    };
    run_threads(threads, sweep);
    CodeReferences all = merged(found);
    // Calls of the known functions themselves say nothing new.
    std::vector<std::uint64_t> begins;
    begins.reserve(ranges.size());
    for (const FunctionExtent& r : ranges) begins.push_back(r.begin);
    sort_unique(begins);
    std::erase_if(all.call_targets, [&](std::uint64_t t) { return std::binary_search(begins.begin(), begins.end(), t); });
    return all;
}

CodeReferences references_in_sections(const MemorySource& memory, std::uint64_t base,
                                      const std::vector<FunctionExtent>& sections) {
    // Each section is decoded in shares, one per thread; a share's first
    // instructions may be decoded out of step, which costs a call target or
    // two at most.
    std::vector<FunctionExtent> shares;
    for (const FunctionExtent& section : sections) {
        for (std::uint64_t at = section.begin; at < section.end; at += sweep_share) {
            shares.push_back({at, std::min(section.end, at + sweep_share)});
        }
    }
    const unsigned threads = thread_count();
    std::vector<CodeReferences> found = references_per_thread(threads);
    std::atomic<std::size_t> next{0};
    auto sweep = [&](unsigned t) {
        std::vector<std::uint8_t> scratch;
        for (std::size_t s = next++; s < shares.size(); s = next++) {
            // The share and the longest instruction past it, read once.
            const std::span<const std::uint8_t> code = bytes_at(
                memory, base + shares[s].begin, static_cast<std::size_t>(shares[s].end - shares[s].begin) + max_instruction, scratch);
            std::uint64_t at = shares[s].begin;
            while (at < shares[s].end && at - shares[s].begin < code.size()) {
                decoder::Instruction i;
                const std::size_t from = static_cast<std::size_t>(at - shares[s].begin);
                if (decoder::decode(code.data() + from, code.size() - from, i) != decoder::Status::ok) {
                    ++at;
                    continue;
                }
                at += i.length;
                note_references(i, at, sections, found[t]);
            }
        }
    };
    run_threads(threads, sweep);
    return merged(found);
}

std::vector<std::uint64_t> named_starts(const MemorySource& memory, std::uint64_t base,
                                        const std::vector<FunctionExtent>& sections) {
    std::vector<std::uint64_t> out;
    const std::uint64_t optional = pe32_plus_optional_header(memory, base);
    std::uint32_t entry = 0;
    if (optional != 0 && read_value(memory, optional + entry_point_field, entry) && entry != 0 && in_sections(sections, entry)) {
        out.push_back(entry);
    }
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t functions_at = 0;
    if (image_data_directory(memory, base, export_directory, rva, size) && read_value(memory, base + rva + 20, count) &&
        read_value(memory, base + rva + 28, functions_at)) {
        std::vector<std::uint8_t> scratch;
        const std::span<const std::uint8_t> table =
            bytes_at(memory, base + functions_at, std::min<std::size_t>(count, 1u << 20) * 4, scratch);
        for (std::size_t i = 0; i + 4 <= table.size(); i += 4) {
            std::uint32_t function = 0;
            std::memcpy(&function, table.data() + i, 4);
            if (function != 0 && in_sections(sections, function)) out.push_back(function);
        }
    }
    sort_unique(out);
    return out;
}

void functions_between(const MemorySource& memory, std::uint64_t base, std::uint64_t from, std::uint64_t to,
                       bool from_is_end, const std::vector<std::uint64_t>& starts, const std::vector<std::uint64_t>& data,
                       std::vector<FunctionExtent>& found) {
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint64_t> leaf_data;  // what the functions found here read as data
    auto is_data = [&](std::uint64_t offset) {
        return std::binary_search(data.begin(), data.end(), offset) ||
               std::find(leaf_data.begin(), leaf_data.end(), offset) != leaf_data.end();
    };
    // Code that a function may begin with: an instruction, not padding.
    // Nor does a function begin with zeros: a section's zero fill holds none.
    auto begins_code = [&](std::uint64_t offset) {
        decoder::Instruction i;
        if (is_data(offset) || !decode_at(memory, base, offset, to, i, scratch) || is_padding(i)) return false;
        const std::span<const std::uint8_t> first = bytes_at(memory, base + offset, 2, scratch);
        return !(first.size() == 2 && first[0] == 0 && first[1] == 0);
    };
    auto byte_at = [&](std::uint64_t offset) {
        const std::span<const std::uint8_t> b = bytes_at(memory, base + offset, 1, scratch);
        return b.empty() ? -1 : int{b[0]};
    };
    const std::vector<FunctionExtent> here{{from, to}};
    auto next_start = std::lower_bound(starts.begin(), starts.end(), from);
    std::uint64_t at = from;
    bool exact = from_is_end;
    while (at < to) {
        while (next_start != starts.end() && *next_start < at) ++next_start;
        const std::uint64_t known = next_start != starts.end() && *next_start < to ? *next_start : to;
        // The padding from here, instruction by instruction.
        std::uint64_t p = at;
        decoder::Instruction i;
        while (p < known && decode_at(memory, base, p, to, i, scratch) && is_padding(i)) p += i.length;
        std::uint64_t start = known;
        if (p < known && p % function_alignment == 0 && (p > at || exact) && begins_code(p)) {
            start = p;
        } else {
            // Past code or data that no function here was decoded to
            // cover: the next run of int3 that ends at a boundary.
            for (std::uint64_t q = (std::max(p, at + 1) + function_alignment - 1) / function_alignment * function_alignment;
                 q < known; q += function_alignment) {
                if (byte_at(q - 1) == 0xCC && byte_at(q) != 0xCC && begins_code(q)) {
                    start = q;
                    break;
                }
            }
        }
        if (start >= to) break;
        auto after = std::upper_bound(starts.begin(), starts.end(), start);
        const std::uint64_t limit = after != starts.end() && *after < to ? *after : to;
        const FunctionExtent leaf = decoded_extent(memory, base, start, limit);
        exact = leaf.end > leaf.begin;
        if (leaf.end <= leaf.begin) {
            at = start + 1;
            continue;
        }
        found.push_back(leaf);
        if (found.size() >= max_functions) return;
        // Its tables lie after it.
        CodeReferences refs;
        std::uint64_t d = leaf.begin;
        while (d < leaf.end && decode_at(memory, base, d, leaf.end, i, scratch)) {
            d += i.length;
            note_references(i, d, here, refs);
        }
        leaf_data.insert(leaf_data.end(), refs.data.begin(), refs.data.end());
        at = leaf.end;
    }
}
