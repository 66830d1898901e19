// The corpus's truth for images as MSVC's linker lays them out: exports
// through an incremental-link thunk table stand for the thunks' targets,
// several names at one address (identical functions folded) are one row,
// left out when the new build parts them, and a C++ function whose parameter
// types changed is followed to its new decorated name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mod_signatures.h"
#include "pe_builder.h"

namespace {

constexpr std::uint32_t text_rva = 0x1000;
constexpr std::uint32_t rdata_rva = 0x3000;

// A small function with a frame, made unique by its immediate:
// mov [rsp+8],rbx; push rdi; sub rsp,20h; mov eax,imm; add rsp,20h; pop rdi; ret.
std::vector<std::uint8_t> function_bytes(std::uint32_t immediate) {
    std::vector<std::uint8_t> code = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20, 0xB8};
    for (int k = 0; k < 4; ++k) code.push_back(std::uint8_t(immediate >> (8 * k)));
    for (std::uint8_t b : std::vector<std::uint8_t>{0x48, 0x83, 0xC4, 0x20, 0x5F, 0xC3}) code.push_back(b);
    return code;
}

void put(std::vector<std::uint8_t>& text, std::uint32_t rva, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), text.begin() + (rva - text_rva));
}

// jmp rel32 from rva to target.
std::vector<std::uint8_t> jump(std::uint32_t rva, std::uint32_t target) {
    const std::int32_t rel = std::int32_t(target) - std::int32_t(rva + 5);
    std::vector<std::uint8_t> code = {0xE9};
    for (int k = 0; k < 4; ++k) code.push_back(std::uint8_t(std::uint32_t(rel) >> (8 * k)));
    return code;
}

// A DLL of the given .text with the given named exports, written to path.
void write_dll(const std::filesystem::path& path, const std::vector<std::uint8_t>& text,
               const std::map<std::string, std::uint32_t>& exports) {
    PeBuilder builder = PeBuilder::typical(text);
    builder.image_base = 0x180000000;
    std::vector<std::uint8_t>& rdata = builder.sections[1].bytes;
    std::fill(rdata.begin(), rdata.end(), 0);
    const std::uint32_t functions = 0x40, names = 0x80, ordinals = 0xC0;
    std::uint32_t strings = 0x100;
    poke<std::uint32_t>(rdata, 20, std::uint32_t(exports.size()));
    poke<std::uint32_t>(rdata, 24, std::uint32_t(exports.size()));
    poke<std::uint32_t>(rdata, 28, rdata_rva + functions);
    poke<std::uint32_t>(rdata, 32, rdata_rva + names);
    poke<std::uint32_t>(rdata, 36, rdata_rva + ordinals);
    std::uint32_t index = 0;
    for (const auto& [name, rva] : exports) {
        poke<std::uint32_t>(rdata, functions + 4 * index, rva);
        poke<std::uint32_t>(rdata, names + 4 * index, rdata_rva + strings);
        poke<std::uint16_t>(rdata, ordinals + 2 * index, std::uint16_t(index));
        std::copy(name.begin(), name.end(), rdata.begin() + strings);
        strings += std::uint32_t(name.size()) + 1;
        ++index;
    }
    std::vector<std::uint8_t> file = builder.build();
    poke<std::uint32_t>(file, optional_offset + 112, rdata_rva);
    poke<std::uint32_t>(file, optional_offset + 116, 0x300);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

class MsvcExports : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("msvc_exports_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void load(DllImage& image, const std::string& name, const std::vector<std::uint8_t>& text,
              const std::map<std::string, std::uint32_t>& exports) {
        write_dll(folder / name, text, exports);
        ASSERT_EQ(load_dll((folder / name).string().c_str(), image), "");
    }

    std::filesystem::path folder;
};

// Functions at 0x1000, 0x1040, 0x1080, 0x10C0 (and 0x1100 in the new
// build); an incremental-link table at 0x1200; a lone tail jump at 0x1300.
std::vector<std::uint8_t> text_of(bool with_fifth) {
    std::vector<std::uint8_t> text(0x1800, 0xCC);
    for (std::uint32_t k = 0; k < (with_fifth ? 5u : 4u); ++k)
        put(text, text_rva + 0x40 * k, function_bytes(0x11223300 + k));
    put(text, 0x1200, jump(0x1200, 0x1000));
    put(text, 0x1205, jump(0x1205, 0x1040));
    put(text, 0x120A, jump(0x120A, 0x10C0));
    put(text, 0x1300, jump(0x1300, 0x1080));
    return text;
}

TEST_F(MsvcExports, ThunkTableEntriesStandForTheirTargetsAndALoneTailJumpStays) {
    DllImage image;
    load(image, "thunks.dll", text_of(false),
         {{"through_first", 0x1200}, {"through_middle", 0x1205}, {"through_last", 0x120A}, {"wrapper", 0x1300},
          {"direct", 0x1080}});
    EXPECT_EQ(follow_incremental_thunks(image), 3u);
    const std::map<std::string, std::uint32_t> expected = {{"through_first", 0x1000}, {"through_middle", 0x1040},
                                                           {"through_last", 0x10C0}, {"wrapper", 0x1300},
                                                           {"direct", 0x1080}};
    EXPECT_EQ(image.exports, expected);
}

