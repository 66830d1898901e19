// brambleclock-check from the outside: real files on disk, its output and
// its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "brambleclock_version.h"
#include "pe_builder.h"
#include "pe_cases.h"
#include "run_program.h"
#include "tool_run.h"
#include "scan/signatures.h"

namespace fs = std::filesystem;

namespace {

// A .text holding every signature once (of CheckFileInPak's alternatives the
// first), wildcards as 0xCC.
std::vector<std::uint8_t> all_signatures(std::vector<std::size_t> left_out = {}) {
    // Indices 3 and 4 are CheckFileInPak's later alternatives, so they stay out whatever the
    // caller passes: all_signatures({1, 8}) skips rows 1, 3, 4 and 8. left_out is taken by value,
    // so the caller's list is untouched.
    left_out.insert(left_out.end(), {3, 4});
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; i < signature_count; ++i) {
        if (std::find(left_out.begin(), left_out.end(), i) != left_out.end()) continue;
        const std::vector<std::uint8_t> bytes = signature_bytes(signature_table[i].text);
        text.insert(text.end(), bytes.begin(), bytes.end());
        // The 16 filler bytes keep neighbours apart, so no match can run from one signature
        // straight into the next. No filler comes before the first: row 0, PathToHash, starts the
        // section, which is why the tests expect it at offset 0x1000.
        text.resize(text.size() + 16, 0xCC);
    }
    return text;
}

// A memory dump of an image holding every signature once, 33 MiB (past the
// size from which progress is shown). With file and section alignment
// equal, a file's bytes are its memory image: a dump of it at any base.
std::vector<std::uint8_t> large_dump() {
    PeBuilder b = PeBuilder::typical(all_signatures());
    // Headers padded to 0x1000 put .text at file offset 0x1000, the same as its address relative
    // to the base. With a smaller alignment the bytes would sit lower in the file than in memory,
    // and the result would no longer be a dump.
    b.file_alignment = 0x1000;
    b.size_of_headers = 0x1000;
    std::vector<std::uint8_t> dump = b.build();
    // 33u << 20 is 34603008 bytes, or 0x2100000, the size the dump test expects in the output. The
    // added tail is zeros, so it brings no second match.
    dump.resize(33u << 20, 0);
    return dump;
}

