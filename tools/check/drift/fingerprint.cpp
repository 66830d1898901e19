#include "drift/fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hook/decoder.h"
#include "image/image_directory.h"

namespace {

constexpr std::size_t max_instruction = 15;
constexpr std::size_t import_descriptor_size = 20;
// Strings shorter than this say too little; longer ones are cut here.
constexpr std::size_t min_string = 4;
constexpr std::size_t max_string = 96;
constexpr std::int64_t min_constant = 4096;
// Of a longer function only its first bytes are fingerprinted: what a
// fingerprint holds grows with them, and many are taken at once.
constexpr std::uint64_t max_fingerprinted_bytes = 64u << 10;

// The features' weights in the score, where a feature is present in either.
constexpr double weight_instructions = 0.8;
constexpr double weight_shape = 0.1;
constexpr double weight_size = 0.1;
constexpr double weight_strings = 0.25;
constexpr double weight_imports = 0.2;
constexpr double weight_constants = 0.2;

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t hash_bytes(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

// The name at address (a NUL-ended ASCII run), hashed; 0 when there is none.
std::uint64_t name_hash(const MemorySource& memory, std::uint64_t address) {
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = bytes_at(memory, address, 256, scratch);
    std::size_t n = 0;
    while (n < bytes.size() && bytes[n] >= 0x20 && bytes[n] < 0x7F) ++n;
    if (n == 0 || n == bytes.size() || bytes[n] != 0) return 0;
    return hash_bytes(bytes.data(), n, 1);
}

// A string the code addresses at address: ASCII or UTF-16 text, ended by a
// NUL, of at least min_string characters; 0 when it is none.
std::uint64_t string_hash(const MemorySource& memory, std::uint64_t address) {
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = bytes_at(memory, address, 2 * max_string + 2, scratch);
    auto text = [](std::uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t n = 0;
    while (n < bytes.size() && n < max_string && text(bytes[n])) ++n;
    if (n >= min_string && (n == max_string || (n < bytes.size() && bytes[n] == 0))) return hash_bytes(bytes.data(), n, 2);
    std::size_t w = 0;
    while (2 * w + 1 < bytes.size() && w < max_string && text(bytes[2 * w]) && bytes[2 * w + 1] == 0) ++w;
    if (w >= min_string && (w == max_string || (2 * w + 1 < bytes.size() && bytes[2 * w] == 0 && bytes[2 * w + 1] == 0))) {
        std::vector<std::uint8_t> narrow(w);
        for (std::size_t i = 0; i < w; ++i) narrow[i] = bytes[2 * i];
        return hash_bytes(narrow.data(), w, 2);
    }
    return 0;
}

// Opcodes whose ModRM reg field extends the opcode rather than naming a register.
bool reg_is_opcode(const decoder::Instruction& i) {
    if (i.map == 0) {
        switch (i.opcode) {
        case 0x80: case 0x81: case 0x83: case 0x8F: case 0xC0: case 0xC1: case 0xC6: case 0xC7:
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xF6: case 0xF7: case 0xFE: case 0xFF:
            return true;
        default:
            return false;
        }
    }
    if (i.map == 1) {
        switch (i.opcode) {
        case 0x00: case 0x01: case 0x18: case 0x71: case 0x72: case 0x73: case 0xAE: case 0xBA: case 0xC7:
            return true;
        default:
            return false;
        }
    }
    return false;
}

}  // namespace

std::uint32_t instruction_class(const decoder::Instruction& i, const ImageSpan& image) {
    std::uint32_t map = i.map;
    std::uint32_t op = i.opcode;
    if (map == 0) {
        if ((op >= 0x50 && op <= 0x5F) || (op >= 0xB0 && op <= 0xBF) || (op >= 0x91 && op <= 0x97)) op &= 0xF8;
        if (op == 0xEB) op = 0xE9;
    } else if (map == 1 && op >= 0x80 && op <= 0x8F) {
        map = 0;
        op = 0x70 + (op - 0x80);
    }
    // A condition and its opposite alike: compilers turn branches around
    // as they lay out the blocks.
    if ((map == 0 && op >= 0x70 && op <= 0x7F) || (map == 1 && ((op >= 0x40 && op <= 0x4F) || (op >= 0x90 && op <= 0x9F)))) {
        op &= 0xFE;
    }
    std::uint32_t form = 0;
    if (i.has_modrm) form = (i.modrm >> 6) == 3 ? 1 : i.rip_relative || image_relative(i, image) ? 3 : 2;
    const std::uint32_t ext = i.has_modrm && reg_is_opcode(i) ? ((i.modrm >> 3) & 7u) + 1 : 0;
    return map << 16 | op << 8 | form << 4 | ext | (i.vex ? 0x80u : 0u);
}

namespace {

bool is_padding(const decoder::Instruction& i) {
    return i.map == 0 ? (i.opcode == 0x90 || i.opcode == 0xCC) : (i.map == 1 && i.opcode == 0x1F);
}

// The value of an immediate that ends the instruction, for the opcodes whose
// immediate is 32 bits (or 64, mov r64, imm64); false for others.
bool immediate(const decoder::Instruction& i, const std::uint8_t* bytes, std::int64_t& value) {
    if (i.map != 0 || bytes[0] == 0x66) return false;
    const std::uint8_t op = i.opcode;
    const bool imm32 = op == 0x05 || op == 0x0D || op == 0x15 || op == 0x1D || op == 0x25 || op == 0x2D ||
                       op == 0x35 || op == 0x3D || op == 0x68 || op == 0x69 || op == 0x81 || op == 0xC7 ||
                       (op >= 0xB8 && op <= 0xBF);
    if (!imm32 || i.length < 5) return false;
    if (op >= 0xB8 && op <= 0xBF && i.length >= 10) {
        std::memcpy(&value, bytes + i.length - 8, 8);
        return true;
    }
    std::int32_t v = 0;
    std::memcpy(&v, bytes + i.length - 4, 4);
    value = v;
    return true;
}

void sort_unique(std::vector<std::uint64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Pairs in common of two ascending lists (with repeats).
std::size_t shared(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    std::size_t i = 0, j = 0, n = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) ++i;
        else if (b[j] < a[i]) ++j;
        else {
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

// The same of two ascending lists of (item, how often).
std::size_t shared_counted(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& a,
                           const std::vector<std::pair<std::uint64_t, std::uint32_t>>& b) {
    std::size_t i = 0, j = 0, n = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].first < b[j].first) ++i;
        else if (b[j].first < a[i].first) ++j;
        else n += std::min(a[i++].second, b[j++].second);
    }
    return n;
}

double ratio(std::uint32_t a, std::uint32_t b) {
    return (static_cast<double>(std::min(a, b)) + 1) / (static_cast<double>(std::max(a, b)) + 1);
}

}  // namespace

ImageNames image_names(const MemorySource& memory, std::uint64_t base) {
    ImageNames names;
    names.span = image_span(memory, base);
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    if (!image_data_directory(memory, base, import_directory, rva, size)) return names;
    // Every descriptor and every slot read counts against one budget for
    // all of them: thousands of descriptors that share one long lookup table
    // cost no more than a table that long.
    constexpr std::size_t max_descriptors = 4096;
    std::size_t slots_left = std::size_t{1} << 18;
    for (std::size_t d = 0; d < max_descriptors && slots_left != 0; ++d, --slots_left) {
        const std::uint64_t descriptor = base + rva + d * import_descriptor_size;
        std::uint32_t lookup = 0;
        std::uint32_t dll = 0;
        std::uint32_t slots = 0;
        if (!read_value(memory, descriptor, lookup) || !read_value(memory, descriptor + 12, dll) ||
            !read_value(memory, descriptor + 16, slots) || (dll == 0 && slots == 0)) {
            break;
        }
        // The lookup table stays as the linker wrote it; the slots are bound
        // at load time (and in a dump hold addresses).
        const std::uint32_t names_at = lookup != 0 ? lookup : slots;
        for (std::size_t s = 0; slots_left > 1; ++s, --slots_left) {
            std::uint64_t entry = 0;
            if (!read_value(memory, base + names_at + 8 * s, entry) || entry == 0) break;
            std::uint64_t hash = 0;
            if (entry >> 63) hash = mix((entry & 0xFFFF) ^ (std::uint64_t{dll} << 20));
            else if (entry < 0x80000000) hash = name_hash(memory, base + entry + 2);
            if (hash != 0) names.import_slots[slots + 8 * s] = hash;
        }
    }
    return names;
}

Fingerprint take_fingerprint(const MemorySource& memory, std::uint64_t base, const ImageNames& names,
                             const FunctionExtent& function) {
    Fingerprint f;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> probe;
    std::vector<std::uint64_t> leaders{function.begin};
    std::vector<std::uint32_t> classes;
    std::uint64_t at = function.begin;
    auto import_at = [&](std::uint64_t slot) {
        const auto it = names.import_slots.find(slot);
        if (it != names.import_slots.end()) f.imports.push_back(it->second);
    };
    const std::span<const std::uint8_t> code = bytes_at(
        memory, base + function.begin,
        static_cast<std::size_t>(std::min<std::uint64_t>(function.end - function.begin, max_fingerprinted_bytes)), scratch);
    while (at - function.begin < code.size()) {
        const std::span<const std::uint8_t> bytes = code.subspan(static_cast<std::size_t>(at - function.begin));
        decoder::Instruction i;
        if (decoder::decode(bytes.data(), bytes.size(), i) != decoder::Status::ok) break;
        const std::uint64_t next = at + i.length;
        if (!is_padding(i)) {
            classes.push_back(instruction_class(i, names.span));
            ++f.instructions;
        }
        if (i.rip_relative) {
            const std::uint64_t target = next + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.disp));
            const bool through = i.map == 0 && i.opcode == 0xFF && ((i.modrm >> 3) & 7) >= 2 && ((i.modrm >> 3) & 7) <= 5;
            if (through) import_at(target);
            else if (const std::uint64_t s = string_hash(memory, base + target)) f.strings.push_back(s);
        }
        std::int64_t value = 0;
        if (immediate(i, bytes.data(), value) && (value >= min_constant || value <= -min_constant)) {
            f.constants.push_back(static_cast<std::uint64_t>(value));
        }
        const std::uint64_t target = next + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.rel));
        switch (i.flow) {
        case decoder::Flow::call:
        case decoder::Flow::indirect_call:
            ++f.calls;
            if (i.flow == decoder::Flow::call) {
                f.callees.push_back(target);
                // A call of a thunk that jumps through an import slot calls the import.
                const std::span<const std::uint8_t> thunk = bytes_at(memory, base + target, max_instruction, probe);
                decoder::Instruction j;
                if (!thunk.empty() && decoder::decode(thunk.data(), thunk.size(), j) == decoder::Status::ok &&
                    j.flow == decoder::Flow::indirect_jump && j.rip_relative) {
                    import_at(target + j.length + static_cast<std::uint64_t>(static_cast<std::int64_t>(j.disp)));
                }
            }
            break;
        case decoder::Flow::cond_jump:
            f.edges += 2;
            if (target >= function.begin && target < function.end) leaders.push_back(target);
            leaders.push_back(next);
            break;
        case decoder::Flow::jump:
            f.edges += 1;
            if (target >= function.begin && target < function.end) leaders.push_back(target);
            else f.callees.push_back(target);
            leaders.push_back(next);
            break;
        case decoder::Flow::ret:
        case decoder::Flow::indirect_jump:
        case decoder::Flow::stop:
            leaders.push_back(next);
            break;
        case decoder::Flow::next:
            break;
        }
        at = next;
    }
    sort_unique(leaders);
    f.blocks = static_cast<std::uint32_t>(std::count_if(leaders.begin(), leaders.end(), [&](std::uint64_t l) { return l < at; }));
    std::vector<std::uint64_t> grams;
    grams.reserve(classes.size() * 3);
    for (std::size_t k = 0; k < classes.size(); ++k) {
        const std::uint64_t one = mix(classes[k]);
        grams.push_back(one);
        if (k >= 1) {
            const std::uint64_t two = mix(one ^ (std::uint64_t{classes[k - 1]} << 32) ^ 0x2222);
            grams.push_back(two);
            if (k >= 2) grams.push_back(mix(two ^ (std::uint64_t{classes[k - 2]} << 24) ^ 0x3333));
        }
    }
    std::sort(grams.begin(), grams.end());
    f.gram_count = grams.size();
    for (std::uint64_t g : grams) {
        if (!f.grams.empty() && f.grams.back().first == g) ++f.grams.back().second;
        else f.grams.push_back({g, 1});
    }
    sort_unique(f.strings);
    sort_unique(f.imports);
    sort_unique(f.constants);
    sort_unique(f.callees);
    return f;
}

