// brambleclock-check after a game update: where a lost function went, the
// signatures it proposes, and trying them with --signature.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "pe_builder.h"
#include "tool_run.h"

namespace {

// A function as the loadFile row describes it (56 bytes): offsets of what
// the changes below touch.
//    0 40 53                 push rbx
//    2 48 83 EC 20           sub rsp, 20h
//    6 48 8B D9              mov rbx, rcx
//    9 E8 rel32              call
//   14 48 8D 05 disp32       lea rax, [rip+disp]
//   21 48 89 03              mov [rbx], rax
//   24 33 C0                 xor eax, eax
//   26 48 89 83 98 00 00 00  mov [rbx+98h], rax
//   33 48 89 83 A0 00 00 00  mov [rbx+0A0h], rax
//   40 48 89 83 A8 00 00 00  mov [rbx+0A8h], rax
//   47 48 8B C3              mov rax, rbx
//   50 48 83 C4 20           add rsp, 20h
//   54 5B C3                 pop rbx; ret
// Its call and lea operands are where the copy lies: each copy differs there.
std::vector<std::uint8_t> load_file_function(std::uint32_t relocation) {
    std::vector<std::uint8_t> f = {0x40, 0x53, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x8B, 0xD9, 0xE8, 0, 0, 0, 0,
                                   0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x48, 0x89, 0x03, 0x33, 0xC0};
    for (const std::uint8_t field : {std::uint8_t{0x98}, std::uint8_t{0xA0}, std::uint8_t{0xA8}}) {
        f.insert(f.end(), {0x48, 0x89, 0x83, field, 0x00, 0x00, 0x00});
    }
    f.insert(f.end(), {0x48, 0x8B, 0xC3, 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3});
    poke<std::uint32_t>(f, 10, relocation);
    poke<std::uint32_t>(f, 17, relocation * 3 + 0x1234);
    return f;
}

// What a compiler changed in the function, at offsets of the original.
struct Change {
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // bytes replaced
    std::size_t insert_at = 0;
    std::vector<std::uint8_t> inserted;
    std::size_t remove_at = 0;
    std::size_t removed = 0;
};

std::vector<std::uint8_t> changed(std::vector<std::uint8_t> f, const Change& change) {
    for (const auto& [at, value] : change.bytes) f[at] = value;
    if (!change.inserted.empty()) {
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(change.insert_at), change.inserted.begin(), change.inserted.end());
    }
    const auto from = f.begin() + static_cast<std::ptrdiff_t>(change.remove_at);
    f.erase(from, from + static_cast<std::ptrdiff_t>(change.removed));
    return f;
}

// Bytes no change below touches, each altered by a decoy that differs elsewhere.
constexpr std::size_t untouched[] = {1, 8, 22, 23, 29, 31, 43, 46};

// The original with its first count untouched bytes altered.
Change elsewhere(std::size_t count) {
    Change c;
    for (std::size_t i = 0; i < count; ++i) c.bytes.push_back({untouched[i], 0x77});
    return c;
}

struct PlantedFunction {
    std::vector<std::uint8_t> bytes;
    std::uint32_t rva = 0;
};

// A file whose .text holds the functions 0x100 apart from 0x1000 on (0xCC
// between them), listed in an exception directory when with_pdata.
std::vector<std::uint8_t> image_of(std::vector<PlantedFunction>& functions, bool with_pdata) {
    PeBuilder b = PeBuilder::typical();
    std::vector<std::uint8_t>& text = b.sections[0].bytes;
    std::vector<std::uint8_t> pdata;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        PlantedFunction& f = functions[i];
        f.rva = static_cast<std::uint32_t>(0x1000 + 0x100 * i);
        std::copy(f.bytes.begin(), f.bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(0x100 * i));
        pdata.resize(pdata.size() + 12);
        poke<std::uint32_t>(pdata, pdata.size() - 12, f.rva);
        poke<std::uint32_t>(pdata, pdata.size() - 8, f.rva + static_cast<std::uint32_t>(f.bytes.size()));
        poke<std::uint32_t>(pdata, pdata.size() - 4, 0x3000);
    }
    if (with_pdata) {
        b.sections.push_back({".pdata", 0x6000, static_cast<std::uint32_t>(pdata.size()), scn_rdata, pdata});
        b.exception_rva = 0x6000;
        b.exception_size = static_cast<std::uint32_t>(pdata.size());
    }
    return b.build();
}

