// The PE reader, the loader's layout and the packed-file signs, on crafted
// files and on the committed regression corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "detect.h"
#include "image_layout.h"
#include "packed.h"
#include "pe_builder.h"
#include "pe_cases.h"
#include "pe_headers.h"
#include "scan/signatures.h"

namespace {

const char* signature_text(const char* name) {
    for (const Signature& row : signature_table) {
        if (std::string(row.name) == name) return row.text;
    }
    return nullptr;
}

LaidOutImage lay_out(const std::vector<std::uint8_t>& file) {
    PeHeaders headers;
    const std::string error = read_pe_headers(file, headers);
    EXPECT_EQ(error, "");
    return lay_out_file(file, headers);
}

TEST(PeReader, EachBrokenFileIsRefusedWithOneLineSayingWhatIsWrong) {
    for (const BadPeCase& c : bad_pe_cases()) {
        SCOPED_TRACE(c.name);
        PeHeaders headers;
        const std::string error = read_pe_headers(c.file, headers);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(PeReader, ATypicalImageGivesItsHeadersAndSections) {
    const std::vector<std::uint8_t> file = PeBuilder::typical().build();
    PeHeaders headers;
    ASSERT_EQ(read_pe_headers(file, headers), "");
    EXPECT_EQ(headers.image_base, 0x140000000u);
    EXPECT_EQ(headers.size_of_image, 0x6000u);
    EXPECT_EQ(headers.entry_point, 0x1000u);
    ASSERT_EQ(headers.sections.size(), 3u);
    EXPECT_EQ(headers.sections[2].name, ".data");
    EXPECT_EQ(headers.sections[2].virtual_size, 0x2000u);
    EXPECT_EQ(headers.sections[2].raw_size, 0x200u);
}

TEST(ImageLayout, SectionsSitAtTheirAddressesZeroFilledPastTheirFileBytes) {
    const std::vector<std::uint8_t> file = PeBuilder::typical({0x40, 0x55}).build();
    const LaidOutImage image = lay_out(file);
    ASSERT_EQ(image.bytes.size(), 0x6000u);
    EXPECT_EQ(image.bytes[0], 'M');
    EXPECT_EQ(image.bytes[0x1000], 0x40);
    EXPECT_EQ(image.bytes[0x1001], 0x55);
    EXPECT_EQ(image.bytes[0x27FF], 0xCC);  // last byte of .text
    EXPECT_EQ(image.bytes[0x2800], 0x00);  // .text's page past its virtual size
    EXPECT_EQ(image.bytes[0x3000], 0x11);
    EXPECT_EQ(image.bytes[0x41FF], 0x22);
    EXPECT_TRUE(std::all_of(image.bytes.begin() + 0x4200, image.bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(ImageLayout, RegionsSplitWhereTheProtectionChangesAndLeaveGapsOut) {
    PeBuilder b = PeBuilder::typical();
    // A second read-only section right after .rdata, and one after a gap.
    b.sections.insert(b.sections.begin() + 2, BuiltSection{".rdata2", 0x3000 + 0x1000, 0x800, scn_rdata, {}});
    b.sections[3].virtual_address = 0x5000;
    b.sections.push_back({".tail", 0x9000, 0x100, 0x42000040, {}});  // discardable, read
    b.sections.push_back({".noread", 0xA000, 0x100, 0x00000040, {}});
    b.sections.push_back({".xonly", 0xB000, 0x100, 0x20000020, {}});
    const LaidOutImage image = lay_out(b.build());
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, Protection>> expected = {
        {0x0000, 0x1000, Protection::ReadOnly},      {0x1000, 0x2000, Protection::ExecuteRead},
        {0x3000, 0x2000, Protection::ReadOnly},      {0x5000, 0x2000, Protection::WriteCopy},
        {0x9000, 0x1000, Protection::ReadOnly},      {0xA000, 0x1000, Protection::NoAccess},
        {0xB000, 0x1000, Protection::Execute},
    };
    ASSERT_EQ(image.regions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.regions[i].offset, std::get<0>(expected[i]));
        EXPECT_EQ(image.regions[i].size, std::get<1>(expected[i]));
        EXPECT_EQ(image.regions[i].protection, std::get<2>(expected[i]));
    }
}

TEST(ImageLayout, EachCombinationOfAccessBitsMapsToTheLoadersProtection) {
    const std::vector<std::pair<std::uint32_t, Protection>> table = {
        {0x00000000, Protection::NoAccess},         {0x40000000, Protection::ReadOnly},
        {0x80000000, Protection::WriteCopy},        {0xC0000000, Protection::WriteCopy},
        {0x20000000, Protection::Execute},          {0x60000000, Protection::ExecuteRead},
        {0xA0000000, Protection::ExecuteWriteCopy}, {0xE0000000, Protection::ExecuteWriteCopy},
    };
    for (const auto& [characteristics, protection] : table) {
        EXPECT_EQ(section_protection(characteristics), protection) << std::hex << characteristics;
    }
    EXPECT_FALSE(protection_is_readable(Protection::NoAccess));
    EXPECT_FALSE(protection_is_readable(Protection::Execute));
    EXPECT_TRUE(protection_is_readable(Protection::WriteCopy));
}

// Where a signature sits decides whether the plugin's region walk finds it:
// an occurrence must lie inside one region.
TEST(Detection, ASignatureIsFoundInsideARegionAndUpToItsLastByteButNotAcrossAProtectionChange) {
    const std::vector<std::uint8_t> path_to_hash = signature_bytes(signature_text("PathToHash"));
    const std::vector<std::uint8_t> look_for = signature_bytes(signature_text("LookForPathInPAK"));
    struct Placement {
        const char* what;
        std::uint32_t rva;
        bool found;
    };
    const std::vector<Placement> placements = {
        {"ending on the last byte of .text's last page", 0x3000 - 13, true},
        {"crossing from .text into .rdata", 0x3000 - 6, false},
        {"crossing .rdata into .rdata2, merged as one read-only region", 0x4000 - 6, true},
        {"crossing .rdata2 into .data", 0x5000 - 6, false},
        {"in the headers", 0x300, true},
        {"in .data's zero-filled part", 0x7800, true},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.what);
        PeBuilder b = PeBuilder::typical();
        b.sections.insert(b.sections.begin() + 2, BuiltSection{".rdata2", 0x4000, 0x1000, scn_rdata,
                                                               std::vector<std::uint8_t>(0x1000, 0x33)});
        b.sections[3].virtual_address = 0x5000;
        b.sections[3].virtual_size = 0x3000;
        b.sections[3].bytes.assign(0x2000, 0x22);
        std::vector<std::uint8_t> file = b.build();
        PeHeaders headers;
        ASSERT_EQ(read_pe_headers(file, headers), "");
        LaidOutImage image = lay_out_file(file, headers);
        std::copy(path_to_hash.begin(), path_to_hash.end(), image.bytes.begin() + p.rva);
        // LookForPathInPAK twice: two matches count as none.
        std::copy(look_for.begin(), look_for.end(), image.bytes.begin() + 0x1100);
        std::copy(look_for.begin(), look_for.end(), image.bytes.begin() + 0x1200);
        const CheckOutcome outcome = detect(image.bytes, headers.image_base, image.regions);
        EXPECT_EQ(outcome.rows[0].matches, p.found ? 1u : 0u);
        EXPECT_EQ(outcome.rows[1].matches, 2u);
        if (p.found) {
            EXPECT_EQ(outcome.rows[0].offset, p.rva);
            EXPECT_EQ(outcome.method, LoadMethod::MhrAlt2);
            EXPECT_EQ(outcome.log, std::string("Found AOB ") + signature_text("PathToHash") + " for PathToHash at " +
                                       std::to_string(headers.image_base + p.rva) +
                                       "\r\nFound function for MHR alt2 load method\r\n");
        } else {
            EXPECT_EQ(outcome.method, LoadMethod::None);
            EXPECT_EQ(outcome.log, "");
        }
    }
}

TEST(Detection, ARowFoundSeveralTimesReportsItsFullCount) {
    const std::vector<std::uint8_t> look_for = signature_bytes(signature_text("LookForPathInPAK"));
    const std::vector<std::uint8_t> file = PeBuilder::typical().build();
    LaidOutImage image = lay_out(file);
    for (std::uint32_t at : {0x1100u, 0x1200u, 0x1300u, 0x3010u}) {
        std::copy(look_for.begin(), look_for.end(), image.bytes.begin() + at);
    }
    const CheckOutcome outcome = detect(image.bytes, 0x140000000, image.regions);
    EXPECT_EQ(outcome.rows[1].matches, 4u);
    EXPECT_EQ(outcome.method, LoadMethod::None);
}

TEST(Packed, EachSignOfAPackedFileIsNamedAndAnOrdinaryFileHasNone) {
    std::vector<std::uint8_t> noise(0x1800);
    std::uint32_t state = 12345;
    for (std::uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    struct Case {
        const char* what;
        std::function<void(PeBuilder&)> change;
        const char* expected;  // empty: not packed
    };
    const std::vector<Case> cases = {
        {"ordinary", [](PeBuilder&) {}, ""},
        {"code missing from the file", [](PeBuilder& b) { b.sections[0].bytes.clear(); }, "is almost empty in the file"},
        {"code nearly all zeros", [](PeBuilder& b) { std::fill(b.sections[0].bytes.begin() + 16, b.sections[0].bytes.end(), 0); },
         "is almost empty in the file"},
        {"code as random as encrypted data", [&noise](PeBuilder& b) { b.sections[0].bytes = noise; },
         "looks compressed or encrypted"},
        {"entry point in .rdata", [](PeBuilder& b) { b.entry_point = 0x3010; },
         "its entry point lies outside its code section \".text\", in section \".rdata\""},
        {"an entry point but no code section", [](PeBuilder& b) { b.sections[0].characteristics = scn_rdata; },
         "it has an entry point but no code section"},
        {"data alone, without an entry point",
         [](PeBuilder& b) {
             b.sections[0].characteristics = scn_rdata;
             b.has_entry_point = false;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeBuilder b = PeBuilder::typical();
        c.change(b);
        const std::vector<std::uint8_t> file = b.build();
        PeHeaders headers;
        ASSERT_EQ(read_pe_headers(file, headers), "");
        const std::string reason = packed_reason(file, headers);
        if (*c.expected == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
        }
    }
}

TEST(DumpRegions, ADumpWithItsHeadersSplitsAsTheFileDoesAndOneWithoutIsOneRegion) {
    const LaidOutImage image = lay_out(PeBuilder::typical().build());
    std::string note;
    const std::vector<ImageRegion> regions = dump_regions(image.bytes, note);
    EXPECT_EQ(note, "");
    ASSERT_EQ(regions.size(), image.regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].offset, image.regions[i].offset);
        EXPECT_EQ(regions[i].size, image.regions[i].size);
        EXPECT_EQ(regions[i].protection, image.regions[i].protection);
    }
    std::vector<std::uint8_t> wiped = image.bytes;
    std::fill(wiped.begin(), wiped.begin() + 0x1000, 0);
    const std::vector<ImageRegion> whole = dump_regions(wiped, note);
    EXPECT_NE(note.find("no MZ header"), std::string::npos);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].size, wiped.size());
    EXPECT_TRUE(protection_is_readable(whole[0].protection));
}

// Real compiler output: every program and every smaller library (among them
// libraries of data alone) that Wine installs for x86-64 is read, laid out
// and found ordinary, not packed.
TEST(RealFiles, EveryWineProgramAndSmallLibraryIsAcceptedLaidOutAndNotTakenForPacked) {
    const std::filesystem::path folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "Wine's x86-64 programs are not installed";
    std::size_t programs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const bool program = entry.path().extension() == ".exe";
        const bool small_library = entry.path().extension() == ".dll" && entry.file_size() < (1u << 20);
        if (!program && !small_library) continue;
        ++programs;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PeHeaders headers;
        ASSERT_EQ(read_pe_headers(file, headers), "");
        EXPECT_EQ(packed_reason(file, headers), "");
        const LaidOutImage image = lay_out_file(file, headers);
        ASSERT_EQ(image.bytes.size(), align_up(headers.size_of_image, 0x1000));
        // The laid-out image holds each section's file bytes at its address.
        for (const PeSection& s : headers.sections) {
            const std::uint64_t backed = file_backed_size(headers, s);
            if (backed == 0) continue;
            EXPECT_TRUE(std::equal(file.begin() + s.raw_offset, file.begin() + s.raw_offset + static_cast<std::ptrdiff_t>(backed),
                                   image.bytes.begin() + s.virtual_address))
                << s.name;
        }
    }
    EXPECT_GT(programs, 10u);
}

// Files the fuzzer or a crafted case once tripped over: each is read, and
// laid out when accepted, without fault (this test runs under the address
// and undefined-behaviour sanitizers).
TEST(RegressionCorpus, EveryFileIsReadWithoutFaultAndRefusedOrLaidOut) {
    const std::filesystem::path corpus = BRAMBLECLOCK_PE_CORPUS;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bin") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PeHeaders headers;
        const std::string error = read_pe_headers(file, headers);
        const bool expected_valid = entry.path().filename().string().rfind("valid_", 0) == 0;
        EXPECT_EQ(error.empty(), expected_valid) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        if (error.empty()) {
            const LaidOutImage image = lay_out_file(file, headers);
            EXPECT_EQ(image.bytes.size() % 0x200, 0u);
            packed_reason(file, headers);
            detect(image.bytes, headers.image_base, image.regions);
        }
        std::string note;
        dump_regions(file, note);
    }
    EXPECT_GT(files, 0u) << "no corpus in " << corpus;
}

}  // namespace