std::vector<std::uint64_t> direct_callees(const MemorySource& memory, std::uint64_t base, const FunctionExtent& function) {
    std::vector<std::uint64_t> callees;
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> code =
        bytes_at(memory, base + function.begin, static_cast<std::size_t>(function.end - function.begin), scratch);
    std::uint64_t at = function.begin;
    while (at - function.begin < code.size()) {
        const std::span<const std::uint8_t> bytes = code.subspan(static_cast<std::size_t>(at - function.begin));
        decoder::Instruction i;
        if (decoder::decode(bytes.data(), bytes.size(), i) != decoder::Status::ok) break;
        at += i.length;
        if (i.flow != decoder::Flow::call && i.flow != decoder::Flow::jump) continue;
        const std::uint64_t target = at + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.rel));
        if (i.flow == decoder::Flow::call || target < function.begin || target >= function.end) callees.push_back(target);
    }
    sort_unique(callees);
    return callees;
}

Similarity compare(const Fingerprint& a, const Fingerprint& b) { return compare(a, b, shared_counted(a.grams, b.grams)); }

Similarity compare(const Fingerprint& a, const Fingerprint& b, std::size_t common) {
    Similarity s;
    const std::size_t all = a.gram_count + b.gram_count - common;
    s.instructions = all == 0 ? 1.0 : static_cast<double>(common) / static_cast<double>(all);
    s.grams_shared = common;
    s.grams_total = all;
    s.blocks_a = a.blocks;
    s.blocks_b = b.blocks;
    s.edges_a = a.edges;
    s.edges_b = b.edges;
    s.calls_a = a.calls;
    s.calls_b = b.calls;
    s.shape = (ratio(a.blocks, b.blocks) + ratio(a.edges, b.edges) + ratio(a.calls, b.calls)) / 3;
    s.size = ratio(a.instructions, b.instructions);
    s.instructions_a = a.instructions;
    s.instructions_b = b.instructions;
    s.strings_shared = shared(a.strings, b.strings);
    s.strings_total = a.strings.size() + b.strings.size() - s.strings_shared;
    s.imports_shared = shared(a.imports, b.imports);
    s.imports_total = a.imports.size() + b.imports.size() - s.imports_shared;
    s.constants_shared = shared(a.constants, b.constants);
    s.constants_total = a.constants.size() + b.constants.size() - s.constants_shared;
    double sum = weight_instructions * s.instructions + weight_shape * s.shape + weight_size * s.size;
    double weights = weight_instructions + weight_shape + weight_size;
    auto add = [&](std::size_t shared_count, std::size_t total, double weight) {
        if (total == 0) return;
        sum += weight * static_cast<double>(shared_count) / static_cast<double>(total);
        weights += weight;
    };
    add(s.strings_shared, s.strings_total, weight_strings);
    add(s.imports_shared, s.imports_total, weight_imports);
    add(s.constants_shared, s.constants_total, weight_constants);
    s.score = sum / weights;
    return s;
}

