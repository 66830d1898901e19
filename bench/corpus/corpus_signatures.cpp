// Signatures of an old DLL's exported functions made the way a mod author's
// tool makes them, and what became of each in a new build of the same
// library: the truth for the drift corpus.
//
//   corpus_signatures OLD.dll NEW.dll OUT.tsv
//
// For each function the old DLL exports: whole instructions from its first
// byte, with the fields that move with the code or with what it refers to
// (call and jump targets, RIP-relative displacements, absolute addresses the
// base relocations cover) as wildcards, cut at the shortest instruction
// boundary from 16 to 48 bytes at which the plugin's scan finds it exactly
// once in the old image. A function with no such prefix gets no signature.
// Its truth is the new DLL's export of the same name. The signature has
// drifted unless the scan finds it exactly once in the new image, at that
// export.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hook/decoder.h"
#include "image_layout.h"
#include "input_file.h"
#include "pe_headers.h"
#include "relocation_fields.h"
#include "scan/multi_scan.h"
#include "scan/pattern.h"

namespace {

constexpr std::size_t shortest_signature = 16;
constexpr std::size_t longest_signature = 48;

struct Image {
    MappedFile file;
    PeHeaders headers;
    LaidOutImage layout;
    std::vector<std::uint8_t> bytes;          // the whole laid-out image
    std::map<std::string, std::uint32_t> exports;  // function exports: name -> RVA
    std::set<std::uint32_t> relocated;        // RVAs of bytes covered by base relocations
};

std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    if (at + 4 > bytes.size()) return 0;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    if (at + 2 > bytes.size()) return 0;
    return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// The data directory entry (RVA and size) of the given index.
std::pair<std::uint32_t, std::uint32_t> directory(const std::vector<std::uint8_t>& bytes, int index) {
    const std::uint32_t pe = u32(bytes, 0x3C);
    const std::uint64_t optional = pe + 24;
    if (u16(bytes, optional) != 0x20B) return {0, 0};
    const std::uint32_t count = u32(bytes, optional + 108);
    if (std::uint32_t(index) >= count) return {0, 0};
    const std::uint64_t entry = optional + 112 + 8 * std::uint64_t(index);
    return {u32(bytes, entry), u32(bytes, entry + 4)};
}

bool is_code(const PeHeaders& headers, std::uint32_t rva) {
    for (const PeSection& section : headers.sections)
        if (rva >= section.virtual_address && rva < section.virtual_address + section.virtual_size)
            return (section.characteristics & section_executable) != 0;
    return false;
}

std::string load(const char* path, Image& image) {
    std::string error = image.file.open(path, max_image_size);
    if (!error.empty()) return error;
    error = read_pe_headers(image.file.bytes(), image.headers);
    if (!error.empty()) return error;
    image.layout = lay_out_file(image.file.bytes(), image.headers);
    image.bytes = image_bytes(image.layout);
    const auto& bytes = image.bytes;

    const auto [export_rva, export_size] = directory(bytes, 0);
    if (export_rva != 0) {
        const std::uint32_t functions = u32(bytes, export_rva + 28);
        const std::uint32_t names = u32(bytes, export_rva + 32);
        const std::uint32_t ordinals = u32(bytes, export_rva + 36);
        const std::uint32_t name_count = u32(bytes, export_rva + 24);
        for (std::uint32_t i = 0; i < name_count; ++i) {
            const std::uint32_t name_rva = u32(bytes, names + 4ull * i);
            const std::uint16_t ordinal = u16(bytes, ordinals + 2ull * i);
            const std::uint32_t rva = u32(bytes, functions + 4ull * ordinal);
            if (name_rva >= bytes.size()) continue;
            std::string name;
            for (std::uint64_t at = name_rva; at < bytes.size() && bytes[at] != 0; ++at) name += char(bytes[at]);
            const bool forwarder = rva >= export_rva && rva < export_rva + export_size;
            if (!forwarder && is_code(image.headers, rva)) image.exports[name] = rva;
        }
    }

    const auto [reloc_rva, reloc_size] = directory(bytes, 5);
    for (std::uint64_t block = reloc_rva; reloc_rva != 0 && block + 8 <= std::uint64_t(reloc_rva) + reloc_size;) {
        const std::uint32_t page = u32(bytes, block);
        const std::uint32_t size = u32(bytes, block + 4);
        if (size < 8) break;
        for (std::uint64_t entry = block + 8; entry + 2 <= block + size; entry += 2) {
            const std::uint16_t value = u16(bytes, entry);
            const int type = value >> 12;
            const int width = type == 10 ? 8 : type == 3 ? 4 : 0;
            for (int k = 0; k < width; ++k) image.relocated.insert(page + (value & 0xFFF) + std::uint32_t(k));
        }
        block += size;
    }
    return {};
}

// The candidate prefixes of a function's signature, shortest first: the
// pattern up to each whole-instruction boundary from 16 to 48 bytes.
std::vector<Pattern> prefixes(const Image& image, std::uint32_t rva) {
    const std::size_t available = std::min<std::size_t>(longest_signature + 15, image.bytes.size() - rva);
    std::span<const std::uint8_t> code(image.bytes.data() + rva, available);
    const std::vector<bool> moving = relocation_fields(code);
    Pattern pattern;
    std::vector<Pattern> result;
    std::size_t at = 0;
    while (at < longest_signature) {
        decoder::Instruction instruction;
        if (decoder::decode(code.data() + at, code.size() - at, instruction) != decoder::Status::ok) break;
        if (at + instruction.length > longest_signature) break;
        for (std::size_t k = at; k < at + instruction.length; ++k) {
            const bool loose = moving[k] || image.relocated.count(rva + std::uint32_t(k)) != 0 || code[k] == wildcard_byte;
            pattern.push_back(loose ? wildcard_byte : code[k]);
        }
        at += instruction.length;
        if (at >= shortest_signature) result.push_back(pattern);
    }
    return result;
}

std::string text_of(const Pattern& pattern) {
    std::string text;
    char hex[4];
    for (std::uint8_t value : pattern) {
        if (!text.empty()) text += ' ';
        if (value == wildcard_byte) {
            text += '?';
        } else {
            std::snprintf(hex, sizeof hex, "%02X", value);
            text += hex;
        }
    }
    return text;
}

std::string rva_text(std::uint64_t rva) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(rva));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: corpus_signatures OLD.dll NEW.dll OUT.tsv\n");
        return 2;
    }
    Image old_image, new_image;
    for (auto [path, image] : {std::pair{argv[1], &old_image}, std::pair{argv[2], &new_image}}) {
        const std::string error = load(path, *image);
        if (!error.empty()) {
            std::fprintf(stderr, "corpus_signatures: %s: %s\n", path, error.c_str());
            return 2;
        }
    }

    // Every prefix of every function in one pass over the old image.
    struct Row {
        std::string name;
        std::uint32_t rva;
        std::size_t first;  // index of its first prefix in the pass
        std::size_t count;
    };
    std::vector<Row> rows;
    std::vector<Pattern> all;
    for (const auto& [name, rva] : old_image.exports) {
        std::vector<Pattern> candidates = prefixes(old_image, rva);
        rows.push_back({name, rva, all.size(), candidates.size()});
        for (Pattern& pattern : candidates) all.push_back(std::move(pattern));
    }
    const MemorySource old_memory = image_memory(old_image.layout);
    const auto old_matches = find_patterns(all, old_memory, 2);

    std::vector<Pattern> chosen;
    std::vector<const Row*> signed_rows;
    std::size_t unsigned_count = 0;
    for (const Row& row : rows) {
        std::size_t pick = row.count;
        for (std::size_t k = 0; k < row.count; ++k) {
            const auto& matches = old_matches[row.first + k];
            if (matches.size() == 1 && matches[0] == old_image.layout.base + row.rva) {
                pick = k;
                break;
            }
        }
        if (pick == row.count) {
            ++unsigned_count;
            continue;
        }
        chosen.push_back(all[row.first + pick]);
        signed_rows.push_back(&row);
    }
    const MemorySource new_memory = image_memory(new_image.layout);
    const auto new_matches = find_patterns(chosen, new_memory, 2);

    std::ofstream out(argv[3], std::ios::binary);
    out << "name\tsignature\told_rva\tnew_rva\tdrifted\n";
    std::size_t drifted_count = 0, gone = 0, wrong_place = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Row& row = *signed_rows[i];
        const auto found = new_image.exports.find(row.name);
        const auto& matches = new_matches[i];
        const bool in_place = found != new_image.exports.end() && matches.size() == 1 &&
                              matches[0] == new_image.layout.base + found->second;
        if (!in_place) ++drifted_count;
        if (found == new_image.exports.end()) ++gone;
        else if (!in_place && matches.size() == 1) ++wrong_place;
        out << row.name << '\t' << text_of(chosen[i]) << '\t' << rva_text(row.rva) << '\t'
            << (found == new_image.exports.end() ? std::string() : rva_text(found->second)) << '\t'
            << (in_place ? 0 : 1) << '\n';
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "corpus_signatures: cannot write %s\n", argv[3]);
        return 2;
    }
    std::fprintf(stderr, "%zu exports, %zu signed (%zu without a unique prefix), %zu drifted (%zu gone, %zu matching once elsewhere)\n",
                 rows.size(), chosen.size(), unsigned_count, drifted_count, gone, wrong_place);
    return 0;
}
