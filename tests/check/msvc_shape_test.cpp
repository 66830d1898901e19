// The functions of an image laid out as MSVC lays them out: a function
// whose cold code is split off into chained parts, one whose second entry
// continues it right after its first (shrink wrapping), a switch table read
// image-relative after its code, leaf functions without an exception entry,
// and entries a damaged file may hold. Hand-assembled machine code in a PE
// file, read the way the check reads it and through the check itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/function_extent.h"
#include "image/image_layout.h"
#include "image/pe_headers.h"
#include "image/relocation_fields.h"
#include "image/unwind_table.h"
#include "pe_builder.h"
#include "tool_run.h"

namespace {

// One instruction (or datum) of the fixture: where it lies, its bytes and what it is.
struct Line {
    std::uint32_t rva;
    std::vector<std::uint8_t> bytes;
    const char* what;
};

// .text; everything between the lines is int3, as MSVC pads.
const Line text[] = {
    // main: a function listed in .pdata [0x1000, 0x102D), its cold code split off at 0x1070.
    {0x1000, {0x48, 0x83, 0xEC, 0x28}, "sub rsp, 28h"},
    {0x1004, {0x83, 0xF9, 0x03}, "cmp ecx, 3"},
    {0x1007, {0x0F, 0x87, 0x63, 0x00, 0x00, 0x00}, "ja 0x1070 (its cold part)"},
    {0x100D, {0x48, 0x8D, 0x15, 0xEC, 0xEF, 0xFF, 0xFF}, "lea rdx, [rip-0x1014] (the image base)"},
    {0x1014, {0x48, 0x63, 0xC1}, "movsxd rax, ecx"},
    {0x1017, {0x8B, 0x8C, 0x82, 0x30, 0x10, 0x00, 0x00}, "mov ecx, [rdx+rax*4+0x1030] (the switch table)"},
    {0x101E, {0x48, 0x03, 0xCA}, "add rcx, rdx"},
    {0x1021, {0xFF, 0xE1}, "jmp rcx"},
    {0x1023, {0xE8, 0x18, 0x00, 0x00, 0x00}, "call 0x1040 (a leaf)"},
    {0x1028, {0x48, 0x83, 0xC4, 0x28}, "add rsp, 28h"},
    {0x102C, {0xC3}, "ret"},
    // The switch table after it, 16-byte aligned like a function: RVAs of its cases.
    {0x1030, {0x23, 0x10, 0x00, 0x00, 0x23, 0x10, 0x00, 0x00, 0x28, 0x10, 0x00, 0x00, 0x28, 0x10, 0x00, 0x00},
     "dd 0x1023, 0x1023, 0x1028, 0x1028"},
    // A leaf that main calls, without an entry.
    {0x1040, {0x8D, 0x41, 0x01}, "lea eax, [rcx+1]"},
    {0x1043, {0xC3}, "ret"},
    // A leaf that nothing calls directly, after int3 up to the boundary.
    {0x1050, {0x48, 0x8B, 0x01}, "mov rax, [rcx]"},
    {0x1053, {0x48, 0x8B, 0x40, 0x08}, "mov rax, [rax+8]"},
    {0x1057, {0x48, 0x85, 0xC0}, "test rax, rax"},
    {0x105A, {0x74, 0x03}, "je 0x105F"},
    {0x105C, {0x8B, 0x40, 0x10}, "mov eax, [rax+16]"},
    {0x105F, {0xC3}, "ret"},
    // Another listed function, right after it.
    {0x1060, {0x48, 0x83, 0xEC, 0x28}, "sub rsp, 28h"},
    {0x1064, {0x33, 0xC0}, "xor eax, eax"},
    {0x1066, {0x48, 0x83, 0xC4, 0x28}, "add rsp, 28h"},
    {0x106A, {0xC3}, "ret"},
    // main's cold part (chained to main), and a part of that part (chained to it).
    {0x1070, {0xB8, 0xFF, 0xFF, 0xFF, 0xFF}, "mov eax, -1"},
    {0x1075, {0x48, 0x83, 0xC4, 0x28}, "add rsp, 28h"},
    {0x1079, {0xC3}, "ret"},
    {0x1080, {0x33, 0xC0}, "xor eax, eax"},
    {0x1082, {0xC3}, "ret"},
    // Code of entries whose chain cannot be followed: one chained to itself,
    // one whose unwind information lies outside the image.
    {0x1090, {0x33, 0xC0, 0xC3}, "xor eax, eax; ret"},
    {0x10A0, {0x33, 0xC0, 0xC3}, "xor eax, eax; ret"},
    // A function that saves a register only past its first test (shrink
    // wrapping): an entry for the stretch up to it, and one chained to that
    // for the rest, right after it.
    {0x10B0, {0x48, 0x83, 0xEC, 0x28}, "sub rsp, 28h"},
    {0x10B4, {0x48, 0x85, 0xC9}, "test rcx, rcx"},
    {0x10B7, {0x74, 0x0A}, "je 0x10C3"},
    {0x10B9, {0x48, 0x89, 0x5C, 0x24, 0x30}, "mov [rsp+30h], rbx (its second entry)"},
    {0x10BE, {0x48, 0x8B, 0x5C, 0x24, 0x30}, "mov rbx, [rsp+30h]"},
    {0x10C3, {0x48, 0x83, 0xC4, 0x28}, "add rsp, 28h"},
    {0x10C7, {0xC3}, "ret"},
};

// UNWIND_INFO in .rdata: version 1; flags 0 or chained (4 << 3); the
// chained ones end in the RUNTIME_FUNCTION they continue.
const Line unwind[] = {
    {0x3000, {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}, "main: prologue 4, one code (sub rsp, 28h)"},
    {0x3010, {0x21, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x2D, 0x10, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00},
     "cold part: chained to main's entry"},
    {0x3020, {0x21, 0x00, 0x00, 0x00, 0x70, 0x10, 0x00, 0x00, 0x7A, 0x10, 0x00, 0x00, 0x10, 0x30, 0x00, 0x00},
     "its part: chained to the cold part's entry"},
    {0x3030, {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}, "the other function"},
    {0x3040, {0x21, 0x00, 0x00, 0x00, 0x90, 0x10, 0x00, 0x00, 0x93, 0x10, 0x00, 0x00, 0x40, 0x30, 0x00, 0x00},
     "chained to itself"},
    {0x3050, {0x21, 0x00, 0x00, 0x00, 0xB0, 0x10, 0x00, 0x00, 0xB9, 0x10, 0x00, 0x00, 0x30, 0x30, 0x00, 0x00},
     "the shrink-wrapped function's second stretch: chained to its first"},
};

struct PdataEntry {
    std::uint32_t begin, end, unwind;
};

const PdataEntry pdata[] = {
    {0x1000, 0x102D, 0x3000},  // main
    {0x1004, 0x1008, 0x3000},  // inside main: a damaged entry, left out
    {0x1060, 0x106B, 0x3030},  // the other function
    {0x1070, 0x107A, 0x3010},  // main's cold part
    {0x1080, 0x1083, 0x3020},  // a part of that part
    {0x1090, 0x1093, 0x3040},  // chained to itself
    {0x10A0, 0x10A3, 0x7FFFFFF0},  // unwind information outside the image
    {0x10B0, 0x10B9, 0x3030},  // the shrink-wrapped function's first stretch
    {0x10B9, 0x10C8, 0x3050},  // and the rest of it, chained
};

std::vector<std::uint8_t> msvc_shaped_file() {
    PeBuilder b = PeBuilder::typical();
    for (const Line& l : text) std::copy(l.bytes.begin(), l.bytes.end(), b.sections[0].bytes.begin() + (l.rva - 0x1000));
    for (const Line& l : unwind) std::copy(l.bytes.begin(), l.bytes.end(), b.sections[1].bytes.begin() + (l.rva - 0x3000));
    std::vector<std::uint8_t> table;
    for (const PdataEntry& e : pdata) {
        table.resize(table.size() + 12);
        poke<std::uint32_t>(table, table.size() - 12, e.begin);
        poke<std::uint32_t>(table, table.size() - 8, e.end);
        poke<std::uint32_t>(table, table.size() - 4, e.unwind);
    }
    b.sections.push_back({".pdata", 0x6000, static_cast<std::uint32_t>(table.size()), scn_rdata, table});
    b.exception_rva = 0x6000;
    b.exception_size = static_cast<std::uint32_t>(table.size());
    return b.build();
}

// The file laid out as the check lays it out.
struct Laid {
    std::vector<std::uint8_t> file = msvc_shaped_file();
    PeHeaders headers;
    LaidOutImage image;
    MemorySource memory;
    Laid() {
        EXPECT_EQ(read_pe_headers(file, headers), "");
        image = lay_out_file(file, headers);
        memory = image_memory(image);
    }
};

TEST(MsvcShape, ChainedEntriesArePartsOfTheirFunctionAndNoEntryBeginsOne) {
    const Laid laid;
    const UnwindTable table = read_unwind_table(laid.memory, laid.image.base);
    EXPECT_EQ(table.entries, std::size(pdata));
    EXPECT_EQ(table.dropped, 1u);  // the one inside main
    ASSERT_EQ(table.functions.size(), 3u);
    EXPECT_EQ(table.functions[0].begin, 0x1000u);
    EXPECT_EQ(table.functions[0].end, 0x102Du);
    EXPECT_EQ(table.functions[1].begin, 0x1060u);
    EXPECT_EQ(table.functions[2].begin, 0x10B0u);
    EXPECT_EQ(table.functions[2].end, 0x10B9u);
    EXPECT_EQ(table.parts.size(), 5u);

    const ImageFunctions listed = listed_functions(laid.memory, laid.image.base);
    // A chained entry right after its function's code continues the
    // function: one range from its start, with no part of its own.
    ASSERT_EQ(listed.extents.size(), 3u);
    EXPECT_EQ(listed.extents[2].begin, 0x10B0u);
    EXPECT_EQ(listed.extents[2].end, 0x10C8u);
    EXPECT_EQ(part_holding(listed, 0x10BE), nullptr);
    ASSERT_NE(function_holding(listed, 0x10BE), nullptr);
    EXPECT_EQ(function_holding(listed, 0x10BE)->begin, 0x10B0u);
    EXPECT_FALSE(is_function_start(listed, 0x10B9));
    // (part, its function's begin; 0: none): cold code elsewhere stays a part.
    const std::pair<std::uint64_t, std::uint64_t> parts[] = {{0x1070, 0x1000}, {0x1080, 0x1000}, {0x1090, 0}, {0x10A0, 0}};
    ASSERT_EQ(listed.parts.size(), std::size(parts));
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        SCOPED_TRACE(parts[i].first);
        EXPECT_EQ(listed.parts[i].range.begin, parts[i].first);
        EXPECT_FALSE(is_function_start(listed, parts[i].first));
        const FunctionPart* part = part_holding(listed, parts[i].first + 1);
        ASSERT_NE(part, nullptr);
        if (parts[i].second == 0) {
            EXPECT_EQ(part->function, no_function);
        } else {
            ASSERT_NE(part->function, no_function);
            EXPECT_EQ(listed.extents[part->function].begin, parts[i].second);
        }
    }
}

