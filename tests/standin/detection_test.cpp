// The plugin's detection in each stand-in game variant, run as the host
// runs it: the built DLL loaded by the game's executable in a game folder of
// its own, under Wine. The log is checked byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "game_run.h"
#include "scan/pattern.h"

namespace fs = std::filesystem;

namespace {

// The signature rows as the log quotes them, in table order. Written out
// here, not taken from the plugin, so that the plugin's own table is checked.
struct SignatureRow {
    const char* name;
    const char* text;
};
const std::array<SignatureRow, 9> rows = {{
    {"PathToHash", "40 55 53 41 56 48 8d ac 24 c0 f0 ff ff"},
    {"LookForPathInPAK", "40 55 41 54 41 55 41 57 48 8D AC 24 C8 F0 FF FF"},
    {"CheckFileInPak", "48 89 6C 24 20 41 56 48 83 EC 20 48 83 B9 A8 00 00 00 00"},
    {"CheckFileInPak", "48 89 6C 24 20 41 56 48 83 EC 20 45 33 C0"},
    {"CheckFileInPak", "41 56 41 57 48 83 EC 28 48 83 B9 A8 00 00 00 00"},
    {"loadFile", "40 53 48 83 EC 20 48 8B D9 E8 ? ? ? ? 48 8D 05 ? ? ? ? 48 89 03 33 C0 48 89 83 98 00 00 00 48 89 83 "
                 "A0 00 00 00 48 89 83 A8 00 00 00 48 8B C3 48 83 C4 20 5B C3"},
    {"_CloseHandle", "40 53 48 83 EC 20 48 8B D9 E8 ? ? ? ? 48 8B 4B 50 48 85 c9 74 0E FF 15 ? ? ? ? 48 C7 43 50 00 00 "
                     "00 00 48 83 C4 20 5B C3"},
    {"reqPlayer", "4C 8B DC 49 89 5B 08 55 56 57 41 54 41 55 41 56 41 57 48 83 EC 50 48 8B 42 50 49 8B F0 4C 8B FA 48 "
                  "89 44 24 40 48 8B D0 41 C6 43 18 00 4D 8D 43 18 48 8B D9 E8"},
    {"loadFile_step2", "48 89 5C 24 08 48 89 6C 24 10 48 89 74 24 18 57 48 83 EC 20 48 8B F1 44 89 41 08"},
}};
enum Row { PathToHash, LookForPathInPAK, Check3a, Check3b, Check3c, loadFile, CloseHandle, reqPlayer, step2 };

const char* const mhr_line = "Found functions for MHR load method with additional MHR functions\r\n";
const char* const alt2_line = "Found function for MHR alt2 load method\r\n";
const char* const dmc5_line = "Found function for DMC5 load method\r\n";

// A "Found AOB" line the log must hold: the row, and the stand-in entry
// whose address it must give.
struct Found {
    Row row;
    const char* entry;
};

struct DetectionCase {
    const char* variant;
    std::array<int, 9> occurrences;  // of each row's pattern in the executable file
    std::vector<Found> first;        // lines of the first detection attempt
    std::vector<Found> later;        // lines of the later attempt that chose the method
    const char* method_line;         // null: no method is ever chosen
    std::vector<std::string> args;   // besides the "basic" scenario
    const char* failure_lines = "";  // after the method line: hooks that did not go live
};

const std::vector<DetectionCase> cases = {
    {"mhr", {1, 1, 1, 0, 0, 1, 1, 1, 1},
     {{PathToHash, "PathToHash"}, {LookForPathInPAK, "LookForPathInPAK"}, {Check3a, "CheckFileInPak"},
      {loadFile, "loadFile"}, {CloseHandle, "_CloseHandle"}, {reqPlayer, "reqPlayer"}, {step2, "loadFile_step2"}},
     {}, mhr_line, {}},
    {"mhr_alt2_no_closehandle", {1, 1, 1, 0, 0, 1, 0, 1, 1},
     {{PathToHash, "PathToHash"}, {LookForPathInPAK, "LookForPathInPAK"}, {Check3a, "CheckFileInPak"},
      {loadFile, "loadFile"}, {reqPlayer, "reqPlayer"}, {step2, "loadFile_step2"}},
     {}, alt2_line, {}},
    {"mhr_alt2_reqplayer_twice", {1, 1, 1, 0, 0, 1, 1, 2, 1},
     {{PathToHash, "PathToHash"}, {LookForPathInPAK, "LookForPathInPAK"}, {Check3a, "CheckFileInPak"},
      {loadFile, "loadFile"}, {CloseHandle, "_CloseHandle"}, {step2, "loadFile_step2"}},
     {}, alt2_line, {}},
    // Rows after LookForPathInPAK are still scanned before DMC5 is chosen.
    {"dmc5", {0, 1, 0, 0, 0, 0, 0, 0, 1},
     {{LookForPathInPAK, "LookForPathInPAK"}, {step2, "loadFile_step2"}}, {}, dmc5_line, {}},
    // 3a twice: the slot takes 3b's address and quotes 3b's text.
    {"checkfile_3b", {1, 1, 2, 1, 0, 1, 1, 1, 1},
     {{PathToHash, "PathToHash"}, {LookForPathInPAK, "LookForPathInPAK"}, {Check3b, "CheckFileInPak"},
      {loadFile, "loadFile"}, {CloseHandle, "_CloseHandle"}, {reqPlayer, "reqPlayer"}, {step2, "loadFile_step2"}},
     {}, mhr_line, {}},
    {"checkfile_3c", {1, 1, 0, 2, 1, 1, 1, 1, 1},
     {{PathToHash, "PathToHash"}, {LookForPathInPAK, "LookForPathInPAK"}, {Check3c, "CheckFileInPak"},
      {loadFile, "loadFile"}, {CloseHandle, "_CloseHandle"}, {reqPlayer, "reqPlayer"}, {step2, "loadFile_step2"}},
     {}, mhr_line, {}},
    // reqPlayer's signature lies in read-only data: found, and the method is
    // MHR, but its hook cannot be made; the log says so after the method line.
    {"mhr_reqplayer_in_data", {1, 1, 1, 0, 0, 1, 1, 1, 1},
     {{PathToHash, "PathToHash"}, {LookForPathInPAK, "LookForPathInPAK"}, {Check3a, "CheckFileInPak"},
      {loadFile, "loadFile"}, {CloseHandle, "_CloseHandle"}, {reqPlayer, "reqPlayer_data"}, {step2, "loadFile_step2"}},
     {}, mhr_line, {"hooks"}, "Could not hook reqPlayer: MH_ERROR_NOT_EXECUTABLE\r\n"},
    // loadFile_step2 lies in an execute-only section: searched all the same.
    {"mhr_step2_execute_only", {1, 1, 1, 0, 0, 1, 1, 1, 1},
     {{PathToHash, "PathToHash"}, {LookForPathInPAK, "LookForPathInPAK"}, {Check3a, "CheckFileInPak"},
      {loadFile, "loadFile"}, {CloseHandle, "_CloseHandle"}, {reqPlayer, "reqPlayer"}, {step2, "loadFile_step2"}},
     {}, mhr_line, {}},
    // Nothing is ever found: the plugin keeps searching while the game goes on.
    {"none", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}, nullptr, {"--detect-timeout", "2.5"}},
    // PathToHash appears after the first attempts; the slots filled first are
    // not scanned again, so they give no second line.
    {"late", {0, 0, 1, 0, 0, 1, 1, 1, 1},
     {{Check3a, "CheckFileInPak"}, {loadFile, "loadFile"}, {CloseHandle, "_CloseHandle"}, {reqPlayer, "reqPlayer"},
      {step2, "loadFile_step2"}},
     {{PathToHash, "PathToHash"}}, mhr_line, {}},
};

