// The table a maintainer would ship, tried before it goes into the plugin:
// several --signature for one name as its alternatives, a whole table from
// --signatures FILE, and several images in one run with one table of rows
// against images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "pe_builder.h"
#include "run_program.h"
#include "scan/signatures.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// One row of the JSON answer.
struct Row {
    std::string name, text;
    bool searched = false;
    std::size_t matches = 0;
    std::uint64_t offset = 0;  // when matches == 1
    // True for a row that came from --signature, false for one from the plugin's table or from a
    // --signatures file.
    bool given = false;
};

// Reads the answer line by line, so it relies on each row standing on one line of its own. Lines
// without a row are skipped, and the rows of several images end up in one list, in the order
// printed.
std::vector<Row> rows_of(const std::string& json) {
    // Group 5 is the whole optional offset part and group 6 its digits. The pattern stops there,
    // so anything later in the row has to be looked for separately.
    static const std::regex row(
        R"re(\{"name": "([^"]+)", "text": "([^"]+)", "searched": (true|false), "matches": (\d+)(, "offset": (\d+))?)re");
    std::vector<Row> rows;
    for (const std::string& line : lines_of(json)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        // The four values fill the members in the order they are declared; offset and given keep
        // their defaults until set below.
        Row r{m[1], m[2], m[3] == "true", std::stoull(m[4])};
        // Without an offset in the line group 6 is empty, and std::stoull would throw on it.
        if (m[5].matched) r.offset = std::stoull(m[6]);
        r.given = line.find("\"given\": true") != std::string::npos;
        rows.push_back(r);
    }
    return rows;
}

// Keeps the order of the rows, which expect_rows needs because it compares them with the case by
// index.
std::vector<Row> rows_named(const std::vector<Row>& rows, const std::string& name) {
    std::vector<Row> named;
    for (const Row& r : rows) {
        if (r.name == name) named.push_back(r);
    }
    return named;
}

// Relies on PathToHash being the first row of signature_table. The constants built from this one
// must stay below it, since within a file such strings are initialized in the order they are
// defined.
const std::string path_to_hash = signature_table[0].text;

// PathToHash's signature twice, each followed by bytes of its own: the
// plugin's text matches twice, a longer one at either place once.
//   0x1000: signature 11 22 33 44 ...     0x1040: signature 55 66 77 88 ...
std::vector<std::uint8_t> twin_text() {
    // Two slots of 0x40 bytes. The signature and its four own bytes must fit in one slot, or the
    // first copy would run into the second and the second past the end of the vector.
    std::vector<std::uint8_t> text(0x80, 0xCC);
    const std::vector<std::uint8_t> bytes = signature_bytes(path_to_hash.c_str());
    for (std::size_t at : {0x00u, 0x40u}) std::copy(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
    const std::uint8_t first[] = {0x11, 0x22, 0x33, 0x44}, second[] = {0x55, 0x66, 0x77, 0x88};
    std::copy(std::begin(first), std::end(first), text.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    std::copy(std::begin(second), std::end(second), text.begin() + static_cast<std::ptrdiff_t>(0x40 + bytes.size()));
    return text;
}

// Each longer text fits one copy only: at_first the one at 0x1000, at_second the one at 0x1040.
// Neither copy is followed by 99 99, so nowhere has no match.
const std::string at_first = path_to_hash + " 11 22 33 44";
const std::string at_second = path_to_hash + " 55 66 77 88";
const std::string nowhere = path_to_hash + " 99 99";

// What one row of the answer must hold. The offset is 0 unless there is exactly one match, as in
// Row.
struct Expected {
    bool searched;
    std::size_t matches;
    std::uint64_t offset;
};

// texts and rows belong together by index, so both need the same length.
struct AlternativesCase {
    const char* what;
    std::vector<std::string> texts;  // PathToHash's, in order
    std::vector<Expected> rows;
};

// clang-format off
const AlternativesCase alternatives_cases[] = {
    {"the first found twice, the second once: the second fills the slot", {path_to_hash, at_second},
     {{true, 2, 0}, {true, 1, 0x1040}}},
    {"the first found once: the later ones are not searched", {at_first, path_to_hash, at_second},
     {{true, 1, 0x1000}, {false, 0, 0}, {false, 0, 0}}},
    {"none at all, then one: the third", {nowhere, path_to_hash, at_first},
     {{true, 0, 0}, {true, 2, 0}, {true, 1, 0x1000}}},
};
// clang-format on

void expect_rows(const std::vector<Row>& rows, const AlternativesCase& c) {
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("alternative " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].text, c.texts[i]);
        EXPECT_EQ(rows[i].searched, c.rows[i].searched);
        EXPECT_EQ(rows[i].matches, c.rows[i].matches);
        EXPECT_EQ(rows[i].offset, c.rows[i].offset);
    }
}

