#include "image/packed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// x86-64 code compiled by the usual compilers carries 5.5 to 6.8 bits of
// information per byte; compressed or encrypted data carries nearly 8.
constexpr double random_data_entropy = 7.5;
// Below this share of non-zero bytes a section holds almost no code.
constexpr double min_nonzero_share = 0.05;
// Code sections larger than this are judged by blocks of sample_block bytes
// spread over them, sample_limit bytes in all.
constexpr std::size_t sample_limit = 16u << 20;
constexpr std::size_t sample_block = 64u << 10;
// Smaller code sections are judged by the entry point alone.
constexpr std::uint64_t min_judged_size = 4096;

bool holds(const PeHeaders& headers, const PeSection& section, std::uint32_t rva) {
    return rva >= section.virtual_address && rva - section.virtual_address < mapped_size(headers, section);
}

// How often each byte value occurs.
using ByteCounts = std::array<std::uint64_t, 256>;

double entropy_bits_per_byte(const ByteCounts& counts, std::uint64_t total) {
    double bits = 0;
    for (std::uint64_t count : counts) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(total);
        bits -= p * std::log2(p);
    }
    return bits;
}

}  // namespace

const PeSection* code_section(const PeHeaders& headers) {
    for (const PeSection& s : headers.sections) {
        if (s.characteristics & (section_code | section_executable)) return &s;
    }
    return nullptr;
}

std::string packed_reason(std::span<const std::uint8_t> file, const PeHeaders& headers) {
    const PeSection* code = code_section(headers);
    // A file of data alone (resources, forwarders) has neither code nor an
    // entry point, and nothing to unpack.
    if (code == nullptr) return headers.entry_point != 0 ? "it has an entry point but no code section" : "";
    if (headers.entry_point != 0 && !holds(headers, *code, headers.entry_point)) {
        const PeSection* at = nullptr;
        for (const PeSection& s : headers.sections) {
            if (holds(headers, s, headers.entry_point)) at = &s;
        }
        return "its entry point lies outside its code section \"" + printable(code->name) + "\"" +
               (at ? ", in section \"" + printable(at->name) + "\"" : std::string());
    }
    if (mapped_size(headers, *code) < min_judged_size) return {};
    const FileBytes backed = section_file_bytes(headers, *code);
    // The last sector may be partial: what lies past the file's end reads as zeros.
    const std::uint64_t available = backed.size == 0 ? 0 : std::min<std::uint64_t>(backed.size, file.size() - backed.offset);
    const std::span<const std::uint8_t> bytes = file.subspan(available == 0 ? 0 : backed.offset, available);
    // Both signs come from one count of the byte values: of every byte of a
    // section up to sample_limit, of evenly spread blocks of a larger one
    // (hundreds of MiB of code would cost as much as the search itself).
    ByteCounts counts{};
    std::uint64_t counted = 0;
    const std::size_t blocks = bytes.size() <= sample_limit ? 1 : sample_limit / sample_block;
    const std::size_t block = blocks == 1 ? bytes.size() : sample_block;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t from = blocks == 1 ? 0 : static_cast<std::size_t>(bytes.size() / blocks * i);
        for (std::uint8_t b : bytes.subspan(from, block)) ++counts[b];
        counted += block;
    }
    const double nonzero_share = counted == 0 ? 0 : static_cast<double>(counted - counts[0]) / static_cast<double>(counted);
    const double nonzero = nonzero_share * static_cast<double>(bytes.size());
    if (nonzero < min_nonzero_share * static_cast<double>(code->virtual_size)) {
        return "its code section \"" + printable(code->name) + "\" is almost empty in the file";
    }
    const double entropy = entropy_bits_per_byte(counts, counted);
    if (entropy > random_data_entropy) {
        char figure[16];
        std::snprintf(figure, sizeof figure, "%.2f", entropy);
        return "its code section \"" + printable(code->name) + "\" looks compressed or encrypted (" + figure +
               " bits per byte)";
    }
    return {};
}
