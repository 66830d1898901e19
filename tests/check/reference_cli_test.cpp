// brambleclock-check against the last build that worked (--reference): the
// functions of real builds found again after a change to each, and the rows
// that still match once but in the wrong place.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "detect/signature_text.h"
#include "hook/decoder.h"
#include "image/image_layout.h"
#include "image/pe_headers.h"
#include "image/relocation_fields.h"
#include "json_reader.h"
#include "pe_builder.h"
#include "tool_run.h"

namespace {

// A DLL laid out as the loader maps it, and its exports' offsets.
struct Dll {
    std::filesystem::path path;
    // Empty when the reader refuses the file. Since sections sit at their mapped addresses here,
    // an export's relative address can be used directly as an index.
    std::vector<std::uint8_t> image;
    std::map<std::string, std::uint32_t> exports;
};

// Reads a little-endian field wherever it lies; memcpy is used because the offset need not be
// aligned for T. A read that would pass the end gives zero, so load_dll can follow table addresses
// without testing each one first.
template <typename T>
T peek(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T value{};
    if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Lays the file out and walks the export table in the mapped image, where each table address is a
// plain index. A refused file gives a result with no image and no exports, which callers have to
// look for, because nothing else reports it.
Dll load_dll(const std::filesystem::path& path) {
    Dll dll;
    dll.path = path;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PeHeaders headers;
    if (!read_pe_headers(file, headers).empty()) return dll;
    dll.image = image_bytes(lay_out_file(file, headers));
    const std::vector<std::uint8_t>& m = dll.image;
    // The field at 0x3C gives the place of the PE signature. Its 4 bytes and the 20 of the file
    // header come before the optional header, hence 24. In a 64-bit optional header the export
    // table's directory entry is at +112.
    const auto optional = peek<std::uint32_t>(m, 0x3C) + 24;
    const auto directory = peek<std::uint32_t>(m, optional + 112);
    const auto names = peek<std::uint32_t>(m, directory + 24);
    const auto functions = peek<std::uint32_t>(m, directory + 28);
    const auto name_rvas = peek<std::uint32_t>(m, directory + 32);
    const auto ordinals = peek<std::uint32_t>(m, directory + 36);
    for (std::uint32_t i = 0; i < names; ++i) {
        const auto name_at = peek<std::uint32_t>(m, name_rvas + 4 * i);
        // Names and functions are two separate tables: the name's position selects a 16-bit entry
        // here, and that entry is the index into the function table. The export table's ordinal
        // base must not be added or taken off, as this index starts from 0.
        const auto ordinal = peek<std::uint16_t>(m, ordinals + 2 * i);
        if (name_at >= m.size()) continue;
        dll.exports[reinterpret_cast<const char*>(m.data() + name_at)] = peek<std::uint32_t>(m, functions + 4 * ordinal);
    }
    return dll;
}

// Counts the places where the pattern fits, overlapping ones included, over the entire image and
// without regard to regions. The bound is written as a sum because image.size() - pattern.size()
// would wrap round for a pattern longer than the image.
std::size_t occurrences(const std::vector<std::uint8_t>& image, const Pattern& pattern) {
    std::size_t n = 0;
    for (std::size_t at = 0; at + pattern.size() <= image.size(); ++at) {
        std::size_t i = 0;
        while (i < pattern.size() && (pattern[i] == wildcard_byte || pattern[i] == image[at + i])) ++i;
        n += i == pattern.size() ? 1 : 0;
    }
    return n;
}

// The signature a mod author's tool makes of the function at rva: from its
// first byte, whole instructions, relative and RIP-relative fields open,
// the shortest of 16 to 48 bytes found nowhere else; empty when none is.
std::string signature_of(const Dll& dll, std::uint32_t rva) {
    // 64 bytes are enough for the longest try: decoding goes on while the length is below 48, and
    // an x86 instruction has at most 15 bytes, so it ends at 47 + 15 = 62 at the latest. Near the
    // image's end there are fewer.
    const std::span<const std::uint8_t> code(dll.image.data() + rva, std::min<std::size_t>(64, dll.image.size() - rva));
    const std::vector<bool> fields = relocation_fields(code);
    std::size_t length = 0;
    while (length < 48) {
        decoder::Instruction instruction;
        if (decoder::decode(code.data() + length, code.size() - length, instruction) != decoder::Status::ok) break;
        length += instruction.length;
        // Too short to try yet, so the next instruction is added. A length that jumps past 48 also
        // lands here, and the loop condition then ends the search with an empty result.
        if (length < 16 || length > 48) continue;
        Pattern pattern(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(length));
        for (std::size_t i = 0; i < length; ++i) {
            if (fields[i]) pattern[i] = wildcard_byte;
        }
        // Uniqueness is tested after the relocated fields are opened, since opening them can make
        // other places fit. If the pattern occurs more than once, the loop goes on and makes it
        // one instruction longer.
        if (occurrences(dll.image, pattern) == 1) return signature_text(pattern);
    }
    return {};
}

// Cuts one row out of the tool's JSON as text. This leans on how the tool prints it: a row begins
// with its name and stays on one line, candidates included. Empty when there is no such row.
std::string json_row(const std::string& json, const std::string& name) {
    const std::size_t at = json.find("{\"name\": \"" + name + "\"");
    if (at == std::string::npos) return {};
    return json.substr(at, json.find('\n', at) - at);
}

// The value of "key" (a number, null, or a string without escapes) after from.
std::string json_value(const std::string& line, const std::string& key, std::size_t from = 0) {
    // The 4 added to the key's length covers its two quotes, the colon and the space, so begin is
    // the value's first character. From a line holding "matches": 1, the result is 1. A missing
    // key gives an empty string, while a JSON null gives the word null; the tests tell the two
    // apart.
    const std::size_t at = line.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size() + 4;
    if (line[begin] == '"') return line.substr(begin + 1, line.find('"', begin + 1) - begin - 1);
    return line.substr(begin, line.find_first_of(",}]", begin) - begin);
}

struct FirstCandidate {
    bool listed = false;
    std::uint64_t offset = 0;
    std::string basis;
    std::string proposed;  // "null" when none is confident
};

// Takes the first entry of the row's candidate list. The search text includes the opening brace,
// so an empty list counts as none listed. The values are looked up from the list onward, because
// the row has an offset of its own before it that would otherwise be picked up.
FirstCandidate first_candidate(const std::string& row) {
    FirstCandidate c;
    const std::size_t list = row.find("\"candidates\": [{");
    if (list == std::string::npos) return c;
    c.listed = true;
    c.offset = std::stoull(json_value(row, "offset", list));
    c.basis = json_value(row, "basis", list);
    c.proposed = json_value(row, "proposed", list);
    return c;
}

// Runs the tool on the file with the loadFile row's signature replaced by the given text. The
// answer is the number of matches, with the offset added when there is exactly one: "1 at 4096",
// but plain "0" or "2".
std::string matches_with(const std::filesystem::path& file, const std::string& text) {
    const std::string row = json_row(check({"--json", "--signature", "loadFile=" + text, file.string()}).out, "loadFile");
    return json_value(row, "matches") + (json_value(row, "matches") == "1" ? " at " + json_value(row, "offset") : "");
}

// The first candidate of the row of that name in a JSON answer, or null.
const JsonValue& first_of(const JsonValue& answer, const std::string& name) {
    // Static, so that a reference to it can be returned when the row or its candidates are
    // missing. In the other case the reference points into the answer, so callers must keep that
    // answer in a variable for as long as they use it.
    static const JsonValue none;
    for (const JsonValue& row : answer["signatures"].array) {
        if (row["name"].string == name) return row["candidates"].array.empty() ? none : row["candidates"][0];
    }
    return none;
}

// Parses the output of a run and fails the test when it is not well-formed JSON, showing what was
// printed.
JsonValue json_of(const ProgramRun& run) {
    const JsonDocument doc = read_json(run.out);
    EXPECT_EQ(doc.error, "") << run.out;
    return doc.value;
}

// One function that both builds export under the same name, with the change it went through
// between them.
struct DriftCase {
    const char* change;
    const char* function;
    // The two builds have the same bytes (open ones aside) where the old
    // signature reaches: a signature at the new function also finds the old.
    bool shared;
};

TEST(CheckReference, EachRealChangeFindsItsFunctionFirstWithAReferenceAndProposesNoWrongOneWithout) {
    const Dll old = load_dll(BRAMBLECLOCK_DRIFT_OLD);
    const Dll now = load_dll(BRAMBLECLOCK_DRIFT_NEW);
    ASSERT_FALSE(old.exports.empty());
    ASSERT_FALSE(now.exports.empty());
    const DriftCase cases[] = {
        {"register allocation (three more registers pushed first)", "entry_rename", false},
        {"frame size", "entry_describe", true},
        {"an early check removed", "entry_load", false},
        {"moved far, a constant changed", "entry_hash", true},
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.change);
        const std::uint32_t was = old.exports.at(c.function);
        const std::uint32_t is = now.exports.at(c.function);
        const std::string signature = signature_of(old, was);
        ASSERT_FALSE(signature.empty());
        // First makes sure of the starting point: in the old build the signature finds its
        // function and nothing else.
        ASSERT_EQ(matches_with(old.path, signature), "1 at " + std::to_string(was));
        // If the signature still found the function in the new build, there would be nothing to
        // recover and the case would prove nothing.
        ASSERT_NE(matches_with(now.path, signature), "1 at " + std::to_string(is)) << "the change left the signature whole";

        const ProgramRun with = check({"--json", "--signature", "loadFile=" + signature, "--reference", old.path.string(),
                                       now.path.string()});
        const FirstCandidate best = first_candidate(json_row(with.out, "loadFile"));
        ASSERT_TRUE(best.listed) << with.out;
        EXPECT_EQ(best.basis, "reference");
        EXPECT_EQ(best.offset, is) << with.out;
        // A proposal may be missing when the tool is not confident. When there is one, it must
        // find the new function and nothing else.
        if (best.proposed != "null") {
            EXPECT_EQ(matches_with(now.path, best.proposed), "1 at " + std::to_string(is));
        }
        // Its signature keeps what the builds share and says whether it
        // finds the old function too, as the old build shows.
        const JsonValue answer = json_of(with);
        const JsonValue& first = first_of(answer, "loadFile");
        ASSERT_FALSE(first["signature"].is_null()) << with.out;
        const std::string alone = first["signature"].string;
        EXPECT_EQ(matches_with(now.path, alone), "1 at " + std::to_string(is));
        // The tool's own statement about the old build is compared with what is expected, and the
        // next line confirms it by running the signature on the old build.
        EXPECT_EQ(first["in_reference"]["finds_function"].boolean, c.shared) << with.out;
        EXPECT_EQ(matches_with(old.path, alone) == "1 at " + std::to_string(was), c.shared) << alone;
        if (c.shared) {
            // Where the builds agree over the old signature's reach, the new signature must share
            // at least as many bytes as the old one has, open bytes counted.
            EXPECT_GE(first["shared_bytes"].number, static_cast<double>(parse_pattern(signature).size()));
        }

        const ProgramRun without = check({"--json", "--signature", "loadFile=" + signature, now.path.string()});
        const FirstCandidate near = first_candidate(json_row(without.out, "loadFile"));
        // Without a reference the tool may list nothing or decline to propose. What it must not do
        // is propose a signature for a wrong function.
        if (near.listed && near.proposed != "null") {
            EXPECT_EQ(near.offset, is) << without.out;
        }
    }
}

// Functions planted 0x100 apart from 0x1000 on, each listed in the
// exception directory; returns the file.
std::filesystem::path image_with(const std::string& name, const std::vector<std::vector<std::uint8_t>>& functions) {
    PeBuilder b = PeBuilder::typical();
    std::vector<std::uint8_t>& text = b.sections[0].bytes;
    std::vector<std::uint8_t> pdata;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const auto rva = static_cast<std::uint32_t>(0x1000 + 0x100 * i);
        // The spacing limits what can be planted: a function of more than 0x100 bytes would run
        // into the next one, and .text's 0x1800 bytes have room for 24 of them.
        std::copy(functions[i].begin(), functions[i].end(), text.begin() + static_cast<std::ptrdiff_t>(0x100 * i));
        // An exception directory entry is 12 bytes: the function's start, its end and the address
        // of its unwind data. The first function, with 56 bytes, gets 0x1000 and 0x1038. The
        // entries all name the start of .rdata as their unwind data.
        pdata.resize(pdata.size() + 12);
        poke<std::uint32_t>(pdata, pdata.size() - 12, rva);
        poke<std::uint32_t>(pdata, pdata.size() - 8, rva + static_cast<std::uint32_t>(functions[i].size()));
        poke<std::uint32_t>(pdata, pdata.size() - 4, 0x3000);
    }
    // 0x6000 is where the typical image ends, so the new section follows .data without a gap. The
    // directory fields set next must name the same address and size, or the function bounds would
    // not be found.
    b.sections.push_back({".pdata", 0x6000, static_cast<std::uint32_t>(pdata.size()), scn_rdata, pdata});
    b.exception_rva = 0x6000;
    b.exception_size = static_cast<std::uint32_t>(pdata.size());
    return write_file(name, b.build());
}

