// The table's rules over memory holding chosen numbers of copies of each
// signature: which slots fill, which rows are searched, the method, and the
// attempt's log text. Platform-neutral: runs natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "scan/detection.h"
#include "scan/pattern.h"

namespace {

// Each value is an index into signature_table, outcome.rows and the positional arrays below, so
// the order here must be the table's: Check3b is 3 because it is the table's fourth row. A row
// added to or moved in the table must be added or moved here and in every case.
enum Row { PathToHash, LookForPathInPAK, Check3a, Check3b, Check3c, loadFile, CloseHandle, reqPlayer, step2 };

// One attempt: what memory and the slots hold before it, and what it must search, log and choose.
// The arrays are filled by position, one element per table row in the order of Row.
struct RulesCase {
    const char* what;
    // 0 is absent, 1 is a unique match that can fill a slot, and 2 or more is ambiguous and fills
    // nothing.
    std::array<int, signature_count> copies;     // of each row's pattern in memory
    std::array<bool, signature_count> prefilled;  // slots filled by an earlier attempt
    std::array<bool, signature_count> searched;
    // The expected log is built in this order and compared as one string. A row listed here must
    // have a copy in memory, as its first planted address goes into the line.
    std::vector<Row> logged;  // rows with a "Found AOB" line, in this order
    LoadMethod method;
};

constexpr std::array<bool, signature_count> none_filled{};
constexpr std::array<bool, signature_count> all_searched = {true, true, true, true, true, true, true, true, true};
// Indexes 3 and 4 are Check3b and Check3c: once Check3a has filled the slot the three share, those
// two are passed over.
constexpr std::array<bool, signature_count> not_3b_3c = {true, true, true, false, false, true, true, true, true};

// clang-format off
const RulesCase rules_cases[] = {
    {"every row once: MHR, and 3a's success spares 3b and 3c", {1, 1, 1, 1, 1, 1, 1, 1, 1}, none_filled, not_3b_3c,
     {PathToHash, LookForPathInPAK, Check3a, loadFile, CloseHandle, reqPlayer, step2}, LoadMethod::Mhr},
    {"3a twice, 3b once: 3b's address, 3c not searched", {1, 0, 2, 1, 1, 1, 1, 1, 0}, none_filled,
     {true, true, true, true, false, true, true, true, true},
     {PathToHash, Check3b, loadFile, CloseHandle, reqPlayer}, LoadMethod::Mhr},
    {"3a and 3b twice, 3c once", {1, 0, 2, 2, 1, 1, 1, 1, 0}, none_filled, all_searched,
     {PathToHash, Check3c, loadFile, CloseHandle, reqPlayer}, LoadMethod::Mhr},
    {"reqPlayer twice: MHR alt2 without its line", {1, 0, 1, 0, 0, 1, 1, 2, 0}, none_filled, not_3b_3c,
     {PathToHash, Check3a, loadFile, CloseHandle}, LoadMethod::MhrAlt2},
    {"_CloseHandle missing alone: MHR alt2", {1, 0, 1, 0, 0, 1, 0, 1, 0}, none_filled, not_3b_3c,
     {PathToHash, Check3a, loadFile, reqPlayer}, LoadMethod::MhrAlt2},
    {"both PathToHash and LookForPathInPAK: never DMC5", {1, 1, 0, 0, 0, 0, 0, 0, 0}, none_filled, all_searched,
     {PathToHash, LookForPathInPAK}, LoadMethod::MhrAlt2},
    {"LookForPathInPAK alone: DMC5 after the later rows", {0, 1, 0, 0, 0, 0, 0, 0, 1}, none_filled, all_searched,
     {LookForPathInPAK, step2}, LoadMethod::Dmc5},
    {"PathToHash many times counts as absent", {5, 0, 1, 0, 0, 1, 1, 1, 0}, none_filled, not_3b_3c,
     {Check3a, loadFile, CloseHandle, reqPlayer}, LoadMethod::None},
    {"nothing", {0, 0, 0, 0, 0, 0, 0, 0, 0}, none_filled, all_searched, {}, LoadMethod::None},
    {"slots of an earlier attempt are not searched again", {1, 0, 1, 0, 0, 1, 1, 1, 0},
     {false, false, true, false, false, true, true, true, false},
     {true, true, false, false, false, false, false, false, true}, {PathToHash}, LoadMethod::Mhr},
};
// clang-format on

void PrintTo(const RulesCase& c, std::ostream* out) { *out << c.what; }

class Rules : public testing::TestWithParam<RulesCase> {};

// Plants each row's pattern as often as the case says in random bytes, runs one attempt, and
// compares its log, method and row results with the case. The slots are checked last, since they
// carry over from one attempt to the next.
TEST_P(Rules, SlotsMethodAndLogFollowTheTable) {
    const RulesCase& c = GetParam();
    // The fixed seed gives the same bytes on every run, so a chance match in them would show up
    // each time and not now and then.
    std::mt19937 random(5);
    std::vector<std::uint8_t> bytes(300000);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    const std::uint64_t base = 0x7FF600000000;
    std::array<std::vector<std::uint64_t>, signature_count> planted;
    // Copies start 3000 bytes apart, so they do not overlap. No case plants more than nine, which
    // puts the last one at 1000 + 8 * 3000 = 25000, well inside the first region below.
    std::size_t at = 1000;
    for (std::size_t row = 0; row < signature_count; ++row) {
        const Pattern pattern = parse_pattern(signature_table[row].text);
        for (int copy = 0; copy < c.copies[row]; ++copy, at += 3000) {
            for (std::size_t i = 0; i < pattern.size(); ++i) {
                // Wildcard positions keep their random byte, so the search finds the copy only if
                // it really ignores them.
                if (pattern[i] != wildcard_byte) bytes[at + i] = pattern[i];
            }
            planted[row].push_back(base + at);
        }
    }
    GameFunctions functions;
    // This lies far below base, so it cannot be mistaken for the address of a match.
    const std::uint64_t earlier = 0x1234;
    for (std::size_t row = 0; row < signature_count; ++row) {
        // The slot is a pointer to member, and rows can share one. The last case prefills only
        // Check3a's row, yet Check3b and Check3c are then not searched either.
        if (c.prefilled[row]) functions.*signature_table[row].slot = earlier;
    }
    // The same buffer is given as two adjoining regions, the second starting where the first ends,
    // at base + 150000. The addresses of matches must come from the region's base, not from the
    // buffer's pointer.
    const MemorySource memory{{{base, 150000, bytes.data()}, {base + 150000, 150000, bytes.data() + 150000}},
                              nullptr, nullptr};
    const AttemptOutcome outcome = run_detection_attempt(functions, memory);

    std::string log;
    for (Row row : c.logged) {
        // The address is written in decimal, and the line ends in CR LF.
        log += std::string("Found AOB ") + signature_table[row].text + " for " + signature_table[row].name + " at " +
               std::to_string(planted[row].front()) + "\r\n";
    }
    // A method without a line gives null here, which must not be appended to a std::string.
    if (const char* line = method_line(c.method)) log += line;
    EXPECT_EQ(outcome.log, log);
    EXPECT_EQ(outcome.method, c.method);
    // The extras go with the full MHR method alone: with reqPlayer there twice the method falls to
    // MhrAlt2 and this must be false.
    EXPECT_EQ(outcome.mhr_extras_found, c.method == LoadMethod::Mhr);
    for (std::size_t row = 0; row < signature_count; ++row) {
        const RowOutcome& r = outcome.rows[row];
        EXPECT_EQ(r.searched, c.searched[row]) << "row " << row;
        // For a row that was not searched, the matches and address are left uncompared.
        if (!r.searched) continue;
        // The search stops at the second match, which is enough to know that a row is not unique:
        // five copies of PathToHash are reported as 2.
        EXPECT_EQ(r.matches, std::min<std::size_t>(2, static_cast<std::size_t>(c.copies[row]))) << "row " << row;
        // Only a unique match has an address. The condition also keeps front() from being called
        // on the empty list of a row with no copies.
        EXPECT_EQ(r.address, c.copies[row] == 1 ? planted[row].front() : 0) << "row " << row;
    }
    // A slot holds its earlier address, or the logged unique match, or nothing.
    for (std::size_t row = 0; row < signature_count; ++row) {
        const std::uint64_t slot = functions.*signature_table[row].slot;
        const bool logged = std::find(c.logged.begin(), c.logged.end(), static_cast<Row>(row)) != c.logged.end();
        if (c.prefilled[row]) {
            EXPECT_EQ(slot, earlier) << "row " << row;
        } else if (logged) {
            // A row that is neither prefilled nor logged gets no check, because another row may
            // have filled its slot: with Check3a there twice and Check3b once, Check3a's slot
            // holds Check3b's address.
            EXPECT_EQ(slot, planted[row].front()) << "row " << row;
        }
    }
    // The slots alone must lead to the same method. In the last case this attempt finds only
    // PathToHash, and the method is still Mhr because the other slots were filled earlier.
    EXPECT_EQ(choose_load_method(functions), c.method);
}

// No name generator is given, so the tests are named by their index in rules_cases, and a case put
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, Rules, testing::ValuesIn(rules_cases));

