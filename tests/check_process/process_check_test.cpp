// brambleclock-check --process against stand-in games running under Wine:
// the check reads the game's memory from outside, as a user runs it beside
// the game, and answers what the check of the game's file or of the image it
// saved answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "process/process_find.h"
#include "process/process_source.h"
#include "programs.h"

namespace fs = std::filesystem;

namespace {

// One row of the JSON answer.
struct Row {
    std::string name;
    std::string text;
    bool searched = false;
    std::size_t matches = 0;
    std::uint64_t offset = 0;   // when matches == 1
    std::uint64_t address = 0;
    bool operator==(const Row& other) const {
        return name == other.name && text == other.text && searched == other.searched && matches == other.matches &&
               offset == other.offset;
    }
};

// The rows, the method line and the versions of a JSON answer.
struct Answer {
    std::vector<Row> rows;
    std::string method_line;  // "null" when none
    std::string file_version, product_version;
    bool operator==(const Answer& other) const { return rows == other.rows && method_line == other.method_line; }
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    for (const Row& r : a.rows) out << "\n  " << r.name << " " << r.matches << " +" << r.offset;
    return out << "\n  method: " << a.method_line;
}

Answer from_json(const std::string& json) {
    static const std::regex row(
        R"re(\{"name": "([^"]+)", "text": "([^"]+)", "searched": (true|false), "matches": (\d+)(, "offset": (\d+), "address": (\d+))?)re");
    static const std::regex method(R"re("log_line": (null|"[^"]*"))re");
    static const std::regex versions(R"re("file_version": (null|"[^"]*"), "product_version": (null|"[^"]*"))re");
    Answer answer;
    for (const std::string& line : lines_of(json)) {
        std::smatch m;
        if (std::regex_search(line, m, row)) {
            Row r{m[1], m[2], m[3] == "true", std::stoull(m[4])};
            if (m[5].matched) {
                r.offset = std::stoull(m[6]);
                r.address = std::stoull(m[7]);
            }
            answer.rows.push_back(r);
        }
        if (std::regex_search(line, m, method)) answer.method_line = m[1];
        if (std::regex_search(line, m, versions)) {
            answer.file_version = m[1];
            answer.product_version = m[2];
        }
    }
    return answer;
}

const Row* row_named(const Answer& answer, const std::string& name) {
    for (const Row& r : answer.rows) {
        if (r.name == name && r.searched) return &r;
    }
    return nullptr;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void expect_one_line_error(const CheckRun& run, const std::string& expected) {
    ASSERT_TRUE(run.started) << "the check did not start: error " << run.start_error;
    EXPECT_EQ(run.exit_code, 2u) << run.out << run.err;
    std::vector<std::string> lines = lines_of(run.err);
    // The test seam's own line, where a test holds the check before it reads.
    std::erase(lines, std::string("holding before reading"));
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
    EXPECT_EQ(run.out, "");
}

// Each variant's running game, named by its file name in three spellings
// and by its id, gives the rows and the method of the check of its file,
// and both name the game's version.
TEST(ProcessCheck, ByNameAndByIdTheRunningGameGivesTheRowsAndMethodOfItsFile) {
    for (const std::string variant : {"mhr", "dmc5", "mhr_alt2_reqplayer_twice", "checkfile_3b"}) {
        SCOPED_TRACE(variant);
        const std::string name = "pc_same_" + variant;
        WaitingGame game(name, variant, name + ".exe");
        ASSERT_TRUE(game.ready) << game.problem;
        const CheckRun file = run_check({"--json", game.exe.string()});
        const Answer expected = from_json(file.out);
        ASSERT_EQ(expected.rows.size(), 9u) << file.out << file.err;
        EXPECT_EQ(expected.file_version, "\"2.7.15.4321\"");
        EXPECT_EQ(expected.product_version, "\"3.0.0.17\"");
        for (const std::string& given : {name, name + ".exe", upper(name) + ".EXE", std::to_string(game.pid)}) {
            SCOPED_TRACE(given);
            const CheckRun process = run_check({"--json", "--process", given});
            const Answer answer = from_json(process.out);
            EXPECT_EQ(answer, expected) << "the process:" << answer << "\nthe file:" << expected << "\n" << process.err;
            EXPECT_EQ(process.exit_code, file.exit_code);
            EXPECT_EQ(answer.file_version, expected.file_version);
            EXPECT_EQ(answer.product_version, expected.product_version);
            EXPECT_NE(process.out.find("\"kind\": \"process\""), std::string::npos) << process.out;
            EXPECT_NE(process.out.find("\"id\": " + std::to_string(game.pid)), std::string::npos) << process.out;
        }
        const CheckRun text = run_check({"--process", name});
        const std::vector<std::string> lines = lines_of(text.out);
        ASSERT_GE(lines.size(), 3u) << text.out << text.err;
        const std::regex first("process " + name + R"(\.exe, id (\d+), main module (.+) at base 0x([0-9a-f]+), 0x[0-9a-f]+ bytes)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, first)) << lines[0];
        EXPECT_EQ(m[1], std::to_string(game.pid));
        EXPECT_EQ(fs::path(m[2].str()).filename(), game.exe.filename());
        EXPECT_NE(text.out.find("\nversion: file 2.7.15.4321, product 3.0.0.17\n"), std::string::npos) << text.out;
        game.end();
    }
}

// As a packed game decrypts its code: the signatures exist only once the
// game runs. Its file says nothing; the running game says everything.
TEST(ProcessCheck, SignaturesTheGameWroteIntoItsCodeAfterItStartedAreFoundOnlyInTheRunningGame) {
    WaitingGame game("pc_unpacked", "none", "pc_unpacked.exe", {"unpack"});
    ASSERT_TRUE(game.ready) << game.problem;
    const std::uint64_t unpacked = game.number_after("unpacked", "at");
    ASSERT_NE(unpacked, 0u);

    const CheckRun file = run_check({"--json", game.exe.string()});
    EXPECT_EQ(file.exit_code, 1u) << file.out << file.err;
    const Answer on_disk = from_json(file.out);
    ASSERT_EQ(on_disk.rows.size(), 9u);
    for (const Row& r : on_disk.rows) EXPECT_NE(r.matches, 1u) << r.name;

    const CheckRun process = run_check({"--json", "--process", std::to_string(game.pid)});
    EXPECT_EQ(process.exit_code, 0u) << process.out << process.err;
    const Answer running = from_json(process.out);
    EXPECT_EQ(running.method_line, "\"Found functions for MHR load method with additional MHR functions\"");
    for (const char* slot : {"PathToHash", "LookForPathInPAK", "CheckFileInPak", "loadFile", "_CloseHandle", "reqPlayer",
                             "loadFile_step2"}) {
        const Row* r = row_named(running, slot);
        ASSERT_NE(r, nullptr) << slot;
        EXPECT_EQ(r->matches, 1u) << slot;
        EXPECT_GE(r->address, unpacked) << slot;
    }
    EXPECT_EQ(row_named(running, "PathToHash")->address, unpacked);
    // Found in full, these rows need no candidates and no proposals.
    const CheckRun text = run_check({"--process", std::to_string(game.pid)});
    EXPECT_EQ(text.out.find("with the proposals"), std::string::npos) << text.out;
}

// The running game checked against the last build that worked: the
// reference reaches the process's check as it reaches a file's, and a
// reference that is no x64 PE file is refused before the game is read.
TEST(ProcessCheck, TheRunningGameIsCheckedAgainstAReferenceAndABadReferenceIsRefused) {
    WaitingGame game("pc_reference", "mhr", "pc_reference.exe");
    ASSERT_TRUE(game.ready) << game.problem;
    const Answer plain = from_json(run_check({"--json", "--process", "pc_reference"}).out);
    const CheckRun with = run_check({"--json", "--process", "pc_reference", "--reference", game.exe.string()});
    EXPECT_EQ(with.exit_code, 0u) << with.out << with.err;
    EXPECT_EQ(from_json(with.out), plain);
    // The document names the reference it was checked against.
    EXPECT_NE(with.out.find("\"reference\": {\"path\": "), std::string::npos) << with.out;
    EXPECT_NE(with.out.find("\"kind\": \"file\", \"base\": "), std::string::npos) << with.out;

    const fs::path not_pe = fs::absolute("pc_reference_not_pe.bin");
    {
        std::FILE* file = std::fopen(not_pe.string().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not an executable", file);
        std::fclose(file);
    }
    expect_one_line_error(run_check({"--process", "pc_reference", "--reference", not_pe.string()}), "the reference ");
    fs::remove(not_pe);
    game.end();
}

// A page the game made unreadable is a gap, as in the plugin's scan: the
// signatures beyond it are found, and the saved image holds zeros there.
// The command the check prints checks the saved image offline with the same
// answer.
TEST(ProcessCheck, AGapTheGameMadeUnreadableIsPassedOverAndTheSavedImageChecksTheSameOffline) {
    WaitingGame game("pc_gap", "none", "pc_gap.exe", {"unpack gap"});
    ASSERT_TRUE(game.ready) << game.problem;
    const std::uint64_t gap = game.number_after("unpacked", "gap at");
    ASSERT_NE(gap, 0u);

    const fs::path folder = fs::absolute("pc_gap_images");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const CheckRun saved = run_check({"--process", "pc_gap", "--save-image", "image.bin"}, folder);
    ASSERT_EQ(saved.exit_code, 0u) << saved.out << saved.err;
    const std::regex command_line(R"(  brambleclock-check --image "image\.bin" --base (0x[0-9a-f]+))");
    std::string base;
    for (const std::string& line : lines_of(saved.out)) {
        std::smatch m;
        if (std::regex_match(line, m, command_line)) base = m[1];
    }
    ASSERT_NE(base, "") << saved.out;

    const CheckRun process = run_check({"--json", "--process", "pc_gap"});
    const Answer running = from_json(process.out);
    const CheckRun offline = run_check({"--json", "--image", "image.bin", "--base", base}, folder);
    EXPECT_EQ(from_json(offline.out), running) << offline.out << offline.err;
    EXPECT_EQ(offline.exit_code, process.exit_code);
    for (const char* slot : {"LookForPathInPAK", "CheckFileInPak", "loadFile", "_CloseHandle", "reqPlayer",
                             "loadFile_step2"}) {
        const Row* r = row_named(running, slot);
        ASSERT_NE(r, nullptr) << slot;
        EXPECT_EQ(r->matches, 1u) << slot;
        EXPECT_GT(r->address, gap) << slot;
    }
    const std::string image = file_bytes(folder / "image.bin");
    const std::uint64_t module_base = std::stoull(base, nullptr, 16);
    ASSERT_GT(image.size(), gap - module_base + 4096);
    EXPECT_EQ(image.substr(gap - module_base, 4096), std::string(4096, '\0'));
    const std::uint64_t at = row_named(running, "PathToHash")->offset;
    EXPECT_EQ(image.substr(at, 4), std::string("\x40\x55\x53\x41", 4));

    // The saved file is kept unless --force, and a target that cannot be
    // written leaves nothing behind.
    const CheckRun again = run_check({"--process", "pc_gap", "--save-image", "image.bin"}, folder);
    expect_one_line_error(again, "exists");
    EXPECT_EQ(file_bytes(folder / "image.bin"), image);
    const CheckRun forced = run_check({"--process", "pc_gap", "--save-image", "image.bin", "--force"}, folder);
    EXPECT_EQ(forced.exit_code, 0u) << forced.err;
    EXPECT_EQ(file_bytes(folder / "image.bin"), image);
    const CheckRun nowhere = run_check({"--process", "pc_gap", "--save-image", "no_folder/image.bin"}, folder);
    expect_one_line_error(nowhere, "cannot save the image to no_folder/image.bin");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"image.bin"});
}

TEST(ProcessCheck, AProcessThatIsNotRunningIsNoSuchProcess) {
    for (const std::string given : {"pc_never_started", "pc_never_started.exe", "4000000000", "99999999999"}) {
        SCOPED_TRACE(given);
        expect_one_line_error(run_check({"--process", given}), "no such process");
        const CheckRun json = run_check({"--json", "--process", given});
        EXPECT_EQ(json.exit_code, 2u);
        EXPECT_NE(json.out.find("\"error\": \"no such process"), std::string::npos) << json.out;
    }
}

TEST(ProcessCheck, TwoGamesOfOneNameAreListedWithTheirIdsAndTheUserIsAskedForOne) {
    WaitingGame first("pc_twin_1", "mhr", "pc_twin.exe");
    WaitingGame second("pc_twin_2", "mhr", "pc_twin.exe");
    ASSERT_TRUE(first.ready) << first.problem;
    ASSERT_TRUE(second.ready) << second.problem;
    const CheckRun run = run_check({"--process", "pc_twin"});
    expect_one_line_error(run, "2 processes are named pc_twin: ");
    const std::regex listed(R"((\d+) \(started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\))");
    std::vector<std::string> ids;
    const std::string line = lines_of(run.err).empty() ? "" : lines_of(run.err)[0];
    for (auto it = std::sregex_iterator(line.begin(), line.end(), listed); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1]);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected = {std::to_string(first.pid), std::to_string(second.pid)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected) << line;
    EXPECT_NE(line.find("--process PID"), std::string::npos) << line;
    // Either of them by its id.
    EXPECT_EQ(run_check({"--process", std::to_string(second.pid)}).exit_code, 0u);
}

// What Wine cannot make here (a game running elevated, a 32-bit game) comes
// down to what the system answers; each answer gives the line a user needs.
TEST(ProcessCheck, EachAnswerOfTheSystemWhenOpeningTheGameGivesTheLineAUserNeeds) {
    struct Case {
        unsigned long error;
        const char* expected;
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, "access denied to process 4242 (Game.exe): the game may run elevated (as administrator); "
                              "then run the check elevated too"},
        {ERROR_INVALID_PARAMETER, "no such process: no process has the id 4242"},
    };
    for (const Case& c : cases) EXPECT_EQ(open_failure_message(c.error, 4242, "Game.exe"), c.expected);
    EXPECT_EQ(open_failure_message(ERROR_NOT_ENOUGH_MEMORY, 4242, "Game.exe").rfind("cannot open process 4242 (Game.exe) (", 0),
              0u);
}