// What the game prints once it has seen the method line (or has given up).
std::string reported_method(const char* method_line) {
    if (method_line == nullptr) return "method none seen";
    if (method_line == mhr_line) return "method MHR";
    if (method_line == alt2_line) return "method MHR alt2";
    return "method DMC5";
}

const char* const old_log = "Found AOB from an earlier run at 1\r\nFound function for DMC5 load method\r\n";

std::string found_lines(const std::vector<Found>& found, const GameRun& run) {
    std::string text;
    for (const Found& line : found) {
        text += std::string("Found AOB ") + rows[line.row].text + " for " + rows[line.row].name + " at " +
                std::to_string(run.address_of(line.entry)) + "\r\n";
    }
    return text;
}

GameRun run_case(const DetectionCase& c) {
    const fs::path folder = make_game_folder(c.variant, c.variant);
    write_file(folder / "Brambleclock.log", old_log);
    std::vector<std::string> args = c.args;
    args.push_back("basic");
    return run_game(folder, c.variant, args);
}

// The same game as the "mhr" case, where the log cannot be created: a
// folder stands in its place.
GameRun run_without_log() {
    const fs::path folder = make_game_folder("mhr_without_log", "mhr");
    fs::create_directory(folder / "Brambleclock.log");
    return run_game(folder, "mhr", {"--detect-timeout", "3", "basic"});
}

