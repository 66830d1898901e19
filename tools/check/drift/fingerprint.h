#pragma once
// A fingerprint of a whole function, for finding it again in another build
// of the program: the shape of its instructions with the registers, sizes
// and addresses left out, its flow graph's size, and what it refers to that
// a new build keeps (the strings it reads, the imports it calls, its larger
// constants). Two fingerprints compare to a similarity from 0 to 1.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detect/candidates.h"
#include "hook/decoder.h"
#include "image/function_extent.h"
#include "image/relocation_fields.h"
#include "scan/memory_source.h"

// What an image's code refers to by name: its import slots, each with a
// hash of the name (or ordinal) it imports, read from the import directory.
struct ImageNames {
    std::unordered_map<std::uint64_t, std::uint64_t> import_slots;  // slot offset from base -> name hash
    ImageSpan span;  // a displacement in it is an address in the image, like a RIP-relative one
};

ImageNames image_names(const MemorySource& memory, std::uint64_t base);

struct Fingerprint {
    // Instruction n-grams (1 to 3), hashed, ascending, each with how often
    // it occurs; and how many there are in all.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> grams;
    std::size_t gram_count = 0;
    std::vector<std::uint64_t> strings;    // hashes of the strings it addresses, ascending, unique
    std::vector<std::uint64_t> imports;    // hashes of the imports it calls, ascending, unique
    std::vector<std::uint64_t> constants;  // its immediates of 4096 and more in size, ascending, unique
    std::uint32_t instructions = 0;
    std::uint32_t blocks = 0;  // basic blocks: the first instruction and every branch target or instruction after a branch
    std::uint32_t edges = 0;   // branches: two for a conditional one, one for a jump
    std::uint32_t calls = 0;
    // The offsets its direct calls and its jumps out of it lead to (tail
    // calls), ascending, unique: its place in the call graph.
    std::vector<std::uint64_t> callees;
};

// The instruction with its registers, operand sizes and addresses left out:
// its opcode (the register folded out of those that carry one, short and
// near branches alike, a condition and its opposite alike), whether it reads
// memory (at an address in the image, RIP-relative or image-relative, or
// not), and the reg field where that is part of the opcode. Without the
// image's span an image-relative operand reads memory like any other.
std::uint32_t instruction_class(const decoder::Instruction& instruction, const ImageSpan& image = {});

// The fingerprint of the function's code, decoded with the plugin's decoder
// (up to the first instruction it cannot decode).
Fingerprint take_fingerprint(const MemorySource& memory, std::uint64_t base, const ImageNames& names,
                             const FunctionExtent& function);

// How alike two functions are, feature by feature, and overall.
struct Similarity {
    double score = 0;          // from 0 to 1, the weighted mean of the features present
    double instructions = 0;   // shared n-grams over all of both
    double shape = 0;          // blocks, branches and calls
    double size = 0;           // instruction counts
    std::uint32_t instructions_a = 0, instructions_b = 0;
    std::size_t grams_shared = 0, grams_total = 0;          // n-grams, with their repeats, of the union
    std::uint32_t blocks_a = 0, blocks_b = 0, edges_a = 0, edges_b = 0, calls_a = 0, calls_b = 0;
    std::size_t strings_shared = 0, strings_total = 0;      // of the union
    std::size_t imports_shared = 0, imports_total = 0;
    std::size_t constants_shared = 0, constants_total = 0;
};

Similarity compare(const Fingerprint& a, const Fingerprint& b);

// The same, given how many n-grams the two share (counted with their
// repeats), as an index of many fingerprints' n-grams finds it.
Similarity compare(const Fingerprint& a, const Fingerprint& b, std::size_t shared_grams);

// The callees of the function alone (as its fingerprint has them), decoded
// without the rest of the fingerprint.
std::vector<std::uint64_t> direct_callees(const MemorySource& memory, std::uint64_t base, const FunctionExtent& function);

// The evidence of a similarity in one line ("instructions 0.93, flow graph
// 0.97, size 0.98, strings 2/2, imports 1/1").
std::string evidence_text(const Similarity& similarity);

// The same feature by feature: instructions, flow_graph, size, and strings,
// imports and constants where either function has some; then fingerprint,
// the score they make together.
std::vector<EvidenceFeature> evidence_features(const Similarity& similarity);