TEST(CheckTable, SeveralSignaturesForOneNameAreItsAlternativesSearchedAsThePluginSearchesThem) {
    const fs::path file = write_file("twins.exe", PeBuilder::typical(twin_text()).build());
    for (const AlternativesCase& c : alternatives_cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--json"};
        // The order of the options is the order of the alternatives, so swapping two would change
        // which one is searched first.
        for (const std::string& text : c.texts) args.insert(args.end(), {"--signature", "PathToHash=" + text});
        args.push_back(file.string());
        const ProgramRun run = check(args);
        const std::vector<Row> rows = rows_of(run.out);
        const std::vector<Row> named = rows_named(rows, "PathToHash");
        expect_rows(named, c);
        for (const Row& r : named) EXPECT_TRUE(r.given);
        // In the place of the plugin's one row, before the rest of its table.
        ASSERT_EQ(rows.size(), signature_count - 1 + c.texts.size()) << run.out;
        // The last row is still the plugin's own, so the given rows replaced only those of their
        // name.
        EXPECT_EQ(rows.back().name, "loadFile_step2");
        // In each case one alternative is found exactly once, which is enough for a load method,
        // so the exit code is 0 although other rows have no match or two.
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
    // The text marks each alternative given and names the method they give.
    const ProgramRun text = check({"--signature", "PathToHash=" + path_to_hash, "--signature", "PathToHash=" + at_second,
                                   file.string()});
    // The first is one the method did without, as the second was found.
    EXPECT_NE(text.out.find("\nPathToHash       not needed by MHR alt2 (2 matches)\n                 " + path_to_hash +
                            "  (given with --signature)\n"),
              std::string::npos)
        << text.out;
    // The address is the image base 0x140000000 plus the offset 0x1040, and the log's number is
    // the same address in decimal.
    EXPECT_NE(text.out.find("\nPathToHash       1 match at offset 0x1040, address 0x140001040 (in the log: 5368713280)\n"
                            "                 " + at_second + "  (given with --signature)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("method: MHR alt2;"), std::string::npos);
}

// A table file as a maintainer keeps one: comments, blank lines, a
// byte-order mark and Windows line ends.
TEST(CheckTable, ATableFileReplacesThePluginsTableAndASignatureGivenWithItReplacesItsRows) {
    const fs::path file = write_file("twins.exe", PeBuilder::typical(twin_text()).build());
    // The blanks around "=", the indent and the comment after a text are part of the test. In the
    // literal, "#" ends the escape \xBF; a hexadecimal digit in its place would be read as part of
    // the escape.
    const std::string table = "\xEF\xBB\xBF# PathToHash after the update\r\n\r\nPathToHash = " + path_to_hash +
                              "   # the old one\r\n  PathToHash=" + at_second + "\r\n" + "LookForPathInPAK=" +
                              signature_table[1].text + "\r\n";
    const fs::path table_file = scratch() / "table.txt";
    {
        // Binary mode keeps the line ends exactly as written in the string, and the block closes
        // the file before the check reads it.
        std::ofstream out(table_file, std::ios::binary);
        out << table;
    }
    const ProgramRun run = check({"--json", "--signatures", table_file.string(), file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<Row> rows = rows_of(run.out);
    // Two rows for PathToHash and one for LookForPathInPAK: names the file leaves out get no row
    // from the plugin's table.
    ASSERT_EQ(rows.size(), 3u) << run.out;
    // The file lists the same two texts in the same order as the first case, and the image is the
    // same, so its expectations hold here: two matches, then one at 0x1040.
    expect_rows(rows_named(rows, "PathToHash"), alternatives_cases[0]);
    EXPECT_EQ(rows[2].name, "LookForPathInPAK");
    for (const Row& r : rows) EXPECT_FALSE(r.given);

    const ProgramRun text = check({"--signatures", table_file.string(), file.string()});
    EXPECT_NE(text.out.find("\nsignatures: 3 rows from " + table_file.string() +
                            " in place of the plugin's table; none for CheckFileInPak, loadFile, _CloseHandle, "
                            "reqPlayer, loadFile_step2\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("method: MHR alt2;"), std::string::npos);

    // --signature stands before --signatures here and still wins, so the result does not depend on
    // which is read first.
    const ProgramRun replaced =
        check({"--json", "--signature", "PathToHash=" + at_first, "--signatures", table_file.string(), file.string()});
    const std::vector<Row> now = rows_of(replaced.out);
    // The one given text takes the place of both PathToHash rows of the file; the row for the
    // other name stays.
    ASSERT_EQ(now.size(), 2u) << replaced.out;
    EXPECT_EQ(now[0].text, at_first);
    EXPECT_TRUE(now[0].given);
    EXPECT_EQ(now[0].offset, 0x1000u);
    EXPECT_EQ(now[1].name, "LookForPathInPAK");
}

TEST(CheckTable, ATableFileWithABadLineIsRefusedWithItsLineNumberAndNothingIsSearched) {
    const fs::path file = write_file("plain.exe", PeBuilder::typical().build());
    const std::string good = "PathToHash=" + path_to_hash + "\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {good + "\nLookForPathInPAK 40 55\n", "line 3: not NAME=TEXT: \"LookForPathInPAK 40 55\""},
        {"# a comment\nPathToHas=40 55\n", "line 2: no signature is named \"PathToHas\" (the names: PathToHash, "},
        {good + "loadFile=40 5G\n", "line 2: loadFile: \"40 5G\" is no signature text: the character \"G\""},
        {good + "loadFile=\n", "line 2: loadFile: the text is empty"},
        {good + "loadFile=? ? ?\n", "line 2: loadFile: \"? ? ?\" holds only wildcards"},
        {good + "# again\n" + good, "line 3: PathToHash: the same text as on line 1"},
        {"# nothing but comments\n\n", "no NAME=TEXT line in it"},
        {"", "no NAME=TEXT line in it"},
        {std::string(1u << 20, '#') + "\n", "larger than 1 MiB"},
    };
    // The index gives each case a table file of its own.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [content, expected] = cases[i];
        SCOPED_TRACE(expected);
        const fs::path table = scratch() / ("bad_table_" + std::to_string(i) + ".txt");
        {
            std::ofstream out(table, std::ios::binary);
            out << content;
        }
        const ProgramRun run = check({"--signatures", table.string(), file.string()});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        // rfind from position 0 compares the beginning only, so a case needs to quote just the
        // start of the message.
        EXPECT_EQ(run.err.rfind("brambleclock-check: --signatures " + table.string() + ": " + expected, 0), 0u)
            << run.err;
    }
    for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
             {(scratch() / "no_table.txt").string(), "no such file"}, {scratch().string(), "a folder, not a file"}}) {
        const ProgramRun run = check({"--signatures", path, file.string()});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, "brambleclock-check: --signatures " + path + ": " + expected + "\n");
    }
    // The same text twice for a name on the command line, and more rows
    // than the plugin's detection takes.
    const ProgramRun twice = check({"--signature", "loadFile=40 53", "--signature", "loadFile=40 53", file.string()});
    EXPECT_EQ(twice.exit_code, 2);
    EXPECT_NE(twice.err.find("--signature loadFile: \"40 53\" given twice"), std::string::npos) << twice.err;
    std::vector<std::string> many;
    // These rows for loadFile reach the limit by themselves; the plugin's rows for the other names
    // stay in the table and take it over.
    for (std::size_t i = 0; i < max_table_rows; ++i) {
        char text[32];
        // The last two bytes count i, as in "40 00 0A" for 10, so that all texts differ. Equal
        // ones would be refused as given twice before the limit is tested.
        std::snprintf(text, sizeof text, "loadFile=40 %02zX %02zX", i / 256, i % 256);
        many.insert(many.end(), {"--signature", text});
    }
    many.push_back(file.string());
    const ProgramRun too_many = check(many);
    EXPECT_EQ(too_many.exit_code, 2);
    EXPECT_NE(too_many.err.find("the table would have more than 64 rows"), std::string::npos) << too_many.err;
}

// A .text holding every signature once (of CheckFileInPak's alternatives the
// first) but those left out, wildcards as 0xCC.
std::vector<std::uint8_t> signatures_but(const std::vector<std::size_t>& left_out) {
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; i < signature_count; ++i) {
        // left_out holds indexes into signature_table. Rows 3 and 4 are the later alternatives of
        // CheckFileInPak, which are left out for every caller.
        if (i == 3 || i == 4 || std::find(left_out.begin(), left_out.end(), i) != left_out.end()) continue;
        const std::vector<std::uint8_t> bytes = signature_bytes(signature_table[i].text);
        text.insert(text.end(), bytes.begin(), bytes.end());
        // Sixteen filler bytes keep neighbouring signatures apart. They also count in the offsets
        // that the test below expects, so another number here would change its addresses.
        text.resize(text.size() + 16, 0xCC);
    }
    return text;
}