// The JSON object of the row of that name (each is one line).
std::string json_row(const std::string& json, const std::string& name) {
    const std::size_t at = json.find("{\"name\": \"" + name + "\"");
    if (at == std::string::npos) return {};
    return json.substr(at, json.find('\n', at) - at);
}

// The value after "key": at or after from in a JSON line (a number or a
// string without escapes, quotes dropped), and where it ends.
std::string json_value(const std::string& line, const std::string& key, std::size_t& from) {
    const std::size_t at = line.find("\"" + key + "\": ", from);
    if (at == std::string::npos) {
        from = std::string::npos;
        return {};
    }
    std::size_t begin = at + key.size() + 4;
    std::size_t end = 0;
    if (line[begin] == '"') {
        ++begin;
        end = line.find('"', begin);
        from = end + 1;
    } else {
        end = line.find_first_of(",}]", begin);
        from = end;
    }
    return line.substr(begin, end - begin);
}

struct ListedCandidate {
    std::uint64_t offset = 0;
    std::size_t differences = 0;
    bool function_start = false;
    std::string signature;  // one that finds the place alone; "null" when none
    std::string proposed;   // "null" when none is confident
};

std::vector<ListedCandidate> candidates_of(const std::string& row) {
    std::vector<ListedCandidate> out;
    std::size_t from = row.find("\"candidates\": [");
    while (from != std::string::npos) {
        ListedCandidate c;
        const std::string offset = json_value(row, "offset", from);
        if (from == std::string::npos) break;
        c.offset = std::stoull(offset);
        c.differences = std::stoul(json_value(row, "differences", from));
        c.function_start = json_value(row, "function_start", from) == "true";
        c.signature = json_value(row, "signature", from);
        c.proposed = json_value(row, "proposed", from);
        out.push_back(c);
    }
    return out;
}

// The offset of the single match of the row with the text given for it, or
// a message when it has none.
std::string single_match_with(const std::filesystem::path& file, const std::string& name, const std::string& text) {
    const ProgramRun run = check({"--json", "--signature", name + "=" + text, file.string()});
    const std::string row = json_row(run.out, name);
    if (row.find("\"given\": true") == std::string::npos) return "not marked as given: " + row;
    if (row.find("\"matches\": 1,") == std::string::npos) return "not one match: " + row;
    std::size_t from = 0;
    return json_value(row, "offset", from);
}

struct ChangeCase {
    const char* name;
    Change change;
    std::size_t differences;
    const char* marked;  // what the text output shows of the change
};