// Joins two pieces of code. The left one is taken by value and extended, so shared constants such
// as load_file are left as they are.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The function the loadFile row describes, whole (its table text, the call
// and lea operands filled in).
const std::vector<std::uint8_t> load_file = {
    0x40, 0x53, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x8B, 0xD9, 0xE8, 0x10, 0x20, 0x00, 0x00, 0x48, 0x8D, 0x05, 0x30,
    0x40, 0x00, 0x00, 0x48, 0x89, 0x03, 0x33, 0xC0, 0x48, 0x89, 0x83, 0x98, 0x00, 0x00, 0x00, 0x48, 0x89, 0x83,
    0xA0, 0x00, 0x00, 0x00, 0x48, 0x89, 0x83, 0xA8, 0x00, 0x00, 0x00, 0x48, 0x8B, 0xC3, 0x48, 0x83, 0xC4, 0x20,
    0x5B, 0xC3};
// Another function's work: loads, arithmetic and a loop.
const std::vector<std::uint8_t> other_body = {
    0x48, 0x8B, 0x43, 0x08,              // mov rax, [rbx+8]
    0x48, 0x85, 0xC0,                    // test rax, rax
    0x74, 0x12,                          // je +18
    0x0F, 0xAF, 0xC1,                    // imul eax, ecx
    0x48, 0xFF, 0xC0,                    // inc rax
    0x48, 0x31, 0xC9,                    // xor rcx, rcx
    0x48, 0xD1, 0xE8,                    // shr rax, 1
    0x48, 0x39, 0xC8,                    // cmp rax, rcx
    0x75, 0xF5,                          // jne back
    0x89, 0x43, 0x10,                    // mov [rbx+16], eax
    0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3,  // add rsp, 20h; pop rbx; ret
};