// A limit below 2 would stop at the first match and take a row present
// twice for a unique one: the attempt is refused and changes nothing.
TEST(Detection, AMatchLimitBelowTwoIsRefused) {
    std::vector<std::uint8_t> bytes(20000, 0xCC);
    const Pattern twice = parse_pattern(signature_table[PathToHash].text);
    for (std::ptrdiff_t at : {1000, 9000}) std::copy(twice.begin(), twice.end(), bytes.begin() + at);
    const MemorySource memory{{{0x140000000, bytes.size(), bytes.data()}}, nullptr, nullptr};
    // With limit 1 the copy at 1000 would end the search, and the one at 9000 would never be seen.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}}) {
        GameFunctions functions;
        const AttemptOutcome outcome = run_detection_attempt(functions, memory, limit);
        EXPECT_EQ(functions.PathToHash, 0u) << "limit " << limit;
        EXPECT_EQ(outcome.method, LoadMethod::None) << "limit " << limit;
        EXPECT_EQ(outcome.log, "") << "limit " << limit;
        for (const RowOutcome& row : outcome.rows) EXPECT_FALSE(row.searched) << "limit " << limit;
        EXPECT_NE(outcome.refused, nullptr) << "limit " << limit;
    }
    // The same memory with limit 2 is accepted, so the refusals above came from the limit. Both
    // copies are counted and the slot stays empty.
    GameFunctions functions;
    const AttemptOutcome outcome = run_detection_attempt(functions, memory, 2);
    EXPECT_EQ(outcome.refused, nullptr);
    EXPECT_EQ(outcome.rows[PathToHash].matches, 2u);
    EXPECT_EQ(functions.PathToHash, 0u);
}

