#include "mod_signatures.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "hook/decoder.h"
#include "image/relocation_fields.h"
#include "scan/counted_places.h"

namespace {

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
std::pair<std::uint32_t, std::uint32_t> directory(const std::vector<std::uint8_t>& bytes, std::uint32_t index) {
    const std::uint64_t optional = std::uint64_t(u32(bytes, 0x3C)) + 24;
    if (u16(bytes, optional) != 0x20B || index >= u32(bytes, optional + 108)) return {0, 0};
    const std::uint64_t entry = optional + 112 + 8 * std::uint64_t(index);
    return {u32(bytes, entry), u32(bytes, entry + 4)};
}

bool is_code(const PeHeaders& headers, std::uint32_t rva) {
    for (const PeSection& section : headers.sections)
        if (rva >= section.virtual_address && rva - section.virtual_address < section.virtual_size)
            return (section.characteristics & section_executable) != 0;
    return false;
}

constexpr std::uint32_t export_directory = 0;
constexpr std::uint32_t relocation_directory = 5;
constexpr int relocation_dir64 = 10;
constexpr int relocation_highlow = 3;

void read_exports(DllImage& image) {
    const auto& bytes = image.bytes;
    const auto [at, size] = directory(bytes, export_directory);
    if (at == 0) return;
    const std::uint32_t functions = u32(bytes, at + 28);
    const std::uint32_t names = u32(bytes, at + 32);
    const std::uint32_t ordinals = u32(bytes, at + 36);
    const std::uint32_t name_count = u32(bytes, at + 24);
    for (std::uint32_t i = 0; i < name_count; ++i) {
        const std::uint32_t name_rva = u32(bytes, names + 4ull * i);
        const std::uint32_t rva = u32(bytes, functions + 4ull * u16(bytes, ordinals + 2ull * i));
        std::string name;
        for (std::uint64_t c = name_rva; c < bytes.size() && bytes[c] != 0; ++c) name += char(bytes[c]);
        const bool forwarder = rva >= at && rva - at < size;
        if (!name.empty() && !forwarder && is_code(image.headers, rva)) image.exports[name] = rva;
    }
}

void read_relocations(DllImage& image) {
    const auto& bytes = image.bytes;
    const auto [at, size] = directory(bytes, relocation_directory);
    const std::uint64_t end = std::uint64_t(at) + size;
    for (std::uint64_t block = at; at != 0 && block + 8 <= end;) {
        const std::uint32_t page = u32(bytes, block);
        const std::uint32_t block_size = u32(bytes, block + 4);
        if (block_size < 8) break;
        for (std::uint64_t entry = block + 8; entry + 2 <= block + block_size && entry + 2 <= end; entry += 2) {
            const std::uint16_t value = u16(bytes, entry);
            const int type = value >> 12;
            const int width = type == relocation_dir64 ? 8 : type == relocation_highlow ? 4 : 0;
            for (int k = 0; k < width; ++k) image.relocated.insert(page + (value & 0xFFFu) + std::uint32_t(k));
        }
        block += block_size;
    }
}

}  // namespace

std::string load_dll(const char* path, DllImage& image) {
    std::string error = image.file.open(path, max_image_size);
    if (error.empty()) error = read_pe_headers(image.file.bytes(), image.headers);
    if (!error.empty()) return error;
    image.layout = lay_out_file(image.file.bytes(), image.headers);
    image.bytes = image_bytes(image.layout);
    read_exports(image);
    read_relocations(image);
    return {};
}

std::size_t follow_incremental_thunks(DllImage& image) {
    const auto& bytes = image.bytes;
    const auto jump_at = [&](std::uint64_t rva) { return rva + 5 <= bytes.size() && bytes[rva] == 0xE9; };
    std::size_t moved = 0;
    for (auto& [name, rva] : image.exports) {
        const bool in_table = jump_at(rva) && ((rva >= 5 && jump_at(rva - 5)) || jump_at(rva + 5));
        if (!in_table) continue;
        const std::uint64_t target = std::uint64_t(rva) + 5 + std::int64_t(std::int32_t(u32(bytes, rva + 1)));
        if (target < bytes.size() && is_code(image.headers, std::uint32_t(target))) {
            rva = std::uint32_t(target);
            ++moved;
        }
    }
    return moved;
}

std::vector<Pattern> signature_prefixes(const DllImage& image, std::uint32_t rva) {
    if (rva >= image.bytes.size()) return {};
    const std::size_t available = std::min<std::size_t>(longest_signature, image.bytes.size() - rva);
    std::span<const std::uint8_t> code(image.bytes.data() + rva, available);
    const std::vector<bool> moving = relocation_fields(code);
    Pattern pattern;
    std::vector<Pattern> prefixes;
    std::size_t at = 0;
    while (at < code.size()) {
        decoder::Instruction instruction;
        if (decoder::decode(code.data() + at, code.size() - at, instruction) != decoder::Status::ok) break;
        for (std::size_t k = at; k < at + instruction.length; ++k) {
            const bool loose = moving[k] || image.relocated.count(rva + std::uint32_t(k)) != 0;
            pattern.push_back(loose ? wildcard_byte : code[k]);
        }
        at += instruction.length;
        if (at >= shortest_signature) prefixes.push_back(pattern);
    }
    return prefixes;
}

std::string signature_text(const Pattern& pattern) {
    std::string text;
    char hex[4];
    for (std::uint8_t value : pattern) {
        if (!text.empty()) text += ' ';
        if (value == wildcard_byte) {
            text += '?';  // also a literal 3F, which the plugin reads as a wildcard
        } else {
            std::snprintf(hex, sizeof hex, "%02X", value);
            text += hex;
        }
    }
    return text;
}