TEST(CheckReference, AnOldSignatureTwoBytesIntoItsFunctionIsSuspiciousWithAndWithoutAReference) {
    const std::vector<std::uint8_t> sibling = std::vector<std::uint8_t>{0x40, 0x57, 0x48, 0x83, 0xEC, 0x20} + other_body;
    const std::filesystem::path old = image_with("two_in_old.exe", {load_file, sibling});
    // The new build pushes one more register first: push r15.
    const std::filesystem::path now = image_with("two_in_new.exe", {std::vector<std::uint8_t>{0x41, 0x57} + load_file, sibling});

    const ProgramRun plain = check({"--json", now.string()});
    // The function starts at 0x1000, but its old first byte now comes after the two bytes of push
    // r15. The signature therefore still matches once, at 0x1002 = 4098, which a count of matches
    // alone would accept.
    EXPECT_NE(json_row(plain.out, "loadFile").find("\"matches\": 1, \"offset\": 4098"), std::string::npos) << plain.out;
    EXPECT_EQ(json_value(json_row(plain.out, "loadFile"), "suspicious"), "not at a function start");
    const ProgramRun text = check({now.string()});
    EXPECT_NE(text.out.find("suspicious: not at a function start; the plugin would hook this place"), std::string::npos)
        << text.out;

    const ProgramRun with = check({"--json", "--reference", old.string(), now.string()});
    const std::string why = json_value(json_row(with.out, "loadFile"), "suspicious");
    EXPECT_NE(why.find("2 bytes into the function at offset 0x1000, where the reference's match is 0 bytes into its function"),
              std::string::npos)
        << with.out;
    // Where the reference's function is now: the one the match lies in, from its start.
    const FirstCandidate where = first_candidate(json_row(with.out, "loadFile"));
    // The candidate is the function's real start, 0x1000, not the 0x1002 where the signature
    // matched.
    EXPECT_EQ(where.offset, 0x1000u) << with.out;
    EXPECT_EQ(where.basis, "reference") << with.out;
    // The reference's own match is at its function's start: nothing to say of it.
    const ProgramRun same = check({"--json", "--reference", old.string(), old.string()});
    EXPECT_EQ(json_value(json_row(same.out, "loadFile"), "suspicious"), "null") << same.out;
    EXPECT_FALSE(first_candidate(json_row(same.out, "loadFile")).listed) << same.out;
}