TEST(MsvcShape, LeafFunctionsBeginWhereTheCodeShowsItAndATableAfterCodeBeginsNone) {
    const Laid laid;
    const ImageFunctions functions = image_functions(laid.memory, laid.image.base);
    const struct {
        std::uint64_t offset;
        bool start;
        std::uint64_t end;  // of the function beginning there
        const char* why;
    } cases[] = {
        {0x1000, true, 0x102D, "a listed function"},
        {0x1030, false, 0, "the switch table, although after padding at a boundary"},
        {0x1040, true, 0x1044, "a leaf: a call's target"},
        {0x1050, true, 0x1060, "a leaf: after int3 padding to a 16-byte boundary"},
        {0x1060, true, 0x106B, "a listed function right after a leaf"},
        {0x1070, false, 0, "a chained part"},
        {0x1080, false, 0, "a part of a part"},
        {0x10B0, true, 0x10C8, "a function continued by a chained entry right after it"},
        {0x10B9, false, 0, "the entry that continues it"},
        {0x1010, false, 0, "inside main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_function_start(functions, c.offset), c.start);
        if (!c.start) continue;
        const FunctionExtent* f = function_holding(functions, c.offset);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->end, c.end);
    }
    ASSERT_EQ(functions.extents.size(), functions.listed.size());
    for (std::size_t i = 0; i < functions.extents.size(); ++i) {
        EXPECT_EQ(functions.listed[i], functions.extents[i].begin == 0x1000 || functions.extents[i].begin == 0x1060 ||
                                          functions.extents[i].begin == 0x10B0)
            << functions.extents[i].begin;
    }
    // The parts still know their function after the leaves are merged in.
    const FunctionPart* cold = part_holding(functions, 0x1075);
    ASSERT_NE(cold, nullptr);
    ASSERT_NE(cold->function, no_function);
    EXPECT_EQ(functions.extents[cold->function].begin, 0x1000u);
}

