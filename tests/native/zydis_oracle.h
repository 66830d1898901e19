#pragma once
// Differential checking of our decoder against Zydis: one instruction at a
// time, a linear sweep over the functions of a PE image, and random bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hook/decoder.h"
#include "pe_reader.h"

namespace oracle {

// What Zydis says about the bytes at one address.
struct ZydisView {
    bool ok = false;
    std::uint8_t length = 0;
    bool rip_relative = false;
    // An explicit memory operand with a 32-bit displacement and an index
    // register or no base register (the decoder's indexed_disp).
    bool indexed_disp = false;
    std::uint8_t disp_offset = 0;  // of either kind
    std::int64_t disp = 0;
    bool has_rel = false;
    std::uint8_t rel_offset = 0;
    std::uint8_t rel_size = 0;  // bytes
    std::int64_t rel = 0;
    bool is_branch = false;           // a jump, call or return of some kind
    bool flow_known = false;          // expected_flow is meaningful
    decoder::Flow expected_flow = decoder::Flow::next;
    bool mvex = false;                // Knights Corner's MVEX encoding
    std::string mnemonic;             // for reports
    // How the instruction moves rsp once it is done (a call counts as done
    // when it has returned): push -8, pop +8, sub/add rsp with an immediate;
    // rsp_known is false for any other write of rsp.
    bool rsp_known = true;
    std::int64_t rsp_delta = 0;
};

ZydisView decode_with_zydis(const std::uint8_t* code, std::size_t available);

enum class Verdict {
    agree,          // both decode with the same length and fields, or both refuse
    refused,        // we return invalid or unsupported where Zydis decodes
    known_quirk,    // a documented class where Zydis is wrong
    disagree,       // anything else: a fault of ours until shown otherwise
};

struct Comparison {
    Verdict verdict = Verdict::agree;
    decoder::Status status = decoder::Status::ok;
    decoder::Instruction ours;
    ZydisView zydis;
    std::string reason;  // for disagree and known_quirk
    std::string kind;    // the class of a disagreement, without values
};

Comparison compare(const std::uint8_t* code, std::size_t available);

// Running totals of a sweep.
struct Tally {
    std::uint64_t functions = 0;
    std::uint64_t instructions = 0;        // decoded by both and compared
    std::uint64_t disagreements = 0;
    std::uint64_t known_quirks = 0;
    std::uint64_t unsupported = 0;          // we say unsupported, Zydis decodes
    std::uint64_t invalid = 0;              // we say invalid, Zydis decodes
    std::map<std::string, std::uint64_t> refused_by_opcode;
    std::map<std::string, std::uint64_t> quirks_by_reason;
    std::map<std::string, std::uint64_t> disagreements_by_kind;  // kind and opcode
    std::vector<std::string> disagreement_samples;  // the first few, with bytes

    void add(const Comparison& c, const std::uint8_t* code, std::size_t available);
};

// Decodes every function of the image from its start towards its end, both
// ways, until the end or until either decoder stops.
void sweep_image(const pe::Image& image, Tally& tally);

// Compares count buffers of 15 random bytes (seeded).
void sweep_random(std::uint64_t seed, std::uint64_t count, Tally& tally, std::uint64_t& length_agreements);

// "48 8B 05 ..": the bytes as hex.
std::string hex(const std::uint8_t* code, std::size_t size);

// "map 1 0x0D prefetch ...": a short key of our opcode for histograms.
std::string opcode_key(const decoder::Instruction& ours, const ZydisView& zydis);

// The n largest entries of a histogram, one "count  key" per line.
std::string top_entries(const std::map<std::string, std::uint64_t>& histogram, std::size_t n);

}  // namespace oracle