TEST(CheckReference, AnOldSignatureMatchingASiblingIsSuspiciousOnlyWithAReference) {
    const std::string signature = "40 53 48 83 EC 20 48 8B D9 E8";
    // Old: the row's function, and a sibling with another prologue.
    const std::vector<std::uint8_t> sibling_body = std::vector<std::uint8_t>{0x48, 0x8B, 0xD9, 0xE8, 0, 0, 0, 0} + other_body;
    const std::filesystem::path old =
        image_with("sibling_old.exe", {load_file, std::vector<std::uint8_t>{0x40, 0x53, 0x48, 0x83, 0xEC, 0x30} + sibling_body});
    // New: the row's function's frame grew; the sibling's now has the old prologue.
    std::vector<std::uint8_t> grown = load_file;
    // Bytes 5 and 53 are the sizes in sub rsp and add rsp. Both are changed so that the function
    // still gives back the stack it takes.
    grown[5] = 0x30;
    grown[53] = 0x30;
    const std::filesystem::path now =
        image_with("sibling_new.exe", {grown, std::vector<std::uint8_t>{0x40, 0x53, 0x48, 0x83, 0xEC, 0x20} + sibling_body});
    ASSERT_EQ(matches_with(old, signature), "1 at 4096");
    // 4352 is 0x1100, the sibling. The signature matches once in either build, but not in the same
    // function.
    ASSERT_EQ(matches_with(now, signature), "1 at 4352");

    const ProgramRun plain = check({"--json", "--signature", "loadFile=" + signature, now.string()});
    // The match is at a function start and unique, so the new build by itself gives no ground for
    // doubt. It takes the reference to show that this is another function.
    EXPECT_EQ(json_value(json_row(plain.out, "loadFile"), "suspicious"), "null") << plain.out;
    const ProgramRun with = check({"--json", "--signature", "loadFile=" + signature, "--reference", old.string(), now.string()});
    const std::string why = json_value(json_row(with.out, "loadFile"), "suspicious");
    EXPECT_NE(why.find("its function is less like the reference's"), std::string::npos) << with.out;
    EXPECT_NE(why.find("than the function at offset 0x1000"), std::string::npos) << with.out;
    // The row's candidates by likeness name the function that grew, in JSON and in the text.
    const FirstCandidate where = first_candidate(json_row(with.out, "loadFile"));
    EXPECT_EQ(where.offset, 0x1000u) << with.out;
    EXPECT_EQ(where.basis, "reference") << with.out;
    const ProgramRun text = check({"--signature", "loadFile=" + signature, "--reference", old.string(), now.string()});
    EXPECT_NE(text.out.find("likest: offset 0x1000"), std::string::npos) << text.out;
}

TEST(CheckReference, AReferenceThatDoesNotMatchTheRowEitherSaysSoAndKeepsTheCandidatesByBytes) {
    std::vector<std::uint8_t> changed = load_file;
    // The frame size is a fixed byte of the row's signature, so this one change keeps the row from
    // matching. Both files get it, which leaves the reference with no match to compare from.
    changed[5] = 0x30;
    const std::filesystem::path now = image_with("unmatched_new.exe", {changed});
    const std::filesystem::path old = image_with("unmatched_old.exe", {changed});
    const ProgramRun with = check({"--json", "--reference", old.string(), now.string()});
    const std::string row = json_row(with.out, "loadFile");
    EXPECT_NE(row.find("\"reference_note\": \"the reference does not match it once either (0 matches there)"),
              std::string::npos)
        << row;
    EXPECT_EQ(first_candidate(row).basis, "bytes");
    EXPECT_EQ(first_candidate(row).offset, 0x1000u);
    const ProgramRun text = check({"--reference", old.string(), now.string()});
    EXPECT_NE(text.out.find("note: the reference does not match it once either"), std::string::npos) << text.out;
}