// The "none" game with its image size cut to end inside its last page, a
// little past its last section's bytes, and loadFile_step2's signature put
// in that page's tail, past the image size: the region holding the image's
// end is searched whole. Returns the signature's offset from the image base,
// or 0 when the file could not be made so.
std::uint64_t plant_past_image_end(const fs::path& exe) {
    std::optional<std::string> file = read_file(exe);
    if (!file) return 0;
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(file->data());
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(file->data() + dos->e_lfanew);
    IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    IMAGE_SECTION_HEADER* last = &sections[0];
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        if (sections[i].VirtualAddress > last->VirtualAddress) last = &sections[i];
    }
    const std::uint32_t page = 0x1000;
    const std::uint32_t pages_end = (last->Misc.VirtualSize + page - 1) / page * page;
    // Leave room in the last page for the signature past the image's end.
    if (pages_end - last->Misc.VirtualSize < 0x100) last->Misc.VirtualSize = pages_end - 0x100;
    const std::uint32_t image_end = last->VirtualAddress + last->Misc.VirtualSize;
    const std::uint32_t at = pages_end - 0x40;  // from the section's start
    const std::string signature = [] {
        std::string bytes;
        for (std::uint8_t b : parse_pattern(rows[step2].text)) bytes += static_cast<char>(b);
        return bytes;
    }();
    // The section's file bytes reach over the whole last page.
    if (last->SizeOfRawData < pages_end) last->SizeOfRawData = pages_end;
    nt->OptionalHeader.SizeOfImage = image_end;
    const std::size_t raw_end = std::size_t{last->PointerToRawData} + pages_end;
    if (file->size() < raw_end) file->resize(raw_end, '\0');
    file->replace(last->PointerToRawData + at, signature.size(), signature);
    if (!write_file(exe, *file)) return 0;
    return std::uint64_t{last->VirtualAddress} + at;
}

struct PastImageEnd {
    std::uint64_t offset = 0;  // of the planted signature
    GameRun run;
};

PastImageEnd run_past_image_end() {
    const fs::path folder = make_game_folder("past_image_end", "none");
    PastImageEnd result;
    result.offset = plant_past_image_end(folder / "standin_none.exe");
    if (result.offset != 0) result.run = run_game(folder, "none", {"--detect-timeout", "2.5", "dump image.bin"});
    return result;
}

const PastImageEnd& past_image_end() {
    static const PastImageEnd result = run_past_image_end();
    return result;
}

// The same game as the "mhr" case with no free memory near its code from
// before the plugin's load until 4 s later: the hooks cannot be made at
// first, and are made once the memory is back.
GameRun run_in_shortage() {
    const fs::path folder = make_game_folder("mhr_shortage", "mhr");
    return run_game(folder, "mhr",
                    {"--near-shortage", "4", "expect-hooks loadFile CheckFileInPak reqPlayer", "expect-log Hooks live at try",
                     "loose natives/STM/shortage.tex.719", "pak natives/STM/shortage.tex.719",
                     "load natives/STM/shortage.tex.719", "check natives/STM/shortage.tex.719", "player 7 7 7 7 7"});
}