TEST(MsvcShape, TheSwitchTablesDisplacementMovesWithTheImage) {
    const Laid laid;
    const std::vector<std::uint8_t> bytes = image_bytes(laid.image);
    const std::span<const std::uint8_t> main_code(bytes.data() + 0x1000, 0x2D);
    const ImageSpan span = image_span(laid.memory, laid.image.base);
    EXPECT_EQ(span.begin, laid.headers.size_of_headers);
    EXPECT_EQ(span.end, laid.headers.size_of_image);
    const std::vector<bool> with_image = relocation_fields(main_code, span);
    const std::vector<bool> without = relocation_fields(main_code);
    // (offset into main, moves with the image, what)
    const struct {
        std::size_t at;
        bool moves;
        const char* what;
    } fields[] = {
        {0x09, true, "ja's target"},  {0x10, true, "lea's RIP-relative displacement"},
        {0x1A, true, "the table's RVA"}, {0x16, false, "movsxd"},
        {0x24, true, "call's target"}, {0x03, false, "sub's immediate"},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(with_image[f.at], f.moves);
    }
    EXPECT_FALSE(without[0x1A]) << "an RVA is known as one only with the image's span";
    EXPECT_TRUE(without[0x10]);
}

// The check itself on the file: a proposal leaves the table's RVA open; a
// leaf is a function start where its signature is proposed; a match at a
// chained part is not at a function start.
TEST(MsvcShape, TheCheckProposesForLeavesWithTheTableOpenAndDoubtsAMatchAtAPart) {
    const std::filesystem::path file = write_file("msvc_shape.dll", msvc_shaped_file());
    auto row_of = [](const std::string& json) {
        const std::size_t at = json.find("{\"name\": \"loadFile\"");
        return at == std::string::npos ? std::string() : json.substr(at, json.find('\n', at) - at);
    };
    // main's first 35 bytes with its cmp changed: 83 F9 04; the changed byte
    // is left open too.
    const std::string changed_main =
        "48 83 EC 28 83 F9 04 0F 87 63 00 00 00 48 8D 15 EC EF FF FF 48 63 C1 8B 8C 82 30 10 00 00 48 03 CA FF E1";
    const std::string main_row = row_of(check({"--json", "--signature", "loadFile=" + changed_main, file.string()}).out);
    EXPECT_NE(main_row.find("\"offset\": 4096, "), std::string::npos) << main_row;
    EXPECT_NE(main_row.find("\"proposed\": \"48 83 EC 28 83 F9 ? 0F 87 ? ? ? ? 48 8D 15 ? ? ? ? 48 63 C1 8B 8C 82 ? ? ? ?"),
              std::string::npos)
        << main_row;

    // The second leaf with its first load changed: mov rcx, [rcx].
    const std::string changed_leaf = "48 8B 09 48 8B 40 08 48 85 C0 74 03 8B 40 10 C3";
    const std::string leaf_row = row_of(check({"--json", "--signature", "loadFile=" + changed_leaf, file.string()}).out);
    EXPECT_NE(leaf_row.find("\"offset\": 4176, "), std::string::npos) << leaf_row;
    EXPECT_NE(leaf_row.find("\"function_start\": true"), std::string::npos) << leaf_row;
    EXPECT_NE(leaf_row.find("\"proposed\": \"48 8B ? 48 8B 40 08"), std::string::npos) << leaf_row;

    const std::string part_row =
        row_of(check({"--json", "--signature", "loadFile=B8 FF FF FF FF 48 83 C4 28 C3", file.string()}).out);
    EXPECT_NE(part_row.find("\"matches\": 1, \"offset\": 4208"), std::string::npos) << part_row;
    EXPECT_NE(part_row.find("\"suspicious\": \"not at a function start\""), std::string::npos) << part_row;
}

