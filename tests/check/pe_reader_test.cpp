// The PE reader, the loader's layout and the packed-file signs, on crafted
// files and on the committed regression corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "detect/detect.h"
#include "image/image_layout.h"
#include "image/packed.h"
#include "image/pe_headers.h"
#include "pe_builder.h"
#include "pe_cases.h"
#include "scan/signatures.h"

namespace {

// Looks a row up by name and gives its pattern as text. The tests take the bytes they plant from
// here, so these stay in step with what the search looks for. The comparison goes through
// std::string because == on two char pointers would compare addresses, not letters.
const char* signature_text(const char* name) {
    for (const Signature& row : signature_table) {
        if (std::string(row.name) == name) return row.text;
    }
    // No row has that name. The callers here pass the result on without testing it for null, so a
    // name they ask for has to be in the table, spelled exactly as it is there.
    return nullptr;
}

// Empty when the image searched where its bytes lie answers as its copy in
// one buffer does, otherwise what differs.
std::string same_answer(const LaidOutImage& image) {
    const CheckOutcome in_place = detect(image);
    // This call searches one contiguous copy, so it is handed the base and regions that the other
    // call takes from the image itself. The log holds absolute addresses and matches are bounded
    // by regions, so both must be the same for the answers to be comparable.
    const CheckOutcome copied = detect(image_bytes(image), image.base, image.regions);
    if (in_place.log != copied.log) return "log \"" + in_place.log + "\" against \"" + copied.log + "\"";
    // The log alone is not enough: a row found twice, for instance, leaves no line in it. Counts
    // and offsets are therefore compared row by row. One index serves both outcomes, which relies
    // on each having the same rows in the same order.
    for (std::size_t i = 0; i < in_place.rows.size(); ++i) {
        if (in_place.rows[i].matches != copied.rows[i].matches || in_place.rows[i].offset != copied.rows[i].offset) {
            return std::string("row ") + in_place.rows[i].signature->name + " differs";
        }
    }
    return {};
}

// Reads the headers and lays the file out in one step, for tests that expect it to be accepted.
// The check is an EXPECT because gtest's ASSERT macros return without a value and cannot stand in
// a function that returns something. A refused file is thus reported as a failure but still laid
// out.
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
    // .data has 0x200 bytes in the file against 0x2000 in memory, so its last 0x1E00 bytes are
    // zero-filled. The layout test below checks just that from 0x4200 on.
    EXPECT_EQ(headers.sections[2].raw_size, 0x200u);
}