TEST(CheckReference, AReferenceDumpFindsWhatTheReferenceFileFindsAndSoDoesTheFileGivenAsADump) {
    const Dll old = load_dll(BRAMBLECLOCK_DRIFT_OLD);
    const Dll now = load_dll(BRAMBLECLOCK_DRIFT_NEW);
    ASSERT_FALSE(old.image.empty());
    const std::string signature = signature_of(old, old.exports.at("entry_load"));
    // The second is laid out as the file it is, not searched as a dump.
    for (const std::filesystem::path& dump : {write_file("drift_old_dump.bin", old.image), old.path}) {
        SCOPED_TRACE(dump.string());
        // The base is given for the dump's sake and is unlike the address the file was linked for.
        // The offsets found must not depend on it.
        const ProgramRun run = check({"--json", "--signature", "loadFile=" + signature, "--reference-image",
                                      dump.string(), "--reference-base", "0x7ff6a0000000", now.path.string()});
        const FirstCandidate best = first_candidate(json_row(run.out, "loadFile"));
        EXPECT_EQ(best.basis, "reference") << run.out;
        EXPECT_EQ(best.offset, now.exports.at("entry_load")) << run.out;
    }
}

TEST(CheckReference, TheReferenceBaseIsReadAndCheckedAsTheBaseIs) {
    const std::filesystem::path now = image_with("base_new.exe", {load_file});
    // A file aligned as its image is its own dump, here of 0x20000 bytes.
    PeBuilder b = PeBuilder::typical();
    // With file and section alignment both at 0x1000 and headers of one page, file offsets equal
    // image offsets, so the built file can be passed as a dump without laying it out.
    b.file_alignment = 0x1000;
    b.size_of_headers = 0x1000;
    std::vector<std::uint8_t> bytes = b.build();
    bytes.resize(0x20000, 0);
    const std::filesystem::path dump = write_file("base_dump.bin", bytes);
    const std::pair<std::string, std::string> bases[] = {
        {"12z", "is not a number"},
        {"0x10000000000000000", "is not a number"},  // past 64 bits
        {"5368709121", "is no module base"},
        {"0x800000000000", "past the user address space"},
        {"0xFFFFFFFFFFFF0000", "past the user address space"},  // its end wraps past 2^64
        {"0x7FFFFFFF0000", "past the user address space"},      // ends 0x10000 bytes past it
    };
    for (const auto& [base, expected] : bases) {
        SCOPED_TRACE(base);
        const ProgramRun as_image = check({"--image", dump.string(), "--base", base});
        EXPECT_EQ(as_image.exit_code, 2);
        ASSERT_NE(as_image.err.find(dump.string() + ": "), std::string::npos) << as_image.err;
        const ProgramRun as_reference = check({"--reference-image", dump.string(), "--reference-base", base, now.string()});
        EXPECT_EQ(as_reference.exit_code, 2);
        EXPECT_EQ(as_reference.out, "");
        const std::string said = "the reference " + dump.string() + ": ";
        // Has to hold before going on, because the position found here is used to cut out the
        // reason below.
        ASSERT_NE(as_reference.err.find(said), std::string::npos) << as_reference.err;
        // The same words for both.
        const std::string reason = as_reference.err.substr(as_reference.err.find(said) + said.size());
        EXPECT_NE(reason.find(expected), std::string::npos) << reason;
        // What follows the path must be the same text in both messages, so that a base is judged
        // by the same rules whichever option it comes with.
        EXPECT_EQ(as_image.err.substr(as_image.err.find(dump.string() + ": ") + dump.string().size() + 2), reason);
    }
    // The highest base that fits: 0x7FFFFFFE0000 + 0x20000 is exactly 0x800000000000, so the dump
    // ends at the limit and not past it. Status 1 instead of 2 shows that the base was accepted
    // and the check ran.
    EXPECT_EQ(check({"--reference-image", dump.string(), "--reference-base", "0x7FFFFFFE0000", now.string()}).exit_code, 1);
}

TEST(CheckReference, WithoutAReferenceAFunctionStartRanksAboveANearerPlaceInsideAFunction) {
    // The row's function changed in three bytes at a function start, and a
    // copy changed in one byte lies inside another function.
    std::vector<std::uint8_t> start = load_file;
    for (std::size_t at : {1u, 8u, 22u}) start[at] = 0x77;
    std::vector<std::uint8_t> inside = std::vector<std::uint8_t>{0x48, 0x83, 0xEC, 0x28} + load_file;
    // The 4 skips the sub rsp, 28h put in front, and 29 is the 0x98 of the first far store in
    // load_file. The copy thus starts at 0x1004, inside the function at 0x1000, and differs in one
    // byte against the three of the function at 0x1100.
    inside[4 + 29] = 0x77;
    const std::filesystem::path file = image_with("start_first.exe", {inside, start});
    const ProgramRun run = check({"--json", file.string()});
    const std::string row = json_row(run.out, "loadFile");
    const FirstCandidate best = first_candidate(row);
    EXPECT_EQ(best.offset, 0x1100u) << row;
    EXPECT_EQ(json_value(row, "function_start", row.find("\"candidates\"")), "true");
    // The nearer place shows as the start of its function, after it; with
    // the two so near, nothing is proposed.
    EXPECT_NE(row.find("\"offset\": 4096"), std::string::npos) << row;
    // 4100 is 0x1004, where the nearer bytes really begin. Listing it would offer a place in the
    // middle of a function to hook.
    EXPECT_EQ(row.find("\"offset\": 4100"), std::string::npos) << row;
    EXPECT_EQ(best.proposed, "null");
}