TEST(CheckCandidates, EachChangeOfTheFunctionNamesItFirstAndItsSignatureFindsItAlone) {
    Change stack;
    stack.bytes = {{5, 0x30}, {53, 0x30}};
    Change field;
    field.bytes = {{36, 0xB0}};
    Change reg;
    reg.bytes = {{49, 0xC1}};
    Change inserted;
    inserted.insert_at = 26;
    inserted.inserted = {0x33, 0xD2};  // xor edx, edx
    Change removed;
    removed.remove_at = 33;  // mov [rbx+0A0h], rax
    removed.removed = 7;
    Change both = stack;
    both.bytes.push_back({36, 0xB0});
    const std::vector<ChangeCase> cases = {
        {"stack size", stack, 2, "48 83 EC [30]"},
        {"field displacement", field, 1, "48 89 83 [B0] 00"},
        {"register", reg, 1, "48 8B [C1] 48 83 C4"},
        {"inserted instruction", inserted, 2, "33 C0 [+33] [+D2] 48 89 83 98"},
        {"removed instruction", removed, 7, "[-] [-] [-] [-] [-] [-] [-]"},
        {"two changes", both, 3, "48 89 83 [B0] 00"},
    };
    for (const bool with_pdata : {true, false}) {
        for (const ChangeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_pdata ? ", exception directory" : ", none"));
            // Decoys: the changed function changed further, the original
            // changed as much elsewhere (a tie, after the function), and
            // one changed past the quarter.
            Change further = c.change;
            for (const auto& extra : elsewhere(3).bytes) further.bytes.push_back(extra);
            std::vector<PlantedFunction> functions = {
                {changed(load_file_function(0x1111), further)},
                {changed(load_file_function(0x2222), c.change)},
                {changed(load_file_function(0x3333), elsewhere(c.differences))},
                {changed(load_file_function(0x4444), elsewhere(8))},
            };
            const std::filesystem::path file = write_file("changed.exe", image_of(functions, with_pdata));
            const ProgramRun run = check({"--json", file.string()});
            EXPECT_EQ(run.exit_code, 1);
            const std::vector<ListedCandidate> listed = candidates_of(json_row(run.out, "loadFile"));
            ASSERT_GE(listed.size(), 3u) << run.out;
            EXPECT_EQ(listed[0].offset, functions[1].rva);
            EXPECT_EQ(listed[0].differences, c.differences);
            // A start by the exception directory, or without one by the
            // code: the int3 padding before it ends at a 16-byte boundary.
            EXPECT_TRUE(listed[0].function_start);
            EXPECT_EQ(listed[1].offset, functions[2].rva);
            EXPECT_EQ(listed[1].differences, c.differences);
            EXPECT_TRUE(listed[2].offset == functions[0].rva || listed[2].offset == functions[3].rva);
            EXPECT_GT(listed[2].differences, c.differences);
            EXPECT_EQ(single_match_with(file, "loadFile", listed[0].signature), std::to_string(functions[1].rva));
            EXPECT_EQ(single_match_with(file, "loadFile", listed[1].signature), std::to_string(functions[2].rva));
            // The call and lea operands are left open, so the signature
            // also finds the function moved.
            EXPECT_NE(listed[0].signature.find("E8 ? ? ? ? 48 8D 05 ? ? ? ?"), std::string::npos) << listed[0].signature;
            // Of two that tie, neither is proposed.
            EXPECT_EQ(listed[0].proposed, "null");
            EXPECT_EQ(listed[1].proposed, "null");

            const ProgramRun text = check({file.string()});
            EXPECT_NE(text.out.find(c.marked), std::string::npos) << text.out;
            EXPECT_NE(text.out.find("2 candidates tie with " + std::to_string(c.differences) + " difference"),
                      std::string::npos)
                << text.out;
            EXPECT_NE(text.out.find("loadFile (its best candidates tie)"), std::string::npos) << text.out;
        }
    }
}

// The plugin counts a place where another library's jump replaced a
// function's start as a match too (a jump to code, then the rest of the
// pattern). A signature the check gives for a place must be one the plugin
// finds there alone by that count: here a tail jump followed by the rest of
// the function's bytes looks like a hooked copy of it, and only a longer
// signature, reaching past both, tells them apart.
TEST(CheckCandidates, ASignatureForAPlaceIsOneThePluginFindsThereAloneHookedCopiesCounted) {
    Change field;
    field.bytes = {{36, 0xB0}};
    const std::vector<std::uint8_t> function = changed(load_file_function(0x2222), field);
    std::vector<std::uint8_t> behind_jump = {0xE9, 0, 0, 0, 0, 0x90};
    behind_jump.insert(behind_jump.end(), function.begin() + 6, function.end());
    behind_jump.insert(behind_jump.end(), 16, 0x90);
    std::vector<PlantedFunction> functions = {{function}, {behind_jump}};
    // Planted at 0x1000 and 0x1100; the jump leads to the first.
    poke<std::int32_t>(functions[1].bytes, 1, 0x1000 - (0x1100 + 5));
    const std::filesystem::path file = write_file("behind_jump.exe", image_of(functions, true));
    const ProgramRun run = check({"--json", file.string()});
    const std::vector<ListedCandidate> listed = candidates_of(json_row(run.out, "loadFile"));
    ASSERT_GE(listed.size(), 1u) << run.out;
    ASSERT_EQ(listed[0].offset, functions[0].rva) << run.out;
    ASSERT_NE(listed[0].signature, "null") << run.out;
    EXPECT_EQ(single_match_with(file, "loadFile", listed[0].signature), std::to_string(functions[0].rva));
    if (listed[0].proposed != "null") {
        EXPECT_EQ(single_match_with(file, "loadFile", listed[0].proposed), std::to_string(functions[0].rva));
    }
}