TEST_F(MsvcExports, NamesAtOneAddressAreOneRowAndLeftOutWhenTheNewBuildPartsThem) {
    // Old: twin_a/twin_b folded at 0x1040 and again in the new build;
    // split_a/split_b folded at 0x1080, apart in the new build (0x1080, 0x1100);
    // alone at 0x1000; lost_a/lost_b at 0x10C0, both gone from the new build.
    const std::map<std::string, std::uint32_t> old_exports = {
        {"alone", 0x1000}, {"twin_b", 0x1040}, {"twin_a", 0x1040}, {"split_a", 0x1080},
        {"split_b", 0x1080}, {"lost_a", 0x10C0}, {"lost_b", 0x10C0}};
    const std::map<std::string, std::uint32_t> new_exports = {
        {"alone", 0x1000}, {"twin_a", 0x1040}, {"twin_b", 0x1040}, {"split_a", 0x1080}, {"split_b", 0x1100}};
    DllImage old_image, new_image;
    load(old_image, "old.dll", text_of(false), old_exports);
    load(new_image, "new.dll", text_of(true), new_exports);

    struct Expected {
        std::string name;
        std::uint32_t old_rva;
        std::optional<std::uint32_t> new_rva;
    };
    const struct {
        const char* what;
        bool one_row_per_address;
        std::vector<Expected> rows;
        std::size_t folded, ambiguous;
    } cases[] = {
        {"every name a row", false,
         {{"alone", 0x1000, 0x1000}, {"lost_a", 0x10C0, {}}, {"lost_b", 0x10C0, {}}, {"split_a", 0x1080, 0x1080},
          {"split_b", 0x1080, 0x1100}, {"twin_a", 0x1040, 0x1040}, {"twin_b", 0x1040, 0x1040}},
         0, 0},
        {"one row per address", true,
         {{"alone", 0x1000, 0x1000}, {"lost_a", 0x10C0, {}}, {"twin_a", 0x1040, 0x1040}}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CorpusCounts counts;
        CorpusOptions options;
        options.one_row_per_address = c.one_row_per_address;
        const std::vector<CorpusRow> rows = corpus_rows(old_image, new_image, counts, options);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].name, c.rows[k].name);
            EXPECT_EQ(rows[k].old_rva, c.rows[k].old_rva) << rows[k].name;
            EXPECT_EQ(rows[k].new_rva, c.rows[k].new_rva) << rows[k].name;
            // The functions are unchanged: each still matches once, where its export is.
            EXPECT_EQ(rows[k].drifted, !(c.rows[k].new_rva && *c.rows[k].new_rva == c.rows[k].old_rva)) << rows[k].name;
        }
        EXPECT_EQ(counts.exports, old_exports.size());
        EXPECT_EQ(counts.folded_names, c.folded);
        EXPECT_EQ(counts.ambiguous_names, c.ambiguous);
    }
}

}  // namespace

namespace {

TEST(QualifiedName, IsTheDecoratedNameUpToItsTypesWhereThatIsPlain) {
    const struct {
        const char* decorated;
        const char* qualified;
    } cases[] = {
        {"?Fetch@Result@db@@QEAAXH@Z", "?Fetch@Result@db"},
        {"??0Handle@db@@QEAA@VContext@1@@Z", "??0Handle@db"},
        {"?Fetch@Result@db@@UEAA?AV?$unique_ptr@VChunk@db@@@std@@XZ", "?Fetch@Result@db"},  // a template in its types
        {"??$Append@PEBD@Appender@db@@QEAAXPEBD@Z", ""},  // a template's arguments
        {"?Get@?$Box@H@db@@QEAAHXZ", ""},                // a member of a template
        {"duckdb_bind_value", ""},                        // C: its name carries no types
        {"?", ""},
        {"?NoScopes", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qualified_name(c.decorated), c.qualified) << c.decorated;
}

TEST_F(MsvcExports, AGoneCppNameIsFollowedToItsOnlyNewNameOfTheSameQualifiedName) {
    // ?Lone@A retyped (int to long): followed. ?Over@A has two overloads in
    // the old build and ?Twice@A two in the new: neither is followed; a C
    // name is never followed.
    const std::map<std::string, std::uint32_t> old_exports = {
        {"?Lone@A@@QEAAXH@Z", 0x1000}, {"?Over@A@@QEAAXH@Z", 0x1040}, {"?Over@A@@QEAAXN@Z", 0x10C0},
        {"?Twice@A@@QEAAXH@Z", 0x1080}};
    const std::map<std::string, std::uint32_t> new_exports = {
        {"?Lone@A@@QEAAXJ@Z", 0x1000}, {"?Over@A@@QEAAXJ@Z", 0x1040}, {"?Twice@A@@QEAAXJ@Z", 0x1080},
        {"?Twice@A@@QEAAXM@Z", 0x1100}};
    DllImage old_image, new_image;
    load(old_image, "old.dll", text_of(false), old_exports);
    load(new_image, "new.dll", text_of(true), new_exports);
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "followed" : "by name alone");
        CorpusCounts counts;
        CorpusOptions options;
        options.follow_retyped_names = follow;
        std::map<std::string, std::optional<std::uint32_t>> truth;
        for (const CorpusRow& row : corpus_rows(old_image, new_image, counts, options)) truth[row.name] = row.new_rva;
        const std::map<std::string, std::optional<std::uint32_t>> expected = {
            {"?Lone@A@@QEAAXH@Z", follow ? std::optional<std::uint32_t>(0x1000) : std::nullopt},
            {"?Over@A@@QEAAXH@Z", std::nullopt},
            {"?Over@A@@QEAAXN@Z", std::nullopt},
            {"?Twice@A@@QEAAXH@Z", std::nullopt}};
        EXPECT_EQ(truth, expected);
        EXPECT_EQ(counts.retyped_names, follow ? 1u : 0u);
    }
}

}  // namespace
