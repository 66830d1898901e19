// The drift fixture shows the changes its manifest names: each function's
// old signature, made as the corpus makes it, is lost, found inside the
// function, found at a sibling, or still in place in the new release, as
// cases.tsv says. A compiler that builds the fixture differently fails here
// rather than in the tests that rely on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mod_signatures.h"

namespace {

struct DriftCase {
    std::string function, change, expect, detail;
};

std::vector<DriftCase> read_cases() {
    std::ifstream in(DRIFT_CASES);
    std::vector<DriftCase> cases;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        DriftCase c;
        std::getline(fields, c.function, '\t');
        std::getline(fields, c.change, '\t');
        std::getline(fields, c.expect, '\t');
        std::getline(fields, c.detail, '\t');
        cases.push_back(c);
    }
    return cases;
}

class DriftFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(load_dll(DRIFT_OLD_DLL, old_image), "");
        ASSERT_EQ(load_dll(DRIFT_NEW_DLL, new_image), "");
        CorpusCounts counts;
        rows = corpus_rows(old_image, new_image, counts);
    }
    const CorpusRow* row_of(const std::string& name) const {
        for (const CorpusRow& row : rows)
            if (row.name == name) return &row;
        return nullptr;
    }
    DllImage old_image, new_image;
    std::vector<CorpusRow> rows;
};

TEST_F(DriftFixture, EveryCaseMovesItsSignatureTheWayTheManifestSays) {
    const std::vector<DriftCase> cases = read_cases();
    ASSERT_GE(cases.size(), 7u);
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.function + ": " + c.change);
        const CorpusRow* row = row_of(c.function);
        ASSERT_NE(row, nullptr) << "no signature unique in the old release";
        ASSERT_TRUE(row->new_rva.has_value()) << "not exported by the new release";
        const std::uint32_t truth = *row->new_rva;
        if (c.expect == "in_place") {
            EXPECT_FALSE(row->drifted);
        } else if (c.expect == "lost") {
            EXPECT_TRUE(row->drifted);
            EXPECT_EQ(row->new_matches, 0u);
        } else if (c.expect == "inside") {
            EXPECT_TRUE(row->drifted);
            ASSERT_EQ(row->new_matches, 1u);
            EXPECT_EQ(row->new_match, truth + std::stoul(c.detail));
        } else if (c.expect == "sibling") {
            EXPECT_TRUE(row->drifted);
            ASSERT_EQ(row->new_matches, 1u);
            ASSERT_EQ(new_image.exports.count(c.detail), 1u);
            EXPECT_EQ(row->new_match, new_image.exports.at(c.detail));
        } else if (c.expect == "moved_far") {
            EXPECT_TRUE(row->drifted);
            EXPECT_EQ(row->new_matches, 0u);
            const std::uint32_t distance = truth > row->old_rva ? truth - row->old_rva : row->old_rva - truth;
            EXPECT_GE(distance, std::stoul(c.detail, nullptr, 16));
        } else {
            ADD_FAILURE() << "unknown expectation " << c.expect;
        }
    }
}

// The signatures are the corpus's kind: whole instructions from the first
// byte, 16 to 48 bytes, with the call target of record_close a wildcard.
TEST_F(DriftFixture, SignaturesAreWholeInstructionsWithTheirMovingFieldsLoose) {
    for (const CorpusRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(row.signature.size(), shortest_signature);
        EXPECT_LE(row.signature.size(), longest_signature);
    }
    const CorpusRow* row = row_of("record_close");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(signature_text(row->signature), "56 53 48 83 EC 28 48 89 CB 48 8B 09 E8 ? ? ? ?");
}

}  // namespace