TEST(ImageLayout, SectionsSitAtTheirAddressesZeroFilledPastTheirFileBytes) {
    const std::vector<std::uint8_t> file = PeBuilder::typical({0x40, 0x55}).build();
    const std::vector<std::uint8_t> bytes = image_bytes(lay_out(file));
    ASSERT_EQ(bytes.size(), 0x6000u);
    EXPECT_EQ(bytes[0], 'M');
    EXPECT_EQ(bytes[0x1000], 0x40);
    EXPECT_EQ(bytes[0x1001], 0x55);
    EXPECT_EQ(bytes[0x27FF], 0xCC);  // last byte of .text
    EXPECT_EQ(bytes[0x2800], 0x00);  // .text's page past its virtual size
    EXPECT_EQ(bytes[0x3000], 0x11);
    EXPECT_EQ(bytes[0x41FF], 0x22);
    EXPECT_TRUE(std::all_of(bytes.begin() + 0x4200, bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

// How the loader takes each section's bytes from the file, one rule a row:
// a signature placed so that only the loader's rule finds it where it is.
TEST(ImageLayout, SectionBytesComeFromWhereTheLoaderTakesThem) {
    const std::vector<std::uint8_t> path_to_hash = signature_bytes(signature_text("PathToHash"));
    // Row 2 is the form planted at the end of this test. The outcome's rows follow the table's
    // order, so rows[0] below is PathToHash and rows[2] is this one; reordering the table would
    // break these indices.
    const std::vector<std::uint8_t> check_3a = signature_bytes(signature_table[2].text);
    struct Case {
        const char* what;
        std::function<void(PeBuilder&)> build;
        // Applied to the finished file, after build, so that a header field can hold a value other
        // than the one the builder wrote.
        std::function<void(std::vector<std::uint8_t>&)> patch;
        std::uint64_t expected_offset;  // PathToHash's one match
    };
    const std::vector<Case> cases = {
        {"a raw-data pointer off a sector is rounded down to one",
         [&](PeBuilder& b) {
             // The signature is at file offset 0x400 + 0x10, and the patch sets the section's
             // raw-data pointer to 0x410. Rounded down to a 0x200 sector that is 0x400 again, so
             // the match is at 0x1000 + 0x10 = 0x1010. Taken unrounded, the section would begin
             // with the signature and the match would be at 0x1000.
             std::copy(path_to_hash.begin(), path_to_hash.end(), b.sections[0].bytes.begin() + 0x10);
         },
         [](auto& f) { poke<std::uint32_t>(f, section_table_offset + 20, 0x410); }, 0x1010},
        {"a raw-data pointer of 0 gives zeros, not the headers",
         [](PeBuilder&) {},
         [&](auto& f) {
             // File offset 0x300 lies in the headers, which are mapped at the same offset in the
             // image. If a pointer of 0 meant the start of the file, the headers would appear
             // again at 0x3000 and the signature could turn up a second time at 0x3300, so that
             // the row no longer matched once.
             std::copy(path_to_hash.begin(), path_to_hash.end(), f.begin() + 0x300);
             poke<std::uint32_t>(f, section_table_offset + 40 + 20, 0);  // .rdata
         },
         0x300},
        {"the raw data's last sector is read whole, up to the section's pages",
         [&](PeBuilder& b) {
             b.sections[1].bytes.resize(0x100);  // .rdata: raw size 0x200
             b.sections[1].virtual_size = 0x100;
         },
         [&](auto& f) {
             // The raw size is at +16 of the 40-byte section header. It now claims 0x100 bytes,
             // while the signature starts 0x1E0 into the section: past the raw and the virtual
             // size, but inside the 0x200 sector. It is found at 0x3000 + 0x1E0 only if the sector
             // is read to its end.
             poke<std::uint32_t>(f, section_table_offset + 40 + 16, 0x100);
             std::copy(path_to_hash.begin(), path_to_hash.end(), f.begin() + 0x1C00 + 0x1E0);
         },
         0x31E0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeBuilder b = PeBuilder::typical();
        c.build(b);
        std::vector<std::uint8_t> file = b.build();
        c.patch(file);
        const LaidOutImage image = lay_out(file);
        const CheckOutcome outcome = detect(image);
        EXPECT_EQ(outcome.rows[0].matches, 1u);
        EXPECT_EQ(outcome.rows[0].offset, c.expected_offset);
        EXPECT_EQ(same_answer(image), "");
    }

    // A section whose raw-data pointer is 0 holds zeros only.
    PeBuilder b = PeBuilder::typical();
    std::vector<std::uint8_t> file = b.build();
    poke<std::uint32_t>(file, section_table_offset + 40 + 20, 0);
    const std::vector<std::uint8_t> bytes = image_bytes(lay_out(file));
    EXPECT_TRUE(std::all_of(bytes.begin() + 0x3000, bytes.begin() + 0x4000, [](std::uint8_t v) { return v == 0; }));

    // A signature that runs from a section's file bytes into its zero-filled
    // tail (CheckFileInPak's first form ends in four zeros) is found.
    PeBuilder tail = PeBuilder::typical();
    tail.sections[0].virtual_size = 0x2000;
    // The signature without its four closing zeros fills the section's last 15 file bytes, from
    // 0x1000 + 0x1800 - 15 = 0x27F1 on. The zeros have to come from the memory after them, so a
    // search that stopped where the file bytes end would miss it.
    std::copy(check_3a.begin(), check_3a.end() - 4, tail.sections[0].bytes.end() - 15);
    const std::vector<std::uint8_t> tail_file = tail.build();
    const LaidOutImage tail_image = lay_out(tail_file);
    const CheckOutcome tail_outcome = detect(tail_image);
    EXPECT_EQ(tail_outcome.rows[2].matches, 1u);
    EXPECT_EQ(tail_outcome.rows[2].offset, 0x1000u + 0x1800 - 15);
}

TEST(ImageLayout, AnImageAlignedBelowAPageIsTheFileItself) {
    PeBuilder b = PeBuilder::typical();
    // With a section alignment below the 0x1000 page the file is mapped as one piece, so each
    // section's address has to equal its raw offset. The addresses below are set that way, and
    // .rdata is resized so that .data's raw offset becomes 0x2000.
    b.section_alignment = 0x200;
    b.file_alignment = 0x200;
    b.sections[0].virtual_address = 0x400;   // raw 0x400..0x1C00
    b.sections[1].virtual_address = 0x1C00;  // raw 0x1C00..0x2000
    b.sections[2].virtual_address = 0x2000;  // raw 0x2000..0x2200, 0x2000 in memory
    b.sections[1].bytes.resize(0x400, 0x11);
    std::vector<std::uint8_t> file = b.build();
    PeHeaders headers;
    ASSERT_EQ(read_pe_headers(file, headers), "");
    const LaidOutImage image = lay_out_file(file, headers);
    // Mapped as far as the file reaches (0x2200, to its page end), not to
    // the image's size of 0x4000.
    ASSERT_EQ(image.size, 0x3000u);
    const std::vector<std::uint8_t> bytes = image_bytes(image);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes.begin()));
    // The file ends at 0x2200 and its last page at 0x3000; the 0xE00 bytes between them must be
    // zeros.
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(file.size()), bytes.end(),
                            [](std::uint8_t v) { return v == 0; }));
    ASSERT_EQ(image.regions.size(), 1u);
    EXPECT_EQ(image.regions[0].size, 0x3000u);
    EXPECT_EQ(image.regions[0].protection, Protection::ExecuteWriteCopy);
}