// Memory of random bytes with the given texts' patterns planted at 1000,
// 4000, 7000, ...: the address of each copy, in order.
struct Planted {
    // Room for twenty texts: the twentieth starts at 1000 + 19 * 3000 = 58000.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(60000);
    // at[i] is the address of texts[i]; a text given twice has two entries.
    std::vector<std::uint64_t> at;
    static constexpr std::uint64_t base = 0x7FF600000000;
    explicit Planted(const std::vector<const char*>& texts) {
        std::mt19937 random(7);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        std::size_t offset = 1000;
        for (const char* text : texts) {
            const Pattern pattern = parse_pattern(text);
            for (std::size_t i = 0; i < pattern.size(); ++i) {
                if (pattern[i] != wildcard_byte) bytes[offset + i] = pattern[i];
            }
            at.push_back(base + offset);
            offset += 3000;
        }
    }
    // The source is built from a raw pointer into bytes, so the Planted object has to stay alive
    // and unchanged while the source is in use.
    MemorySource memory() const { return {{{base, bytes.size(), bytes.data()}}, nullptr, nullptr}; }
};

// The plugin's table given as a table of any shape is searched exactly as the
// plugin searches it: the same rows, slots, method and log.
TEST(Detection, ThePluginsTableGivenAsAnyTableGivesThePluginsOwnOutcome) {
    // The three layouts lead to the three methods: Mhr with all its rows found once, MhrAlt2 with
    // Check3a twice so that Check3b is tried, and Dmc5 with LookForPathInPAK but no PathToHash.
    const std::vector<std::vector<const char*>> layouts = {
        {signature_table[PathToHash].text, signature_table[Check3a].text, signature_table[loadFile].text,
         signature_table[CloseHandle].text, signature_table[reqPlayer].text},
        {signature_table[PathToHash].text, signature_table[Check3a].text, signature_table[Check3a].text,
         signature_table[Check3b].text, signature_table[LookForPathInPAK].text},
        {signature_table[LookForPathInPAK].text, signature_table[step2].text},
    };
    // Equal rows in other storage, so an outcome that depended on being handed signature_table
    // itself would differ.
    const std::vector<Signature> copy(std::begin(signature_table), std::end(signature_table));
    for (const auto& layout : layouts) {
        const Planted planted(layout);
        GameFunctions plugin, tool;
        const AttemptOutcome expected = run_detection_attempt(plugin, planted.memory());
        // The limit is spelled out only because the table comes after it in the argument list.
        const AttemptOutcome outcome = run_detection_attempt(tool, planted.memory(), 2, copy);
        EXPECT_EQ(outcome.log, expected.log);
        EXPECT_EQ(outcome.method, expected.method);
        // The loop below indexes both lists, so a difference in size has to end the test here.
        ASSERT_EQ(outcome.rows.size(), expected.rows.size());
        for (std::size_t row = 0; row < signature_count; ++row) {
            EXPECT_EQ(outcome.rows[row].searched, expected.rows[row].searched) << "row " << row;
            EXPECT_EQ(outcome.rows[row].matches, expected.rows[row].matches) << "row " << row;
            EXPECT_EQ(outcome.rows[row].address, expected.rows[row].address) << "row " << row;
            EXPECT_EQ(tool.*signature_table[row].slot, plugin.*signature_table[row].slot) << "row " << row;
        }
    }
}

