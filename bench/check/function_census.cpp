// function_census DLL...: how the check sees the functions of real
// executables, against what their own tables say of them. For each file:
// the exception directory's entries (functions and their chained parts),
// the leaf functions found by the code, and two truths the check does not
// use: the exports, and the relocated pointers in data that lead into code
// (vtables, tables of callbacks), each of which should be a function's
// start; then how much of the code the functions and parts cover.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/function_extent.h"
#include "image/function_starts.h"
#include "image/image_directory.h"
#include "image/image_layout.h"
#include "image/input_file.h"
#include "image/memory_bytes.h"
#include "image/pe_headers.h"
#include "image/unwind_table.h"

namespace {

constexpr std::size_t relocation_directory = 5;
constexpr std::uint16_t relocation_dir64 = 10;

// The targets (offsets) of the 64-bit relocated pointers that lie outside
// the code and lead into it.
std::vector<std::uint64_t> pointers_into_code(const MemorySource& memory, std::uint64_t base,
                                              const std::vector<FunctionExtent>& code) {
    std::vector<std::uint64_t> out;
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    if (!image_data_directory(memory, base, relocation_directory, rva, size)) return out;
    auto in_code = [&](std::uint64_t o) {
        return std::any_of(code.begin(), code.end(), [&](const FunctionExtent& s) { return o >= s.begin && o < s.end; });
    };
    std::uint64_t at = rva;
    while (at + 8 <= std::uint64_t{rva} + size) {
        std::uint32_t page = 0;
        std::uint32_t block = 0;
        if (!read_value(memory, base + at, page) || !read_value(memory, base + at + 4, block) || block < 8) break;
        for (std::uint64_t e = at + 8; e + 2 <= at + block; e += 2) {
            std::uint16_t entry = 0;
            if (!read_value(memory, base + e, entry) || (entry >> 12) != relocation_dir64) continue;
            const std::uint64_t where = std::uint64_t{page} + (entry & 0xFFF);
            std::uint64_t pointer = 0;
            if (in_code(where) || !read_value(memory, base + where, pointer) || pointer < base) continue;
            if (in_code(pointer - base)) out.push_back(pointer - base);
        }
        at += block;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

struct Truth {
    std::size_t total = 0, at_start = 0, in_part = 0, inside = 0, outside = 0;
};

Truth judge(const ImageFunctions& functions, const std::vector<std::uint64_t>& places) {
    Truth t;
    for (std::uint64_t p : places) {
        ++t.total;
        if (is_function_start(functions, p)) ++t.at_start;
        else if (part_holding(functions, p) != nullptr) ++t.in_part;
        else if (function_holding(functions, p) != nullptr) ++t.inside;
        else {
            ++t.outside;
            if (std::getenv("CENSUS_SHOW") != nullptr && t.outside <= 12) std::printf("    outside: %#" PRIx64 "\n", p);
        }
    }
    return t;
}

void print_truth(const char* what, const Truth& t) {
    std::printf("  %-34s %8zu: at a start %zu (%.2f%%), in a part %zu, inside a function %zu, outside all %zu\n", what, t.total,
                t.at_start, t.total != 0 ? 100.0 * static_cast<double>(t.at_start) / static_cast<double>(t.total) : 0.0,
                t.in_part, t.inside, t.outside);
}

int census(const char* path) {
    MappedFile file;
    const std::string error = file.open(path, max_image_size);
    PeHeaders headers;
    if (!error.empty() || !read_pe_headers(file.bytes(), headers).empty()) {
        std::printf("%s: not a PE file the check reads\n", path);
        return 1;
    }
    const LaidOutImage image = lay_out_file(file.bytes(), headers);
    const MemorySource memory = image_memory(image);
    const std::uint64_t base = image.base;
    const UnwindTable table = read_unwind_table(memory, base);
    const ImageFunctions functions = image_functions(memory, base);
    const std::vector<FunctionExtent> code = code_sections(memory, base);
    std::size_t leaves = 0;
    std::uint64_t leaf_bytes = 0;
    for (std::size_t i = 0; i < functions.extents.size(); ++i) {
        if (functions.listed[i]) continue;
        ++leaves;
        leaf_bytes += functions.extents[i].end - functions.extents[i].begin;
    }
    std::size_t orphans = 0;
    for (const FunctionPart& part : functions.parts) orphans += part.function == no_function ? 1 : 0;
    std::printf("%s\n", path);
    std::printf("  exception entries %zu: functions %zu, chained parts %zu (%.1f%%; %zu without a known function), left out %zu\n",
                table.entries, table.functions.size(), table.parts.size(),
                table.entries != 0 ? 100.0 * static_cast<double>(table.parts.size()) / static_cast<double>(table.entries) : 0.0,
                orphans, table.dropped);
    std::printf("  leaf functions found by the code %zu (%" PRIu64 " bytes)\n", leaves, leaf_bytes);
    const std::vector<std::uint64_t> exports = named_starts(memory, base, code);
    print_truth("exports and entry point", judge(functions, exports));
    print_truth("relocated pointers into code", judge(functions, pointers_into_code(memory, base, code)));
    // The code that neither a function nor a part covers, and how much of
    // it is more than padding.
    std::uint64_t code_bytes = 0;
    std::uint64_t covered = 0;
    std::uint64_t uncovered_code = 0;
    std::vector<FunctionExtent> all = functions.extents;
    for (const FunctionPart& part : functions.parts) all.push_back(part.range);
    std::sort(all.begin(), all.end(), [](const FunctionExtent& a, const FunctionExtent& b) { return a.begin < b.begin; });
    std::vector<std::uint8_t> scratch;
    for (const FunctionExtent& section : code) {
        code_bytes += section.end - section.begin;
        std::uint64_t at = section.begin;
        auto note_gap = [&](std::uint64_t from, std::uint64_t to) {
            const std::span<const std::uint8_t> b = bytes_at(memory, base + from, static_cast<std::size_t>(to - from), scratch);
            for (std::uint8_t c : b) uncovered_code += (c != 0xCC && c != 0x90 && c != 0x00) ? 1 : 0;
        };
        for (const FunctionExtent& f : all) {
            if (f.end <= section.begin || f.begin >= section.end) continue;
            if (f.begin > at) note_gap(at, f.begin);
            covered += std::min(f.end, section.end) - std::max(f.begin, section.begin);
            at = std::max(at, f.end);
        }
        if (section.end > at) note_gap(at, section.end);
    }
    std::printf("  code %" PRIu64 " bytes: covered by functions and parts %.2f%%; bytes outside them other than "
                "int3, nop or zero %.2f%%\n",
                code_bytes, 100.0 * static_cast<double>(covered) / static_cast<double>(std::max<std::uint64_t>(1, code_bytes)),
                100.0 * static_cast<double>(uncovered_code) / static_cast<double>(std::max<std::uint64_t>(1, code_bytes)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: function_census DLL...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) status |= census(argv[i]);
    return status;
}