TEST(ProcessCheck, AProcessIsNamedByItsFileNameInAnyCaseWithOrWithoutExeOrByItsId) {
    struct Case {
        const char* listed;
        const char* given;
        bool matches;
    };
    const Case cases[] = {
        {"MonsterHunterRise.exe", "MonsterHunterRise", true},
        {"MonsterHunterRise.exe", "monsterhunterrise.EXE", true},
        {"MonsterHunterRise.exe", "MonsterHunter", false},
        {"MonsterHunterRise.exe", "MonsterHunterRise.exe.exe", false},
        {"Game", "Game", true},
        {"Game.exe", "C:\\Games\\Game.exe", true},
        {"Game.exe", "C:/Games/Game", true},
        {"Game.exe", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process_name_matches(c.listed, c.given), c.matches) << c.listed << " / " << c.given;
    }
    EXPECT_TRUE(is_process_id("4242"));
    EXPECT_FALSE(is_process_id("42a"));
    EXPECT_FALSE(is_process_id(""));
    EXPECT_FALSE(is_process_id("12345678901"));
}

// A game created but not yet begun (started suspended, as a launcher may
// start one) has no loaded modules for the check to find yet.
TEST(ProcessCheck, AGameWhoseModulesAreNotLoadedYetHasNoMainModuleToRead) {
    const fs::path folder = fs::absolute("games/pc_suspended");
    fs::create_directories(folder);
    const fs::path exe = folder / "pc_suspended.exe";
    const char* bin = std::getenv("BRAMBLECLOCK_BIN");
    ASSERT_TRUE(CopyFileW((fs::path(bin ? bin : ".") / "tests" / "standin" / "standin_mhr.exe").c_str(), exe.c_str(),
                          FALSE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + exe.wstring() + L"\" --no-plugin";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &info));
    const CheckRun run = run_check({"--process", std::to_string(info.dwProcessId)});
    TerminateProcess(info.hProcess, 0);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    expect_one_line_error(run, "the main module of process " + std::to_string(info.dwProcessId) + " (pc_suspended.exe) cannot be found");
}

void end_game(void* game) { static_cast<WaitingGame*>(game)->end(); }

TEST(ProcessCheck, AGameThatExitsWhileTheCheckReadsItIsReportedAndNoImageIsLeft) {
    WaitingGame game("pc_exits", "mhr", "pc_exits.exe");
    ASSERT_TRUE(game.ready) << game.problem;
    const fs::path image = fs::absolute("pc_exits_image.bin");
    fs::remove(image);
    const CheckRun run = run_check_holding({"--process", "pc_exits", "--save-image", image.string()}, end_game, &game);
    expect_one_line_error(run, "exited while it was read");
    EXPECT_FALSE(fs::exists(image));
}

}  // namespace