// Any slot may have alternatives, tried in table order as CheckFileInPak's:
// the first found exactly once fills the slot, the later ones are not searched.
TEST(Detection, AnySlotsAlternativesAreTriedInOrderAndTheFirstFoundOnceFillsIt) {
    // Agrees with longer for nine bytes and differs at the tenth, C8 against c0, so a near match
    // must still count as none.
    const char* const absent = "40 55 53 41 56 48 8D AC 24 C8 F0 FF FF";
    // The first six bytes of longer. They also occur in another planted text, which makes two
    // matches.
    const char* const twice = "40 55 53 41 56 48";
    const char* const longer = "40 55 53 41 56 48 8d ac 24 c0 f0 ff ff 4C 8B DC";
    const Planted planted({signature_table[PathToHash].text, longer, signature_table[LookForPathInPAK].text});
    // Every alternative in a table below carries this same pointer to member; sharing it is what
    // makes them alternatives.
    const auto slot = &GameFunctions::PathToHash;
    struct Case {
        const char* what;
        std::vector<const char*> alternatives;
        // Its length is the number of alternatives searched: {1} with three alternatives means
        // that the first filled the slot and the other two were skipped.
        std::vector<std::size_t> matches;  // of each searched alternative; the rest are not searched
        std::size_t filled_by;             // the alternative whose address fills the slot
        std::uint64_t address;
    };
    // In the first case absent gives 0, twice gives 2 and longer gives 1, so index 2 fills the
    // slot with at[1]. In the last, the plugin's text matches both its own copy and the start of
    // longer, so it is no longer unique and longer takes the slot.
    const Case cases[] = {
        {"none, twice, then once: the third", {absent, twice, longer}, {0, 2, 1}, 2, planted.at[1]},
        {"once first: the others not searched", {longer, absent, twice}, {1}, 0, planted.at[1]},
        {"the plugin's text, now twice, then once", {signature_table[PathToHash].text, longer}, {2, 1}, 1, planted.at[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Signature> table;
        for (const char* text : c.alternatives) table.push_back({"PathToHash", text, slot});
        // A row for another slot after the alternatives: it must be searched and filled however
        // many of them were skipped.
        table.push_back(signature_table[LookForPathInPAK]);
        GameFunctions functions;
        const AttemptOutcome outcome = run_detection_attempt(functions, planted.memory(), 2, table);
        ASSERT_EQ(outcome.rows.size(), table.size());
        for (std::size_t i = 0; i < c.alternatives.size(); ++i) {
            const bool searched = i < c.matches.size();
            EXPECT_EQ(outcome.rows[i].searched, searched) << "alternative " << i;
            if (searched) {
                EXPECT_EQ(outcome.rows[i].matches, c.matches[i]) << "alternative " << i;
            }
        }
        EXPECT_EQ(functions.PathToHash, c.address);
        EXPECT_EQ(functions.LookForPathInPAK, planted.at[2]);
        EXPECT_EQ(outcome.method, LoadMethod::MhrAlt2);
        // Only the alternative that filled the slot has a line; those searched before it with no
        // match or two leave nothing in the log.
        EXPECT_EQ(outcome.log, found_line(c.alternatives[c.filled_by], "PathToHash", c.address) +
                                   found_line(signature_table[LookForPathInPAK].text, "LookForPathInPAK", planted.at[2]) +
                                   method_line(LoadMethod::MhrAlt2));
    }
    // A table longer than the hooked rows' bits is refused.
    const std::vector<Signature> too_long(max_table_rows + 1, signature_table[PathToHash]);
    GameFunctions functions;
    const AttemptOutcome refused = run_detection_attempt(functions, planted.memory(), 2, too_long);
    EXPECT_NE(refused.refused, nullptr);
    // Even a refused attempt returns one row result per table row, so the rows can still be
    // indexed like the table.
    EXPECT_EQ(refused.rows.size(), too_long.size());
    EXPECT_EQ(functions.PathToHash, 0u);
}

}  // namespace