TEST(CheckCandidates, ARowChangedPastAQuarterOfItsFixedBytesHasNoCandidate) {
    // loadFile has 48 fixed bytes: 12 differences are allowed, 13 are not.
    Change twelve = elsewhere(8);
    for (std::size_t at : {3u, 4u, 7u, 27u}) twelve.bytes.push_back({at, 0x66});
    Change thirteen = twelve;
    thirteen.bytes.push_back({28, 0x66});
    std::vector<PlantedFunction> at_limit = {{changed(load_file_function(0x1111), twelve)}};
    const ProgramRun near = check({"--json", write_file("twelve.exe", image_of(at_limit, true)).string()});
    const std::vector<ListedCandidate> listed = candidates_of(json_row(near.out, "loadFile"));
    ASSERT_EQ(listed.size(), 1u) << near.out;
    EXPECT_EQ(listed[0].differences, 12u);

    std::vector<PlantedFunction> past = {{changed(load_file_function(0x1111), thirteen)}};
    const std::filesystem::path file = write_file("thirteen.exe", image_of(past, true));
    EXPECT_NE(json_row(check({"--json", file.string()}).out, "loadFile").find("\"candidates\": []"), std::string::npos);
    const ProgramRun text = check({file.string()});
    EXPECT_NE(text.out.find("no place keeps three quarters of its fixed bytes"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("loadFile (no candidate)"), std::string::npos);
}

TEST(CheckCandidates, ARowFoundTwiceListsBothWithALongerSignatureForEachAndProposesNeither) {
    std::vector<std::uint8_t> first = load_file_function(0x1111);
    std::vector<std::uint8_t> second = load_file_function(0x2222);
    // What follows each copy tells them apart.
    first.insert(first.end(), {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20});
    second.insert(second.end(), {0x40, 0x57, 0x48, 0x83, 0xEC, 0x30, 0x48, 0x8B, 0xF9, 0xC3});
    std::vector<PlantedFunction> functions = {{first}, {second}};
    const std::filesystem::path file = write_file("twice.exe", image_of(functions, true));
    const ProgramRun run = check({"--json", file.string()});
    const std::string row = json_row(run.out, "loadFile");
    EXPECT_NE(row.find("\"matches\": 2, \"match_offsets\": [4096, 4352]"), std::string::npos) << row;
    const std::vector<ListedCandidate> listed = candidates_of(row);
    ASSERT_EQ(listed.size(), 2u) << row;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listed[i].offset, functions[i].rva);
        EXPECT_EQ(listed[i].differences, 0u);
        EXPECT_GT(listed[i].signature.size(), std::string("40 53").size() * 56 / 2) << listed[i].signature;
        EXPECT_EQ(single_match_with(file, "loadFile", listed[i].signature), std::to_string(functions[i].rva));
        EXPECT_EQ(listed[i].proposed, "null");
    }
    const ProgramRun text = check({file.string()});
    EXPECT_NE(text.out.find("match at offset 0x1100, address 0x140001100 (5368713472), a function start\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("loadFile (found more than once)"), std::string::npos);
}

TEST(CheckCandidates, ADumpWithoutAnExceptionDirectoryStillGivesCandidatesNoneAFunctionStart) {
    std::vector<PlantedFunction> functions = {{changed(load_file_function(0x1111), elsewhere(2))}};
    PeBuilder b = PeBuilder::typical();
    std::copy(functions[0].bytes.begin(), functions[0].bytes.end(), b.sections[0].bytes.begin());
    b.file_alignment = 0x1000;
    b.size_of_headers = 0x1000;
    std::vector<std::uint8_t> dump = b.build();
    std::fill(dump.begin(), dump.begin() + 0x1000, 0);  // headers gone, as in some dumps
    const std::filesystem::path file = write_file("dump_no_pdata.bin", dump);
    const ProgramRun run = check({"--json", "--image", file.string(), "--base", "0x7ff6a0000000"});
    const std::vector<ListedCandidate> listed = candidates_of(json_row(run.out, "loadFile"));
    ASSERT_EQ(listed.size(), 1u) << run.out;
    EXPECT_EQ(listed[0].offset, 0x1000u);
    EXPECT_FALSE(listed[0].function_start);
    EXPECT_NE(listed[0].proposed, "null");
}

TEST(CheckCandidates, WithTheProposalsTheCheckSaysWhichMethodThePluginWouldChoose) {
    // PathToHash's stack size changed, and its one copy is the nearest place.
    std::vector<std::uint8_t> path_to_hash = {0x40, 0x55, 0x53, 0x41, 0x56, 0x48, 0x8D, 0xAC, 0x24, 0xC8, 0xF0, 0xFF, 0xFF,
                                              0x48, 0x81, 0xEC, 0x40, 0x10, 0x00, 0x00};
    std::vector<PlantedFunction> functions = {{path_to_hash}};
    const std::filesystem::path file = write_file("alt2.exe", image_of(functions, true));
    const ProgramRun run = check({file.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("nearest: offset 0x1000, address 0x140001000, 1 difference, a function start\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("found    40 55 53 41 56 48 8D AC 24 [C8] F0 FF FF\n"), std::string::npos);
    EXPECT_NE(run.out.find("method: none"), std::string::npos);
    EXPECT_NE(run.out.find("\nwith the proposals: method MHR alt2, if PathToHash took the best candidate's proposal; "
                           "left as they are: LookForPathInPAK (no candidate)"),
              std::string::npos)
        << run.out;

    // Given its proposal, the check finds it, marks it, and says no more of it.
    const std::vector<ListedCandidate> listed = candidates_of(json_row(check({"--json", file.string()}).out, "PathToHash"));
    ASSERT_FALSE(listed.empty());
    const ProgramRun given = check({"--signature", "PathToHash=" + listed[0].proposed, file.string()});
    EXPECT_EQ(given.exit_code, 0);
    EXPECT_NE(given.out.find("PathToHash       1 match at offset 0x1000, address 0x140001000 (in the log: 5368713216)\n                 " +
                             listed[0].proposed + "  (given with --signature)\n"),
              std::string::npos)
        << given.out;
    EXPECT_NE(given.out.find("method: MHR alt2"), std::string::npos);
}

// The first --signature of a name replaces all the table's rows of it:
// CheckFileInPak's three alternatives become the one text given.
TEST(CheckCandidates, OneTextReplacesEveryAlternativeOfItsName) {
    std::vector<PlantedFunction> functions = {{load_file_function(0x1111)}};
    const std::filesystem::path file = write_file("alternatives.exe", image_of(functions, true));
    const ProgramRun run = check({"--json", "--signature", "CheckFileInPak=40 53 48 83 EC 20", file.string()});
    std::size_t rows = 0;
    for (std::size_t at = run.out.find("\"name\": \"CheckFileInPak\""); at != std::string::npos;
         at = run.out.find("\"name\": \"CheckFileInPak\"", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 1u) << run.out;
    EXPECT_NE(run.out.find("\"text\": \"40 53 48 83 EC 20\", \"searched\": true, \"matches\": 1"), std::string::npos)
        << run.out;
}

TEST(CheckCandidates, ABadSignatureValueIsNamedAndNothingIsSearched) {
    const std::filesystem::path file = write_file("bad_signature.exe", PeBuilder::typical().build());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PathToHash", "--signature takes NAME=TEXT"},
        {"NoSuchFunction=40 55", "no signature is named \"NoSuchFunction\""},
        {"PathToHash=", "--signature PathToHash: the text is empty"},
        {"PathToHash=  ", "--signature PathToHash: the text is empty"},
        {"PathToHash=40 5G 53", "is no signature text: the character \"G\""},
        {"PathToHash=40 5 53", "is no signature text: a lone hexadecimal digit"},
        {"PathToHash=40 55 5", "a lone hexadecimal digit at its end"},
        {"PathToHash=? ? ??", "holds only wildcards"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        const ProgramRun run = check({"--signature", value, file.string()});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    }
    const ProgramRun twice = check({"--signature", "loadFile=40 53", "--signature", "loadFile=40  53 ", file.string()});
    EXPECT_EQ(twice.exit_code, 2);
    EXPECT_NE(twice.err.find("--signature loadFile: \"40  53 \" given twice"), std::string::npos) << twice.err;
    EXPECT_EQ(check({"--signature"}).exit_code, 2);
}

}  // namespace