// Checks the status and standard error alone. Standard output is left to the callers, because with
// --json an error object is expected there. The ASSERT leaves this helper but not the calling
// test; it keeps lines[0] from being read when nothing was printed.
void expect_one_line_error(const ProgramRun& run, const std::string& path, const std::string& expected) {
    EXPECT_EQ(run.exit_code, 2);
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test: the line has to open with the program's name and the path as it was given.
    EXPECT_EQ(lines[0].rfind("brambleclock-check: " + path + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
}

TEST(CheckCli, EveryUnusableInputGivesOneLineOnStandardErrorNothingElseAndStatusTwo) {
    for (const BadPeCase& c : bad_pe_cases()) {
        SCOPED_TRACE(c.name);
        // The case's name becomes the file's name, so a failure's path as well as its trace tells
        // which input was at fault.
        const fs::path file = write_file(c.name + ".exe", c.file);
        const ProgramRun run = check({file.string()});
        expect_one_line_error(run, file.string(), c.expected);
        EXPECT_EQ(run.out, "");
    }
    // The folder carries an .exe ending so that its name looks like a game's: the answer has to
    // come from what the path is, not from how it is spelled.
    const fs::path folder = scratch() / "a_folder.exe";
    fs::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> others = {
        {folder.string(), "a directory, not a file"},
        {(scratch() / "absent.exe").string(), "no such file"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& [path, expected] : others) {
        SCOPED_TRACE(path);
        const ProgramRun run = check({path});
        expect_one_line_error(run, path, expected);
        EXPECT_EQ(run.out, "");
    }
}

TEST(CheckCli, WithJsonAnUnusableInputAlsoGivesAnErrorObject) {
    // Taken by position: entry 8 of bad_pe_cases() has to stay the 32-bit image, or the expected
    // texts below no longer fit. Insert new cases after it, or change the index with them.
    const fs::path file = write_file("pe32.exe", bad_pe_cases()[8].file);
    const ProgramRun run = check({"--json", file.string()});
    expect_one_line_error(run, file.string(), "32-bit");
    // The searched text has no closing quote, so the message may go on after "(PE32) image"
    // without failing the test.
    EXPECT_NE(run.out.find("\"error\": \"a 32-bit (PE32) image"), std::string::npos) << run.out;
}

// A section name of control and non-ASCII bytes is escaped; a path in
// another encoding than UTF-8 reaches the JSON as U+FFFD: the JSON stays
// plain printable text.
TEST(CheckCli, ASectionNameOfAnyBytesAndAPathNotInUtf8GiveJsonOfPlainText) {
    std::vector<std::uint8_t> bytes;
    for (const BadPeCase& c : bad_pe_cases()) {
        if (c.name == "section_name_escaped") bytes = c.file;
    }
    // Stops here if no case bears that name any more; otherwise an empty file would be written and
    // the later checks would fail for a misleading reason.
    ASSERT_FALSE(bytes.empty());
    // The byte 0xE9 opens a three-byte sequence in UTF-8, and "_" cannot continue one, so the name
    // is invalid there. The underscore also ends the hex escape in this literal: a letter from a
    // to f in its place would be read as part of the number.
    const fs::path file = write_file("caf\xe9_named.exe", bytes);
    const ProgramRun run = check({"--json", file.string()});
    EXPECT_EQ(run.exit_code, 2);
    // Two layers of escaping show here. The message already spells the newline as backslash and n,
    // and JSON then doubles that backslash and escapes the quotes around the name.
    EXPECT_NE(run.out.find(R"("error": "section \"a\\nb\\x1b[1m\\xff\" is empty")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("caf\\ufffd_named.exe"), std::string::npos) << run.out;
    ASSERT_EQ(lines_of(run.out).size(), 1u);
    for (char c : run.out) {
        // Where char is signed, a byte such as 0xE9 would print as -23; through unsigned char the
        // failure message shows 233.
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE((u >= 0x20 && u < 0x7F) || c == '\n') << static_cast<int>(u);
    }
}

TEST(CheckCli, AMistakeOnTheCommandLineIsOneLineThatPointsToTheHelp) {
    // A well-formed image, so that in the cases that name it the command line is what gets
    // refused, not the file.
    const fs::path file = write_file("usage.exe", PeBuilder::typical().build());
    // Each pair holds the arguments and the start of the expected message. In the case with two
    // --base options the first belongs to the --image and the second has none left to go with,
    // hence the same message as for a --base alone.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no game executable given"},
        {{"--json"}, "no game executable given"},
        {{"--frobnicate", file.string()}, "unknown option --frobnicate"},
        {{"--image", file.string()}, "--image needs --base ADDRESS"},
        {{"--base", "0x140000000", file.string()}, "--base goes with --image"},
        {{"--image", file.string(), "--base", "0x140000000", "--base", "0x150000000"}, "--base goes with --image"},
        {{"--image"}, "--image needs a value"},
        {{"--process"}, "--process needs a value"},
        {{"--process", "Game", file.string()}, "--process checks the running game alone"},
        {{"--process", "Game", "--process", "Other"}, "--process given twice"},
        {{"--process", "Game", "--base", "0x140000000"}, "--base goes with --image"},
        {{"--save-image", "game.bin", file.string()}, "--save-image goes with --process"},
        {{"--process", "Game", "--force"}, "--force goes with --save-image"},
        {{"--reference", file.string(), file.string(), file.string()}, "--reference goes with one game"},
        {{"--signatures", "a.txt", "--signatures", "b.txt", file.string()}, "--signatures given twice"},
        {{"--signatures"}, "--signatures needs a value"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(expected);
        const ProgramRun run = check(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("brambleclock-check: " + expected, 0), 0u) << run.err;
        // Start and end are compared separately, so a message may carry more detail between the
        // expected text and the pointer to the help.
        EXPECT_EQ(run.err.substr(run.err.size() - std::string("; run with --help\n").size()), "; run with --help\n");
    }
    const ProgramRun help = check({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u);
    EXPECT_NE(help.out.find("--signatures FILE"), std::string::npos);
    // A bad base is reported against the file, with its path in the line, unlike the mistakes
    // above. 5368709121 is 0x140000001, one byte past an aligned base, and 0x800000000000 is 2^47,
    // the first address beyond the 47-bit user range.
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"12z", "is not a number"}, {"140000000x", "is not a number"}, {"0x", "is not a number"},
        {"5368709121", "is no module base"}, {"0x800000000000", "past the user address space"},
    };
    for (const auto& [base, expected] : bases) {
        SCOPED_TRACE(base);
        expect_one_line_error(check({"--image", file.string(), "--base", base}), file.string(), expected);
    }
}

TEST(CheckCli, AFileWithEverySignatureOnceAnswersMhrWithEachOffsetAndStatusZero) {
    const fs::path file = write_file("all.exe", PeBuilder::typical(all_signatures()).build());
    const ProgramRun run = check({file.string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    // The offset counts from the module base, not from the start of the file: 0x140000000 + 0x1000
    // is 0x140001000, or 5368713216 in decimal. The closing newline makes sure that nothing
    // follows on the line.
    EXPECT_NE(run.out.find("PathToHash       1 match at offset 0x1000, address 0x140001000 (in the log: 5368713216)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("CheckFileInPak   not scanned: an earlier alternative was found\n"), std::string::npos);
    EXPECT_NE(run.out.find("method: MHR; the plugin would log \"Found functions for MHR load method with additional "
                           "MHR functions\"\n"),
              std::string::npos);
    EXPECT_EQ(run.out.find("packed"), std::string::npos);

    const ProgramRun json = check({"--json", file.string()});
    EXPECT_EQ(json.exit_code, 0);
    // JSON gives the numbers in decimal: offset 4096 is the 0x1000 of the text answer.
    EXPECT_NE(json.out.find("{\"name\": \"PathToHash\", \"text\": \"40 55 53 41 56 48 8d ac 24 c0 f0 ff ff\", "
                            "\"searched\": true, \"matches\": 1, \"offset\": 4096, \"address\": 5368713216, \"suspicious\": null, \"candidates\": []}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"method\": \"MHR\""), std::string::npos);
    EXPECT_NE(json.out.find("\"packed\": null"), std::string::npos);
}

TEST(CheckCli, AFileWithoutTheSignaturesAnswersNoMethodWithStatusOne) {
    const fs::path file = write_file("plain.exe", PeBuilder::typical().build());
    const ProgramRun run = check({file.string()});
    // Status 1 means the file was read but no method fits, as distinct from 2 for an input that
    // cannot be used and 0 for a method found.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("method: none"), std::string::npos) << run.out;
    EXPECT_NE(check({"--json", file.string()}).out.find("\"method\": null"), std::string::npos);
}

TEST(CheckCli, APackedLookingFileSaysSoAndPointsToTheRunningGame) {
    PeBuilder b = PeBuilder::typical();
    // The section keeps its place in the section table but has no bytes in the file, which is what
    // the check takes for packing. The status remains 1: looking packed adds a note and is not an
    // error.
    b.sections[0].bytes.clear();
    const fs::path file = write_file("packed.exe", b.build());
    const ProgramRun run = check({file.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("note: the file looks packed: its code section \".text\" is almost empty in the file."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("check the running game instead (start it, then double-click the check, or run "
                           "brambleclock-check --process packed.exe); a maintainer also keeps its image with "
                           "--save-image FILE.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nmethod: none in the file as it is on disk, whose code looks packed: check the running game"),
              std::string::npos);
    EXPECT_NE(check({"--json", file.string()}).out.find("\"packed\": \"its code section"), std::string::npos);
}

TEST(CheckCli, AMemoryDumpIsSearchedAtItsBaseAndALargeOneShowsNoProgressOffATerminal) {
    const std::vector<std::uint8_t> dump = large_dump();
    const fs::path file = write_file("dump.bin", dump);
    // The same base in hex and in decimal; both have to give the same answer, with the address
    // written in hex.
    for (const std::string base : {"0x7ff6a0000000", "140697223036928"}) {
        SCOPED_TRACE(base);
        const ProgramRun run = check({"--image", file.string(), "--base", base});
        EXPECT_EQ(run.exit_code, 0);
        // The dump is large enough for progress to be shown, but standard error is captured here
        // and is not a terminal, so it has to stay empty.
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("memory dump of 0x2100000 bytes at base 0x7ff6a0000000"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("PathToHash       1 match at offset 0x1000, address 0x7ff6a0001000 (in the log: "
                               "140697223041024)\n"),
                  std::string::npos);
        EXPECT_NE(run.out.find("method: MHR"), std::string::npos);
    }
    std::vector<std::uint8_t> headless = dump;
    // Wipes the header page alone. The signatures begin at 0x1000 and survive, so the dump without
    // headers still gives a method and status 0.
    std::fill(headless.begin(), headless.begin() + 0x1000, 0);
    headless.resize(0x8000);
    const fs::path wiped = write_file("headless.bin", headless);
    const ProgramRun run = check({"--image", wiped.string(), "--base", "0x7ff6a0000000"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("note: its headers cannot be read (not a PE file (no MZ header)); the whole dump is "
                           "searched as one region"),
              std::string::npos)
        << run.out;
}

// Run with 1 GiB of address space and two malloc arenas: a check that set
// out to hold what such a file claims ends in std::bad_alloc, an abort.
ProgramRun check_in_one_gib(const std::vector<std::string>& args) {
    // env starts prlimit, which starts the tool, each replacing the one before, so the exit status
    // seen is the tool's own. The "--" ends prlimit's options, so that --json and the like reach
    // the tool. The arenas are limited because glibc reserves address space for each, and that
    // counts against the limit even when unused.
    std::vector<std::string> argv = {"env", "MALLOC_ARENA_MAX=2", "prlimit", "--as=1073741824", "--", tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

TEST(CheckCli, AFileWhoseHeadersClaimMuchGetsABoundedAnswerPlainAndAgainstItselfInTextAndJson) {
    for (const HostilePeCase& c : hostile_pe_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path file = write_file(c.name + ".exe", c.file);
        const struct {
            std::vector<std::string> args;
            const char* answer;
        } runs[] = {
            {{file.string()}, "\nmethod: MHR; the plugin would log"},
            {{"--json", file.string()}, "\"method\": \"MHR\""},
            {{"--reference", file.string(), file.string()}, "\nmethod: MHR; the plugin would log"},
            {{"--json", "--reference", file.string(), file.string()}, "\"method\": \"MHR\""},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.args.front());
            const ProgramRun answered = check_in_one_gib(run.args);
            // The time is checked as well as the memory: a loop over a claimed size could stay
            // under the limit and still not end.
            EXPECT_FALSE(answered.timed_out);
            EXPECT_EQ(answered.exit_code, 0) << answered.err;
            EXPECT_EQ(answered.err, "");
            EXPECT_NE(answered.out.find(run.answer), std::string::npos) << answered.out;
        }
    }
}

TEST(CheckCli, AnExecutableGivenAsADumpIsLaidOutAsTheFileAtTheBaseGivenNotSearchedAsADump) {
    // Its sections lie at file offsets 0x400 on, their addresses at 0x1000 on.
    PeBuilder b = PeBuilder::typical(all_signatures());
    const fs::path file = write_file("file_as_dump.exe", b.build());
    // Searched as a raw dump, the first signature would be found at 0x400, giving 0x7ff6a0000400.
    // The 0x7ff6a0001000 expected below shows that the sections were laid out at their addresses
    // first.
    const ProgramRun run = check({"--image", file.string(), "--base", "0x7ff6a0000000"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find(file.string() + ": PE32+ image of 0x6000 bytes at base 0x7ff6a0000000; given as a memory "
                           "dump, but an executable file: laid out as Windows loads it\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("PathToHash       1 match at offset 0x1000, address 0x7ff6a0001000 (in the log: 140697223041024)\n"), std::string::npos);
    const ProgramRun json = check({"--json", "--image", file.string(), "--base", "0x7ff6a0000000"});
    EXPECT_NE(json.out.find("\"kind\": \"file\", \"base\": 140697223036928"), std::string::npos) << json.out;
    // A file too short to hold its sections at their addresses is one too,
    // even where its first section begins with zeros.
    b.sections[0].bytes.insert(b.sections[0].bytes.begin(), 0x1000, 0);
    b.sections[0].virtual_size = 0x3000;
    // The first section now spans 0x1000 to 0x3FFF, so the later ones move up by 0x1000 to make
    // room. With 0x1000 zeros in front, the first signature lands at 0x1000 + 0x1000 = 0x2000.
    for (std::size_t i = 1; i < b.sections.size(); ++i) b.sections[i].virtual_address += 0x1000;
    const fs::path zeros_first = write_file("zeros_first_as_dump.exe", b.build());
    const ProgramRun late = check({"--image", zeros_first.string(), "--base", "0x7ff6a0000000"});
    EXPECT_NE(late.out.find("PathToHash       1 match at offset 0x2000, address 0x7ff6a0002000 (in the log: 140697223045120)\n"), std::string::npos)
        << late.out;
}

TEST(CheckCli, OnATerminalALargeInputShowsItsReadingAndSearchingAndTheAnswerStaysClean) {
    const fs::path large = write_file("large.bin", large_dump());
    const ProgramRun run = run_program_on_terminal({tool, "--image", large.string(), "--base", "0x140000000"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.err.find("reading"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("100%"), std::string::npos);
    EXPECT_NE(run.err.find("searching 33 MiB for the plugin's signatures"), std::string::npos);
    EXPECT_EQ(run.err.back(), '\r');  // the line is cleared at the end
    // Progress redraws its line with carriage returns; none may reach standard output, where the
    // answer goes.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_NE(run.out.find("method: MHR"), std::string::npos);

    // A small file shows nothing, terminal or not.
    const fs::path small = write_file("small.exe", PeBuilder::typical(all_signatures()).build());
    EXPECT_EQ(run_program_on_terminal({tool, small.string()}).err, "");
}

// The running game is read by the Windows build, where the game runs.
TEST(CheckCli, TheNativeCheckAnswersProcessWithOneLineThatItNeedsTheWindowsBuild) {
    // The vector type is spelled out because a range-for cannot deduce an element type from nested
    // braces.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--process", "MonsterHunterRise"},
          std::vector<std::string>{"--process", "1234", "--save-image", "game.bin"}}) {
        const ProgramRun run = check(args);
        // args[1] is the process name or number, which stands in the error line where a file's
        // path otherwise would.
        expect_one_line_error(run, args[1], "--process needs the Windows build of the check");
        EXPECT_EQ(run.out, "");
        // The refusal has to come before --save-image creates anything. The path is relative, so a
        // game.bin already in the working folder would fail this check.
        EXPECT_FALSE(fs::exists("game.bin"));
    }
}

// A file without a version resource says so; the versions of one with it
// are read from the stand-in game's (tests/check_process, the agreement test).
TEST(CheckCli, AFileWithoutAVersionResourceSaysSoAndItsJsonVersionsAreNull) {
    const fs::path file = write_file("no_version.exe", PeBuilder::typical(all_signatures()).build());
    EXPECT_NE(check({file.string()}).out.find("\nversion: the executable has no version resource\n"),
              std::string::npos);
    EXPECT_NE(check({"--json", file.string()}).out.find("\"file_version\": null, \"product_version\": null,"),
              std::string::npos);
}

// A row not found once under a chosen method is one the method does without:
// it is shown as not needed, not as a failure. Once every row the chosen
// method needs matched once, what the proposals would choose changes nothing
// for a user; the rows not found still show their candidates.
TEST(CheckCli, RowsTheChosenMethodDoesNotNeedAreShownSoAndTheProposalsLineIsLeftOut) {
    struct Case {
        const char* name;
        std::vector<std::size_t> left_out;
        const char* method;
        const char* left_out_line;  // the first left-out row's first line
        bool proposals_line;
    };
    // Rows 0 and 1 together decide the last case: without row 0 the answer falls to DMC5, without
    // row 1 MHR still holds, and without both no method is left. PathToHash is then a plain "0
    // matches", since no chosen method can do without it.
    const Case cases[] = {
        {"MHR without LookForPathInPAK and loadFile_step2", {1, 8}, "method: MHR;",
         "\nLookForPathInPAK not needed by MHR (0 matches)\n", false},
        {"MHR alt2: only reqPlayer missing", {7}, "method: MHR alt2;",
         "\nreqPlayer        not needed by MHR alt2 (0 matches)\n", false},
        {"DMC5: PathToHash missing", {0}, "method: DMC5;", "\nPathToHash       not needed by DMC5 (0 matches)\n", false},
        {"none: PathToHash and LookForPathInPAK missing", {0, 1}, "method: none;", "\nPathToHash       0 matches\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write_file("needed.exe", PeBuilder::typical(all_signatures(c.left_out)).build());
        const ProgramRun run = check({file.string()});
        EXPECT_NE(run.out.find(c.method), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.left_out_line), std::string::npos) << run.out;
        // Comparing against the flag checks both directions: the proposals line has to appear when
        // no method was found and be absent when one was.
        EXPECT_EQ(run.out.find("\nwith the proposals: ") != std::string::npos, c.proposals_line) << run.out;
    }
}

TEST(CheckCli, VersionIsTheProjectVersion) {
    const ProgramRun run = check({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, std::string("brambleclock-check ") + BRAMBLECLOCK_VERSION + "\n");
}

}  // namespace