// Every run, made once and in parallel, since each costs a Wine process and
// some wait a few seconds for the plugin's later attempts.
const std::map<std::string, GameRun>& runs() {
    static const std::map<std::string, GameRun> all = [] {
        std::map<std::string, std::future<GameRun>> pending;
        for (const DetectionCase& c : cases) pending[c.variant] = std::async(std::launch::async, run_case, c);
        pending["mhr_without_log"] = std::async(std::launch::async, run_without_log);
        pending["mhr_shortage"] = std::async(std::launch::async, run_in_shortage);
        std::map<std::string, GameRun> done;
        for (auto& [name, future] : pending) done[name] = future.get();
        return done;
    }();
    return all;
}

void PrintTo(const DetectionCase& c, std::ostream* out) { *out << c.variant; }

class Detection : public testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, TheLogHoldsTheFoundLinesInTableOrderThenOneMethodLineAndNothingOfTheOldLog) {
    const DetectionCase& c = GetParam();
    const GameRun& run = runs().at(c.variant);
    ASSERT_TRUE(run.started) << "error " << run.start_error;
    ASSERT_FALSE(run.timed_out);
    ASSERT_TRUE(run.log.has_value()) << "no log file";
    const std::string expected =
        found_lines(c.first, run) + found_lines(c.later, run) + (c.method_line ? c.method_line : "") + c.failure_lines;
    EXPECT_EQ(*run.log, expected);
}

TEST_P(Detection, TheGameSeesTheMethodThenDrivesEveryFunctionWithTheArgumentsItPasses) {
    const DetectionCase& c = GetParam();
    const GameRun& run = runs().at(c.variant);
    ASSERT_TRUE(run.started) << "error " << run.start_error;
    EXPECT_EQ(run.exit_code, 0u);
    const std::vector<std::string> method = run.lines_starting("method ");
    ASSERT_EQ(method.size(), 1u);
    EXPECT_EQ(method.front(), reported_method(c.method_line));
    EXPECT_TRUE(run.lines_starting("MISMATCH").empty()) << run.lines_starting("MISMATCH").front();
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "done");
}

// The scan covers the whole image, data included: the variant's executable
// must hold each signature exactly as often as the variant means to.
TEST_P(Detection, TheExecutableHoldsEachSignatureAsOftenAsTheVariantMeans) {
    const DetectionCase& c = GetParam();
    const std::optional<std::string> file = read_file(built_variant(c.variant));
    ASSERT_TRUE(file.has_value());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file->data());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const Pattern pattern = parse_pattern(rows[row].text);
        std::vector<std::uint64_t> matches;
        match_block(bytes, nt->OptionalHeader.SizeOfHeaders, pattern, matches);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            ASSERT_LE(std::size_t{sections[i].PointerToRawData} + sections[i].SizeOfRawData, file->size());
            match_block(bytes + sections[i].PointerToRawData, sections[i].SizeOfRawData, pattern, matches);
        }
        EXPECT_EQ(static_cast<int>(matches.size()), c.occurrences[row]) << rows[row].name << " row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Detection, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<DetectionCase>& param) { return std::string(param.param.variant); });

TEST(LateDetection, TheLinesOfTheFailedFirstAttemptAreOnDiskBeforeDetectionEnds) {
    const GameRun& run = runs().at("late");
    ASSERT_EQ(run.lines_starting("restored PathToHash").size(), 1u);
    const DetectionCase& late = cases.back();
    const std::optional<std::string> early = read_file(fs::path("games") / "late" / "standin-early.log");
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(*early, found_lines(late.first, run));
}

TEST(UnhookableFunction, TheOtherHooksGoLiveAndLooseFilesStillWin) {
    const GameRun& run = runs().at("mhr_reqplayer_in_data");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.lines_starting("hooks: "), std::vector<std::string>{"hooks: CheckFileInPak loadFile"});
    EXPECT_EQ(run.lines_starting("load natives/STM/loose/readme.txt"),
              std::vector<std::string>{"load natives/STM/loose/readme.txt -> loose"});
    EXPECT_EQ(run.lines_starting("player "), std::vector<std::string>{"player 7 7 7 7 7 -> player result"});
}