std::string qualified_name(const std::string& decorated) {
    if (decorated.size() < 2 || decorated[0] != '?') return {};
    const std::size_t end = decorated.find("@@");
    // "?$" starts a template's name, whose arguments may hold "@@" of their
    // own: in the scopes, the end cannot be told without demangling.
    if (end == std::string::npos || decorated.substr(0, end).find("?$") != std::string::npos) return {};
    return decorated.substr(0, end);
}

namespace {

// One function of the old build to sign: its name and where it is in both.
struct OldFunction {
    const std::string* name;
    std::uint32_t rva;
    std::optional<std::uint32_t> new_rva;
};

std::vector<OldFunction> one_per_address(const DllImage& old_image, const DllImage& new_image, CorpusCounts& counts);

std::optional<std::uint32_t> new_export(const DllImage& new_image, const std::string& name) {
    const auto found = new_image.exports.find(name);
    if (found == new_image.exports.end()) return std::nullopt;
    return found->second;
}

// The qualified names of an image's exports that only one export has.
std::map<std::string, const std::string*> unique_qualified_names(const DllImage& image) {
    std::map<std::string, const std::string*> unique;
    std::set<std::string> repeated;
    for (const auto& [name, rva] : image.exports) {
        std::string qualified = qualified_name(name);
        if (qualified.empty() || repeated.count(qualified)) continue;
        if (!unique.emplace(qualified, &name).second) {
            unique.erase(qualified);
            repeated.insert(std::move(qualified));
        }
    }
    return unique;
}

std::vector<OldFunction> old_functions(const DllImage& old_image, const DllImage& new_image, CorpusCounts& counts,
                                       const CorpusOptions& options) {
    std::vector<OldFunction> functions;
    if (!options.one_row_per_address) {
        for (const auto& [name, rva] : old_image.exports) functions.push_back({&name, rva, new_export(new_image, name)});
    } else {
        functions = one_per_address(old_image, new_image, counts);
    }
    if (options.follow_retyped_names) {
        const auto old_unique = unique_qualified_names(old_image);
        const auto new_unique = unique_qualified_names(new_image);
        for (OldFunction& function : functions) {
            if (function.new_rva) continue;
            const std::string qualified = qualified_name(*function.name);
            const auto in_new = new_unique.find(qualified);
            if (qualified.empty() || !old_unique.count(qualified) || in_new == new_unique.end()) continue;
            function.new_rva = new_image.exports.at(*in_new->second);
            ++counts.retyped_names;
        }
    }
    return functions;
}

std::vector<OldFunction> one_per_address(const DllImage& old_image, const DllImage& new_image, CorpusCounts& counts) {
    std::vector<OldFunction> functions;
    std::map<std::uint32_t, std::vector<const std::string*>> names_at;
    for (const auto& [name, rva] : old_image.exports) names_at[rva].push_back(&name);
    for (const auto& [rva, names] : names_at) {
        std::set<std::uint32_t> new_places;
        for (const std::string* name : names)
            if (const auto place = new_export(new_image, *name)) new_places.insert(*place);
        if (new_places.size() > 1) {
            counts.ambiguous_names += names.size();
            continue;
        }
        counts.folded_names += names.size() - 1;
        const std::string* first = *std::min_element(names.begin(), names.end(),
                                                     [](const std::string* a, const std::string* b) { return *a < *b; });
        functions.push_back({first, rva, new_places.empty() ? std::nullopt : std::optional(*new_places.begin())});
    }
    std::sort(functions.begin(), functions.end(),
              [](const OldFunction& a, const OldFunction& b) { return *a.name < *b.name; });
    return functions;
}

}  // namespace

std::vector<CorpusRow> corpus_rows(const DllImage& old_image, const DllImage& new_image, CorpusCounts& counts,
                                   const CorpusOptions& options) {
    // Every prefix of every function, searched in one pass over the old image.
    struct Function {
        OldFunction old;
        std::size_t first, count;  // its prefixes in `all`
    };
    std::vector<Function> functions;
    std::vector<Pattern> all;
    counts.exports = old_image.exports.size();
    for (const OldFunction& function : old_functions(old_image, new_image, counts, options)) {
        std::vector<Pattern> prefixes = signature_prefixes(old_image, function.rva);
        functions.push_back({function, all.size(), prefixes.size()});
        for (Pattern& prefix : prefixes) all.push_back(std::move(prefix));
    }
    const MemorySource old_memory = image_memory(old_image.layout);
    const auto old_matches = find_counted_places(all, old_memory, 2);

    std::vector<CorpusRow> rows;
    for (const Function& function : functions) {
        const std::uint64_t address = old_image.layout.base + function.old.rva;
        std::size_t pick = function.count;
        for (std::size_t k = 0; k < function.count && pick == function.count; ++k) {
            const auto& matches = old_matches[function.first + k];
            if (matches.size() == 1 && matches[0] == address) pick = k;
        }
        if (pick == function.count) {
            ++counts.unsigned_exports;
            continue;
        }
        CorpusRow row;
        row.name = *function.old.name;
        row.signature = all[function.first + pick];
        row.old_rva = function.old.rva;
        row.new_rva = function.old.new_rva;
        rows.push_back(std::move(row));
    }

    std::vector<Pattern> signatures;
    for (const CorpusRow& row : rows) signatures.push_back(row.signature);
    const MemorySource new_memory = image_memory(new_image.layout);
    const auto new_matches = find_counted_places(signatures, new_memory, 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CorpusRow& row = rows[i];
        row.new_matches = new_matches[i].size();
        if (!new_matches[i].empty()) row.new_match = new_matches[i][0] - new_image.layout.base;
        row.drifted = !(row.new_rva && row.new_matches == 1 && row.new_match == *row.new_rva);
    }
    return rows;
}