TEST(CheckTable, SeveralImagesInOneRunGiveOneTableOfRowsAgainstImages) {
    const fs::path mhr = write_file("old_build.exe", PeBuilder::typical(signatures_but({})).build());
    // {0} is a list of one index, so this image lacks just PathToHash. That rules out MHR and
    // leaves DMC5, which does without it.
    const fs::path dmc5 = write_file("dmc5_build.exe", PeBuilder::typical(signatures_but({0})).build());
    // No signature is put into this image, so no load method can be found in it.
    const fs::path none = write_file("new_build.exe", PeBuilder::typical().build());
    // A dump of the first at another base: with file and section alignment
    // equal, a file's bytes are its memory image.
    PeBuilder aligned = PeBuilder::typical(signatures_but({}));
    aligned.file_alignment = 0x1000;
    // With the headers filling 0x1000 bytes, .text starts at 0x1000 in the file just as in memory,
    // so the offsets equal those of the first image.
    aligned.size_of_headers = 0x1000;
    const fs::path dump = write_file("old_build.bin", aligned.build());

    // --base belongs to the dump: its addresses start from 0x7ff6a0000000, while the two files
    // keep the base from their own headers.
    const ProgramRun run = check({mhr.string(), dmc5.string(), "--image", dump.string(), "--base", "0x7ff6a0000000"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // Finds the first line that begins with head. The blank that ends each head keeps a name from
    // matching a longer one, as loadFile would match loadFile_step2. A missing line comes back as
    // a text that explains the failed comparison.
    const auto line_of = [&](const std::string& head) {
        for (const std::string& line : lines) {
            if (line.rfind(head, 0) == 0) return line;
        }
        return std::string("(no line beginning " + head + ")");
    };
    EXPECT_EQ(line_of("image 1 ").rfind("image 1  " + mhr.string() + ": PE32+ image of ", 0), 0u);
    EXPECT_EQ(line_of("image 3 ").rfind("image 3  " + dump.string() + ": memory dump of ", 0), 0u);
    // One column per image, each as wide as its widest cell and three blanks.
    EXPECT_EQ(line_of("PathToHash "), "PathToHash       0x140001000 (5368713216)   not needed by DMC5         "
                                      "0x7ff6a0001000 (140697223041024)");
    // The second image lacks PathToHash's 13 bytes and the 16 filler bytes after them, 0x1d in
    // all, so its CheckFileInPak lies at 0x1020 instead of 0x103d.
    EXPECT_EQ(line_of("CheckFileInPak "), "CheckFileInPak   0x14000103d (5368713277)   0x140001020 (5368713248)   "
                                          "0x7ff6a000103d (140697223041085)");
    EXPECT_EQ(line_of("method "), "method           MHR                        DMC5                       MHR");
    EXPECT_NE(run.out.find("\nevery image: the plugin would find a load method with this table\n"), std::string::npos);

    // One image without a load method is enough for exit code 1, even though the other has one.
    const ProgramRun with_none = check({mhr.string(), none.string()});
    EXPECT_EQ(with_none.exit_code, 1);
    EXPECT_NE(with_none.out.find("\nno load method in image 2: the plugin would leave that game unchanged\n"),
              std::string::npos)
        << with_none.out;
    EXPECT_NE(with_none.out.find("\nPathToHash       0x140001000 (5368713216)   0 matches\n"), std::string::npos);

    const ProgramRun json = check({"--json", mhr.string(), none.string()});
    EXPECT_EQ(json.exit_code, 1);
    // The outer object wraps one complete answer per image, each with a schema of its own and
    // beginning on a new line.
    EXPECT_EQ(json.out.rfind("{\"schema\": 2, \"images\": [\n{\"schema\": 2, \"version\": ", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"path\": \"" + none.string() + "\""), std::string::npos);
    // Every image lists the whole table, rows without a match and alternatives not searched
    // included.
    EXPECT_EQ(rows_of(json.out).size(), 2 * signature_count);

    // One image that cannot be used spoils the run: its one line, no table.
    const fs::path broken = write_file("broken_build.exe", {'M', 'Z'});
    // The good image comes first, so the empty output below shows that its answer is held back
    // until the other image has been read.
    const ProgramRun bad = check({mhr.string(), broken.string()});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(lines_of(bad.err).size(), 1u) << bad.err;
    EXPECT_EQ(bad.err.rfind("brambleclock-check: " + broken.string() + ": ", 0), 0u) << bad.err;
}

}  // namespace