TEST(ImageEnd, ASignatureInTheLastPagePastTheImageSizeIsFound) {
    const PastImageEnd& past = past_image_end();
    ASSERT_NE(past.offset, 0u) << "the game's file could not be changed";
    ASSERT_TRUE(past.run.started) << "error " << past.run.start_error;
    const std::vector<std::string> dumped = past.run.lines_starting("dump image.bin -> base ");
    ASSERT_EQ(dumped.size(), 1u);
    const std::uint64_t base = std::stoull(dumped.front().substr(std::string("dump image.bin -> base ").size()));
    ASSERT_TRUE(past.run.log.has_value());
    EXPECT_EQ(*past.run.log, std::string("Found AOB ") + rows[step2].text + " for loadFile_step2 at " +
                                 std::to_string(base + past.offset) + "\r\n");
}

TEST(MemoryShortage, HooksThatFindNoMemoryAreMadeOnceItIsBackAndTheLogSaysSoOnce) {
    const GameRun& run = runs().at("mhr_shortage");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0u);
    ASSERT_EQ(run.lines_starting("shortage of ").size(), 1u);
    EXPECT_NE(run.lines_starting("shortage of ").front(), "shortage of 0 ranges for 4000 ms");
    EXPECT_EQ(run.lines_starting("hooks "), std::vector<std::string>{"hooks live: loadFile CheckFileInPak reqPlayer"});
    EXPECT_EQ(run.lines_starting("log "), std::vector<std::string>{"log has: Hooks live at try"});
    EXPECT_EQ(run.lines_starting("load natives/STM/shortage.tex.719"),
              std::vector<std::string>{"load natives/STM/shortage.tex.719 -> loose"});
    EXPECT_EQ(run.lines_starting("check natives/STM/shortage.tex.719"),
              std::vector<std::string>{"check natives/STM/shortage.tex.719 -> -1"});
    EXPECT_TRUE(run.lines_starting("MISMATCH").empty());

    ASSERT_TRUE(run.log.has_value());
    const std::string& log = *run.log;
    const std::size_t method = log.find(mhr_line);
    ASSERT_NE(method, std::string::npos);
    const std::string after = log.substr(method + std::string(mhr_line).size());
    const std::string failures = "Could not hook loadFile: MH_ERROR_MEMORY_ALLOC\r\n"
                                 "Could not hook CheckFileInPak: MH_ERROR_MEMORY_ALLOC\r\n"
                                 "Could not hook reqPlayer: MH_ERROR_MEMORY_ALLOC\r\n";
    ASSERT_EQ(after.substr(0, failures.size()), failures) << after;
    const std::string rest = after.substr(failures.size());
    const std::string live = ": loadFile, CheckFileInPak, reqPlayer\r\n";
    ASSERT_EQ(rest.rfind("Hooks live at try ", 0), 0u) << rest;
    ASSERT_GE(rest.size(), live.size());
    EXPECT_EQ(rest.substr(rest.size() - live.size()), live) << rest;
    EXPECT_EQ(rest.find("\r\n"), rest.size() - 2) << rest;  // one line, nothing after it
}

TEST(MissingLog, ALogThatCannotBeCreatedChangesNothingButTheLog) {
    const GameRun& without = runs().at("mhr_without_log");
    const GameRun& with = runs().at("mhr");
    ASSERT_TRUE(without.started);
    ASSERT_FALSE(without.timed_out);
    EXPECT_EQ(without.exit_code, 0u);
    EXPECT_FALSE(without.log.has_value());
    const fs::path in_its_place = fs::path("games") / "mhr_without_log" / "Brambleclock.log";
    EXPECT_TRUE(fs::is_directory(in_its_place));
    EXPECT_TRUE(fs::is_empty(in_its_place));
    EXPECT_EQ(without.lines_starting("plugin "), with.lines_starting("plugin "));
    EXPECT_EQ(without.driver_lines(), with.driver_lines());
}

}  // namespace