TEST(PeReader, ImagesOfManySectionsAndAt64KiBAlignmentAreAccepted) {
    // Far more than 96 sections: the loader maps them all.
    PeBuilder many;
    // 200 section headers of 40 bytes take 0x1F40 bytes, which have to fit in the headers' size.
    // Rounded up to whole pages, 0x2200 ends at 0x3000, just where the first section begins.
    many.size_of_headers = 0x2200;
    for (std::uint32_t i = 0; i < 200; ++i) {
        many.sections.push_back({".s" + std::to_string(i), 0x3000 + 0x1000 * i, 0x100, scn_rdata, {}});
    }
    PeHeaders headers;
    EXPECT_EQ(read_pe_headers(many.build(), headers), "");
    EXPECT_EQ(headers.sections.size(), 200u);

    // 64 KiB alignment with an image size that ends on a page, not on the
    // alignment, past the last section's pages.
    PeBuilder wide = PeBuilder::typical();
    wide.section_alignment = 0x10000;
    for (std::size_t i = 0; i < wide.sections.size(); ++i) {
        wide.sections[i].virtual_address = 0x10000 * static_cast<std::uint32_t>(i + 1);
    }
    // .data now runs from 0x30000 to 0x32000, a whole number of 0x1000 pages but not of 0x10000.
    // The size must be kept as given, not rounded up to 0x40000.
    wide.size_of_image = 0x32000;
    const std::vector<std::uint8_t> file = wide.build();
    ASSERT_EQ(read_pe_headers(file, headers), "");
    const LaidOutImage image = lay_out_file(file, headers);
    EXPECT_EQ(image.size, 0x32000u);
    EXPECT_EQ(same_answer(image), "");
}

TEST(ImageLayout, RegionsSplitWhereTheProtectionChangesAndLeaveGapsOut) {
    PeBuilder b = PeBuilder::typical();
    // A second read-only section right after .rdata, and one after a gap.
    b.sections.insert(b.sections.begin() + 2, BuiltSection{".rdata2", 0x3000 + 0x1000, 0x800, scn_rdata, {}});
    // Moves .data past .rdata2's page, so that no two sections overlap. It then ends at 0x7000,
    // and the space up to .tail at 0x9000 is the gap.
    b.sections[3].virtual_address = 0x5000;
    b.sections.push_back({".tail", 0x9000, 0x100, 0x42000040, {}});  // discardable, read
    b.sections.push_back({".noread", 0xA000, 0x100, 0x00000040, {}});
    b.sections.push_back({".xonly", 0xB000, 0x100, 0x20000020, {}});
    const LaidOutImage image = lay_out(b.build());
    // Sizes are in whole pages, so .text's 0x1800 bytes become 0x2000. The headers form a
    // read-only region of their own, .rdata and .rdata2 join into one from 0x3000 to 0x5000, and
    // nothing covers 0x7000 to 0x9000.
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
    // The access bits are execute 0x20000000, read 0x40000000 and write 0x80000000. Write goes
    // ahead of read: once it is set, the read bit makes no difference and the result is a
    // copy-on-write protection, the executable kind if the execute bit is set too.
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
    // Execute-only pages are searched, as the plugin reads them (through its safe read).
    EXPECT_TRUE(protection_is_readable(Protection::Execute));
    EXPECT_TRUE(protection_is_readable(Protection::WriteCopy));
}