std::string evidence_text(const Similarity& s) {
    char line[256];
    std::snprintf(line, sizeof line, "instructions %.2f, flow graph %.2f, size %.2f (%u and %u instructions)", s.instructions,
                  s.shape, s.size, s.instructions_a, s.instructions_b);
    std::string out = line;
    auto part = [&](const char* name, std::size_t shared_count, std::size_t total) {
        if (total == 0) return;
        out += ", " + std::string(name) + " " + std::to_string(shared_count) + "/" + std::to_string(total);
    };
    part("strings", s.strings_shared, s.strings_total);
    part("imports", s.imports_shared, s.imports_total);
    part("constants", s.constants_shared, s.constants_total);
    return out;
}

// Of the two compared, a is the reference's function and b the candidate.
std::vector<EvidenceFeature> evidence_features(const Similarity& s) {
    auto count = [](std::size_t n) { return static_cast<double>(n); };
    std::vector<EvidenceFeature> out{
        {"instructions", s.instructions, {{"shared", count(s.grams_shared)}, {"total", count(s.grams_total)}}},
        {"flow_graph",
         s.shape,
         {{"blocks", s.blocks_b}, {"reference_blocks", s.blocks_a}, {"branches", s.edges_b},
          {"reference_branches", s.edges_a}, {"calls", s.calls_b}, {"reference_calls", s.calls_a}}},
        {"size", s.size, {{"instructions", s.instructions_b}, {"reference_instructions", s.instructions_a}}},
    };
    auto part = [&](const char* name, std::size_t shared_count, std::size_t total) {
        if (total == 0) return;
        out.push_back({name, static_cast<double>(shared_count) / static_cast<double>(total),
                       {{"shared", count(shared_count)}, {"total", count(total)}}});
    };
    part("strings", s.strings_shared, s.strings_total);
    part("imports", s.imports_shared, s.imports_total);
    part("constants", s.constants_shared, s.constants_total);
    out.push_back({"fingerprint", s.score, {}});
    return out;
}