// A directory whose entries chain on and on, or that claims more than the
// file holds, is read within bounds and begins no function it cannot show.
TEST(MsvcShape, ChainsLongerThanTheCapAndADirectoryPastTheFileAreReadWithinBounds) {
    PeBuilder b = PeBuilder::typical();
    // 64 entries, each chained to the one before it; the first is a function.
    std::vector<std::uint8_t> table;
    std::vector<std::uint8_t>& info = b.sections[1].bytes;
    constexpr std::uint32_t count = 64;
    info.resize(16 * count, 0x11);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t begin = 0x1000 + 16 * i;
        const std::uint32_t at = 16 * i;  // its unwind information, in .rdata
        info[at] = i == 0 ? 0x01 : 0x21;
        std::memset(info.data() + at + 1, 0, 3);
        if (i > 0) {
            poke<std::uint32_t>(info, at + 4, begin - 16);
            poke<std::uint32_t>(info, at + 8, begin - 8);
            poke<std::uint32_t>(info, at + 12, 0x3000 + at - 16);
        }
        table.resize(table.size() + 12);
        poke<std::uint32_t>(table, table.size() - 12, begin);
        poke<std::uint32_t>(table, table.size() - 8, begin + 8);
        poke<std::uint32_t>(table, table.size() - 4, 0x3000 + at);
    }
    b.sections[1].virtual_size = static_cast<std::uint32_t>(info.size());
    b.sections.push_back({".pdata", 0x6000, static_cast<std::uint32_t>(table.size()), scn_rdata, table});
    b.exception_rva = 0x6000;
    b.exception_size = 0x1000;  // past the file's bytes, to the image's end
    const std::vector<std::uint8_t> file = b.build();
    PeHeaders headers;
    ASSERT_EQ(read_pe_headers(file, headers), "");
    const LaidOutImage image = lay_out_file(file, headers);
    const MemorySource memory = image_memory(image);
    const UnwindTable read = read_unwind_table(memory, image.base);
    EXPECT_EQ(read.entries, 0x1000u / 12);
    EXPECT_EQ(read.dropped, read.entries - count);  // the zeros past the file's bytes
    const ImageFunctions functions = listed_functions(memory, image.base);
    ASSERT_EQ(functions.extents.size(), 1u);
    EXPECT_EQ(functions.parts.size(), count - 1);
    for (const FunctionPart& part : functions.parts) {
        const std::uint64_t depth = (part.range.begin - 0x1000) / 16;
        EXPECT_EQ(part.function == no_function, depth > max_chain_depth) << part.range.begin;
    }
}

}  // namespace