// Where a signature sits decides whether the plugin's region walk finds it:
// an occurrence must lie inside one region.
TEST(Detection, ASignatureIsFoundInsideARegionAndUpToItsLastByteButNotAcrossAProtectionChange) {
    // The placements count on this being 13 bytes long: at 0x3000 - 13 it ends on the byte before
    // .rdata, and at 0x3000 - 6 it has 6 bytes in .text and 7 in .rdata.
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
        const LaidOutImage image = lay_out_file(file, headers);
        std::vector<std::uint8_t> bytes = image_bytes(image);
        // Planted in the laid-out copy, not in the file, because some of the places have no file
        // bytes behind them: 0x2FF3 is past .text's, which end at 0x2800, and 0x7800 past .data's,
        // which end at 0x7000.
        std::copy(path_to_hash.begin(), path_to_hash.end(), bytes.begin() + p.rva);
        // LookForPathInPAK twice: two matches count as none.
        std::copy(look_for.begin(), look_for.end(), bytes.begin() + 0x1100);
        std::copy(look_for.begin(), look_for.end(), bytes.begin() + 0x1200);
        const CheckOutcome outcome = detect(bytes, headers.image_base, image.regions);
        EXPECT_EQ(outcome.rows[0].matches, p.found ? 1u : 0u);
        EXPECT_EQ(outcome.rows[1].matches, 2u);
        if (p.found) {
            EXPECT_EQ(outcome.rows[0].offset, p.rva);
            EXPECT_EQ(outcome.method, LoadMethod::MhrAlt2);
            // The log gives the address in decimal. With a base of 0x140000000, the match at 0x300
            // is logged as 5368709120 + 768 = 5368709888.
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
    const LaidOutImage image = lay_out(file);
    std::vector<std::uint8_t> bytes = image_bytes(image);
    // Three copies lie in .text and one in .rdata, so the count has to add up over regions. It
    // must not stop at the second match either, although two already rule the row out.
    for (std::uint32_t at : {0x1100u, 0x1200u, 0x1300u, 0x3010u}) {
        std::copy(look_for.begin(), look_for.end(), bytes.begin() + at);
    }
    const CheckOutcome outcome = detect(bytes, 0x140000000, image.regions);
    EXPECT_EQ(outcome.rows[1].matches, 4u);
    EXPECT_EQ(outcome.method, LoadMethod::None);
}

TEST(Packed, EachSignOfAPackedFileIsNamedAndAnOrdinaryFileHasNone) {
    std::vector<std::uint8_t> noise(0x1800);
    std::uint32_t state = 12345;
    for (std::uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after a few steps
        // and would be far from random. The fixed seed gives the same noise on each run.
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
        // An empty expectation needs the exact comparison: searching for an empty string succeeds
        // in any text, so the other branch would pass whatever the reason said.
        if (*c.expected == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
        }
    }
}

TEST(DumpRegions, ADumpWithItsHeadersSplitsAsTheFileDoesAndOneWithoutIsOneRegion) {
    const std::vector<std::uint8_t> file = PeBuilder::typical().build();
    const LaidOutImage image = lay_out(file);
    const std::vector<std::uint8_t> bytes = image_bytes(image);
    std::string note;
    const std::vector<ImageRegion> regions = dump_regions(bytes, note);
    EXPECT_EQ(note, "");
    ASSERT_EQ(regions.size(), image.regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].offset, image.regions[i].offset);
        EXPECT_EQ(regions[i].size, image.regions[i].size);
        EXPECT_EQ(regions[i].protection, image.regions[i].protection);
    }
    std::vector<std::uint8_t> wiped = bytes;
    // The first page holds the headers. Without them the sections cannot be told apart, so
    // dump_regions says so in the note and falls back to one readable region over the entire dump.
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
        const std::vector<std::uint8_t> bytes = image_bytes(image);
        ASSERT_EQ(bytes.size(), align_up(headers.size_of_image, 0x1000));
        // The laid-out image holds each section's file bytes at its address.
        for (const PeSection& s : headers.sections) {
            const FileBytes backed = section_file_bytes(headers, s);
            if (backed.size == 0) continue;
            const auto from = file.begin() + static_cast<std::ptrdiff_t>(backed.offset);
            // A section's last sector can reach past the end of the file, so the comparison stops
            // at whichever comes first. Without that limit it would read beyond the buffer.
            const auto size = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(backed.size, file.size() - backed.offset));
            EXPECT_TRUE(std::equal(from, from + size, bytes.begin() + s.virtual_address)) << s.name;
        }
        // Searched where it lies, the image gives what its copy gives.
        EXPECT_EQ(same_answer(image), "");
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
        // The file's name says what to expect: one that begins with valid_ must be accepted, any
        // other refused.
        const bool expected_valid = entry.path().filename().string().rfind("valid_", 0) == 0;
        EXPECT_EQ(error.empty(), expected_valid) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        if (error.empty()) {
            const LaidOutImage image = lay_out_file(file, headers);
            EXPECT_EQ(image.size % 0x200, 0u);
            // The answer is dropped on purpose: the call is here so that the sanitizers watch it
            // run on this file.
            packed_reason(file, headers);
            EXPECT_EQ(same_answer(image), "");
        }
        std::string note;
        dump_regions(file, note);
    }
    // With an empty folder the loop would pass without having tested anything.
    EXPECT_GT(files, 0u) << "no corpus in " << corpus;
}

}  // namespace
