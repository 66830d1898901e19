// brambleclock-check with the drift fixture's old release as the reference:
// an old signature that now matches once at the helper its function's body
// moved into is suspicious; those still in place are not.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tool_run.h"

namespace {

struct FixtureRow {
    std::string name, signature;
    std::uint64_t old_rva = 0, new_rva = 0;
    bool drifted = false;
};

std::vector<FixtureRow> fixture_rows() {
    std::ifstream in(BRAMBLECLOCK_FIXTURE_SIGNATURES);
    std::vector<FixtureRow> rows;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        FixtureRow row;
        std::string old_rva, new_rva, drifted;
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.signature, '\t');
        std::getline(fields, old_rva, '\t');
        std::getline(fields, new_rva, '\t');
        std::getline(fields, drifted, '\t');
        row.old_rva = std::stoull(old_rva, nullptr, 16);
        row.new_rva = std::stoull(new_rva, nullptr, 16);
        row.drifted = drifted == "1";
        rows.push_back(row);
    }
    return rows;
}

// The loadFile row of a run with the fixture row's signature in its place.
std::string checked_row(const FixtureRow& row) {
    const ProgramRun run = check({"--json", "--signature", "loadFile=" + row.signature, "--reference",
                                  BRAMBLECLOCK_FIXTURE_OLD, BRAMBLECLOCK_FIXTURE_NEW});
    const std::size_t at = run.out.find("{\"name\": \"loadFile\"");
    return at == std::string::npos ? run.out : run.out.substr(at, run.out.find('\n', at) - at);
}

TEST(CheckMovedBody, AMatchAtTheHelperTheBodyMovedIntoIsSuspiciousAndMatchesInPlaceAreNot) {
    const std::vector<FixtureRow> rows = fixture_rows();
    ASSERT_GE(rows.size(), 7u);
    std::size_t in_place = 0;
    bool moved = false;
    for (const FixtureRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.drifted) {
            ++in_place;
            EXPECT_NE(checked_row(row).find("\"suspicious\": null"), std::string::npos) << checked_row(row);
        } else if (row.name == "checksum_block") {
            moved = true;
            const std::string json = checked_row(row);
            EXPECT_NE(json.find("\"matches\": 1"), std::string::npos) << json;
            char truth[32];
            std::snprintf(truth, sizeof truth, "offset %#llx", static_cast<unsigned long long>(row.new_rva));
            EXPECT_NE(json.find(std::string("the function at ") + truth + " is also like the reference's"), std::string::npos)
                << json;
            EXPECT_NE(json.find("this may be a helper that the reference function's body moved into"), std::string::npos) << json;
            // Its own place is no proposal.
            EXPECT_NE(json.find("\"no_proposal_reason\": \"the row is found there already\""), std::string::npos) << json;
        }
    }
    EXPECT_GE(in_place, 3u);
    EXPECT_TRUE(moved);
}

}  // namespace