TEST(CheckReference, AReferenceThatIsNoX64ExecutableIsRefusedWithExitStatusTwo) {
    const std::filesystem::path now = image_with("refused_new.exe", {load_file});
    PeBuilder arm = PeBuilder::typical();
    arm.machine = 0xAA64;
    const struct {
        std::filesystem::path reference;
        std::vector<std::string> how;
        std::string said;
    } cases[] = {
        {write_file("not_pe.txt", {'h', 'e', 'l', 'l', 'o'}), {"--reference"}, "not a PE file"},
        {write_file("arm64.dll", arm.build()), {"--reference"}, "not an x86-64 image"},
        {write_file("empty_reference.bin", {}), {"--reference-image"}, "the dump is empty"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.how;
        args.push_back(c.reference.string());
        // A dump does not tell where it was loaded, so this option is given together with a base.
        // Without it the run could be refused for the wrong reason.
        if (c.how[0] == "--reference-image") args.insert(args.end(), {"--reference-base", "0x140000000"});
        args.push_back(now.string());
        const ProgramRun run = check(args);
        EXPECT_EQ(run.exit_code, 2) << c.said;
        EXPECT_NE(run.err.find("the reference " + c.reference.string() + ": " + c.said), std::string::npos) << run.err;
        // The first line break is also the last character, so the error is exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // A base for a reference that was not given is refused as well, instead of being ignored.
    EXPECT_EQ(check({"--reference-base", "0x140000000", now.string()}).exit_code, 2);
}

// The found line of a candidate by likeness sets its bytes against the
// reference function's instruction by instruction.
TEST(CheckReference, TheFoundLineMarksAnInstructionInsertedRemovedOrWidenedAsSuchAndNoMore) {
    const std::vector<std::uint8_t> sibling = std::vector<std::uint8_t>{0x40, 0x57, 0x48, 0x83, 0xEC, 0x20} + other_body;
    const std::filesystem::path old = image_with("aligned_old.exe", {load_file, sibling});
    auto without = [](std::vector<std::uint8_t> bytes, std::size_t at, std::size_t count) {
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
        return bytes;
    };
    // Swaps count bytes for others, possibly more or fewer. Nested calls work from the back: for
    // the widened frame the bytes at 50 are replaced before those at 2, since the change at 2 adds
    // three bytes and would shift everything behind it.
    auto replaced = [](std::vector<std::uint8_t> bytes, std::size_t at, std::size_t count, const std::vector<std::uint8_t>& with) {
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
        return bytes;
    };
    std::vector<std::uint8_t> grown = load_file;
    grown[5] = 0x30;
    grown[53] = 0x30;
    // sub rsp, 20h and add rsp, 20h widened to a 256-byte frame.
    const std::vector<std::uint8_t> widened = replaced(replaced(load_file, 50, 4, {0x48, 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00}),
                                                       2, 4, {0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00});
    // In the found line [30] is a changed byte, [+41] an added one and [-] one that is gone. Each
    // mark counts as a difference: widening the frame gives 81, 00 and three added bytes in sub
    // rsp and the same again in add rsp, so 10.
    const struct {
        const char* change;
        std::vector<std::uint8_t> function;
        const char* marked;  // the found line's start
        double differences;
    } cases[] = {
        {"push r15 inserted first", std::vector<std::uint8_t>{0x41, 0x57} + load_file,
         "[+41] [+57] 40 53 48 83 EC 20 48 8B D9 E8 ", 2},
        {"mov rbx, rcx removed", without(load_file, 6, 3), "40 53 48 83 EC 20 [-] [-] [-] E8 ", 3},
        {"the frame's size changed", grown, "40 53 48 83 EC [30] 48 8B D9 E8 ", 2},
        {"the frame's size widened to 32 bits", widened, "40 53 48 [81] EC [00] [+01] [+00] [+00] 48 8B D9 E8 ", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::filesystem::path now = image_with("aligned_new.exe", {c.function, sibling});
        const ProgramRun text = check({"--reference", old.string(), now.string()});
        const std::size_t likest = text.out.find("likest: offset 0x1000,");
        ASSERT_NE(likest, std::string::npos) << text.out;
        const std::size_t found = text.out.find("found    ", likest);
        ASSERT_NE(found, std::string::npos) << text.out;
        // 9 is the length of the label with its spaces, so the line starts at its first byte mark.
        // The search began at the likest entry, so that another candidate's line is not taken.
        const std::string line = text.out.substr(found + 9, text.out.find('\n', found) - found - 9);
        EXPECT_EQ(line.rfind(c.marked, 0), 0u) << line;
        const JsonValue answer = json_of(check({"--json", "--reference", old.string(), now.string()}));
        const JsonValue& first = first_of(answer, "loadFile");
        EXPECT_EQ(first["marked"].string, line);
        EXPECT_EQ(first["differences"].number, c.differences) << line;
    }
}

TEST(CheckReference, AProposalNeverReachesPastTheEndOfItsFunction) {
    // A short function whose every byte begins a longer one too: only the
    // padding after its end would tell them apart.
    const std::vector<std::uint8_t> longer = load_file + other_body;
    std::vector<std::uint8_t> old_longer = longer;
    // A different frame size keeps the row's signature from matching the longer function in the
    // old build, so the reference has one clear match, the short one. In the new build both get
    // 0x30 and their first 56 bytes are the same.
    old_longer[5] = 0x28;
    const std::filesystem::path old = image_with("end_old.exe", {load_file, old_longer});
    std::vector<std::uint8_t> grown = load_file;
    grown[5] = 0x30;
    std::vector<std::uint8_t> grown_longer = longer;
    grown_longer[5] = 0x30;
    const std::filesystem::path now = image_with("end_new.exe", {grown, grown_longer});
    const JsonValue answer = json_of(check({"--json", "--reference", old.string(), now.string()}));
    const JsonValue& first = first_of(answer, "loadFile");
    ASSERT_EQ(first["offset"].number, 0x1000) << first["marked"].string;
    // The short function is recognised, but no run of its own bytes sets it apart from the longer
    // one. Going on into the padding would, yet those bytes are not part of the function, so no
    // signature may be given.
    EXPECT_TRUE(first["signature"].is_null()) << first["signature"].string;
    EXPECT_TRUE(first["proposed"].is_null());
    EXPECT_EQ(first["no_proposal_reason"].string, "no signature from its bytes is found there alone");
}

// Every field of the document with a reference, by its meaning.
TEST(CheckReference, TheJsonDocumentCarriesItsSchemaTheReferenceTheEvidenceByFeatureAndTheOutcomeWithTheProposals) {
    const Dll old = load_dll(BRAMBLECLOCK_DRIFT_OLD);
    const Dll now = load_dll(BRAMBLECLOCK_DRIFT_NEW);
    const std::string signature = signature_of(old, old.exports.at("entry_describe"));
    const ProgramRun run = check({"--json", "--signature", "loadFile=" + signature, "--reference", old.path.string(),
                                  now.path.string()});
    const JsonValue doc = json_of(run);
    EXPECT_EQ(doc["schema"].number, 2);
    const JsonValue& reference = doc["input"]["reference"];
    EXPECT_EQ(reference["path"].string, old.path.string());
    EXPECT_EQ(reference["kind"].string, "file");
    EXPECT_EQ(reference["base"].number, 0x180000000);

    const JsonValue& first = first_of(doc, "loadFile");
    ASSERT_EQ(first["basis"].string, "reference") << run.out;
    const JsonValue& evidence = first["evidence"];
    ASSERT_EQ(evidence.kind, JsonValue::Kind::object) << run.out;
    std::vector<std::string> features;
    for (const auto& [name, feature] : evidence.object) {
        SCOPED_TRACE(name);
        features.push_back(name);
        ASSERT_EQ(feature.kind, JsonValue::Kind::object);
        const double score = feature["score"].number;
        EXPECT_GE(score, 0);
        EXPECT_LE(score, 1);
        // A share is its counts' quotient (to the printed three places).
        if (feature.has("shared")) {
            // The score is printed to three places, so it can be off from the true quotient by
            // half a thousandth at most. With 2 shared of 3 the quotient is 0.6667 and the printed
            // score 0.667.
            EXPECT_NEAR(score, feature["shared"].number / feature["total"].number, 0.0005);
        }
        for (const char* pair : {"instructions", "blocks", "branches", "calls"}) {
            if (!feature.has(pair)) continue;
            EXPECT_TRUE(feature.has(std::string("reference_") + pair));
        }
    }
    for (const char* expected : {"instructions", "flow_graph", "size", "strings", "imports", "fingerprint",
                                 "neighbours_alike", "known_callers_and_callees", "known_neighbours_beside", "place_in_image"}) {
        EXPECT_NE(std::find(features.begin(), features.end(), expected), features.end()) << expected;
    }
    const JsonValue& size = evidence["size"];
    const double smaller = std::min(size["instructions"].number, size["reference_instructions"].number);
    const double larger = std::max(size["instructions"].number, size["reference_instructions"].number);
    // Adding 1 to both counts keeps the quotient defined when they are zero. Equal sizes score 1;
    // 9 instructions against 19 give 10 / 20 = 0.5.
    EXPECT_NEAR(size["score"].number, (smaller + 1) / (larger + 1), 0.0005);
    const JsonValue& place = evidence["place_in_image"];
    // Places are compared by their distance: 0.40 against 0.55 gives 1 - 0.15 = 0.85.
    EXPECT_NEAR(place["score"].number, 1 - std::abs(place["place"].number - place["reference_place"].number), 0.0005);

    // The outcome if the rows took their proposals, as the text says it.
    const JsonValue& with = doc["with_proposals"];
    ASSERT_EQ(with.kind, JsonValue::Kind::object) << run.out;
    ASSERT_EQ(with["taken"].array.size(), 1u) << run.out;
    EXPECT_EQ(with["taken"][0].string, "loadFile");
    // One repaired row is not enough for a load method here, so the method is null and the rows
    // still missing are listed with their reasons.
    EXPECT_TRUE(with["method"].is_null());
    ASSERT_FALSE(with["left"].array.empty());
    const ProgramRun text = check({"--signature", "loadFile=" + signature, "--reference", old.path.string(), now.path.string()});
    for (const JsonValue& left : with["left"].array) {
        // The text output must name the same rows for the same reasons as the JSON, so the two
        // reports cannot drift apart.
        EXPECT_NE(text.out.find(left["name"].string + " (" + left["reason"].string + ")"), std::string::npos)
            << left["name"].string;
    }

    // Without a reference there is none; an error document has its schema too.
    const JsonValue plain = json_of(check({"--json", now.path.string()}));
    EXPECT_EQ(plain["schema"].number, 2);
    // The key is there even without a reference and holds null, so a consumer need not tell an
    // absent key from an empty one.
    EXPECT_TRUE(plain["input"].has("reference"));
    EXPECT_TRUE(plain["input"]["reference"].is_null());
    // A file that cannot be opened still has to give a parsable document on standard output, since
    // json_of reads nothing else.
    const JsonValue refused = json_of(check({"--json", (scratch() / "no such file.exe").string()}));
    EXPECT_EQ(refused["schema"].number, 2);
    EXPECT_FALSE(refused["error"].string.empty());
}

TEST(JsonReader, TakesWellFormedDocumentsAndRefusesTheRest) {
    const struct {
        const char* text;
        bool well_formed;
    } cases[] = {
        {R"({"a": [1, -2.5e3, true, null], "b": "x\u00e9\"y"})", true},
        {R"([])", true},
        {R"({"a": 1,})", false},
        {R"({"a": 01})", false},
        {"\"tab\there\"", false},
        {R"({"a": 1} {})", false},
        {R"({"a" 1})", false},
    };
    // The refused ones are, in order, a trailing comma, a number with a leading zero, a raw tab
    // inside a string, a second document after the first and a missing colon. Accepting them would
    // let the tests above pass on output that other JSON readers reject.
    for (const auto& c : cases) EXPECT_EQ(read_json(c.text).error.empty(), c.well_formed) << c.text;
    const JsonValue v = read_json(R"({"a": [1, -2.5e3], "b": "x\u00e9\"y"})").value;
    EXPECT_EQ(v["a"][1].number, -2500);
    EXPECT_EQ(v["b"].string, "x\xC3\xA9\"y");
}

// The function as another library (or the plugin) left it in a game saved
// while it ran: a jmp rel32 out of the image over its first instruction
// and a half, the rest intact.
std::vector<std::uint8_t> hooked(const std::vector<std::uint8_t>& function) {
    std::vector<std::uint8_t> out = function;
    // E9 takes a signed 32-bit distance, lowest byte first, so this is 0x10000000, or 256 MiB
    // ahead. From 0x1000 the jump goes to 0x10001005, far outside the small image. The five bytes
    // cover the push and the first three bytes of sub rsp, 20h.
    const std::uint8_t jump[] = {0xE9, 0x00, 0x00, 0x00, 0x10};
    std::copy(std::begin(jump), std::end(jump), out.begin());
    return out;
}

TEST(CheckReference, AFunctionThatStartsWithAHooksJumpIsNotComparedAndTheLineSaysWhatToDo) {
    std::vector<std::uint8_t> grown = load_file;  // its frame grew in the new build
    grown[5] = 0x30;
    grown[53] = 0x30;
    const std::filesystem::path clean = image_with("hooked_ref_clean.exe", {load_file, other_body});
    const std::filesystem::path with_hook = image_with("hooked_ref_hooked.exe", {hooked(load_file), other_body});
    const std::filesystem::path now_grown = image_with("hooked_ref_grown.exe", {grown, other_body});
    struct Case {
        const char* what;
        std::filesystem::path reference, checked;
        const char* note;           // a part of the row's note
        const char* first_basis;    // of its first candidate; null for none listed
    };
    const Case cases[] = {
        {"a hooked reference, the row not found: its candidates by bytes", with_hook, now_grown,
         "its function in the reference starts with a hook's jump, which the check cannot see through: its candidates "
         "are by bytes alone. Save the reference image with the game started without mods",
         "bytes"},
        {"a hooked reference, the row found once: not called unlike it", with_hook, clean,
         "not compared with its function in the reference, which starts with a hook's jump", nullptr},
        {"a hooked image against a clean reference: not called unlike it", clean, with_hook,
         "here it starts with a hook's jump, which the check cannot see through", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun json = check({"--json", "--reference", c.reference.string(), c.checked.string()});
        const std::string row = json_row(json.out, "loadFile");
        EXPECT_NE(json_value(row, "reference_note").find(c.note), std::string::npos) << row;
        // A row that was found has the key, with null when there is nothing to doubt. A row that
        // was not found has no such key, and json_value gives an empty string for that.
        EXPECT_EQ(json_value(row, "suspicious"), c.first_basis == nullptr ? "null" : "") << row;
        const FirstCandidate first = first_candidate(row);
        EXPECT_EQ(first.listed, c.first_basis != nullptr) << row;
        if (c.first_basis != nullptr) {
            EXPECT_EQ(first.basis, c.first_basis);
            EXPECT_EQ(first.offset, 0x1000u);
        }
        const ProgramRun text = check({"--reference", c.reference.string(), c.checked.string()});
        EXPECT_NE(text.out.find("note: " + json_value(row, "reference_note")), std::string::npos) << text.out;
        // With its first bytes replaced, the function would look unlike its counterpart. The
        // report must put that down to the jump and not to a low likeness.
        EXPECT_EQ(text.out.find("likeness to the reference function is too low"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("unlike the reference"), std::string::npos) << text.out;
    }
    // Found behind the jump, as the plugin counts it; by whom, a file cannot tell.
    const ProgramRun plain = check({"--json", with_hook.string()});
    // The address is the base plus the offset: 5368709120 + 4096 = 5368713216. The match is
    // reported at the function's start, where the jump is, although the first five bytes there no
    // longer fit the signature.
    EXPECT_NE(json_row(plain.out, "loadFile").find(R"("matches": 1, "offset": 4096, "address": 5368713216, "hooked": true, "hooked_by": null)"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(check({with_hook.string()}).out.find("loadFile         1 match (hooked: found behind a jump) at offset 0x1000"),
              std::string::npos);
}

}  // namespace
