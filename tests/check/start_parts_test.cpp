// The parts of the check's start without arguments that need no Windows:
// which files beside the check are games, a typed path, and the report
// kept in a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pe_builder.h"
#include "report_file.h"
#include "run_program.h"
#include "start_alone.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// Gives an existing, empty folder under scratch(). What an earlier run left there is deleted
// first, or its files would turn up in the listing and take the report number that the test
// expects to be free.
fs::path fresh(const std::string& name) {
    const fs::path folder = scratch() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Binary mode keeps each byte as given, without line-end translation.
void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(StartParts, TheGamesBesideTheCheckAreItsX64ExecutablesButItselfAndItsCopies) {
    const fs::path folder = fresh("beside");
    const std::vector<std::uint8_t> x64 = PeBuilder::typical().build();
    PeBuilder pe32 = PeBuilder::typical();
    // In the optional header, magic 0x10B means PE32 and 0x20B means PE32+, so this one field sets
    // Launcher.exe apart from the images that count.
    pe32.magic = 0x10B;
    write(folder / "Game.exe", x64);
    write(folder / "Second Game.EXE", x64);
    write(folder / "Launcher.exe", pe32.build());          // 32-bit
    write(folder / "notes.exe", {'h', 'i'});               // no PE file
    write(folder / "Game.dll", x64);                       // no .exe
    // These are the bytes of Game.exe again, so only the second argument of games_in_folder can
    // rule this one out.
    write(folder / "check-renamed.exe", x64);              // the check itself, by another name
    // This path is not passed as the check's own, so its name alone has to rule it out.
    write(folder / "brambleclock-check (1).exe", x64);     // a second download of it
    fs::create_directories(folder / "Folder.exe");
    std::vector<std::string> names;
    for (const fs::path& game : games_in_folder(folder, folder / "check-renamed.exe")) {
        names.push_back(game.filename().string());
    }
    // The order is compared too. Directory iteration promises none, so games_in_folder has to
    // settle it.
    EXPECT_EQ(names, (std::vector<std::string>{"Game.exe", "Second Game.EXE"}));
    EXPECT_TRUE(games_in_folder(folder / "absent", {}).empty());
}

TEST(StartParts, ATypedPathLosesTheBlanksAroundItAndTheQuotesOfADroppedOne) {
    // Quotes go only as a pair, so a lone one stays. A number typed to choose from a list passes
    // through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Games\\MHR\\MonsterHunterRise.exe", "C:\\Games\\MHR\\MonsterHunterRise.exe"},
        {"\"C:\\Program Files (x86)\\Steam\\Game.exe\"", "C:\\Program Files (x86)\\Steam\\Game.exe"},
        {"  \"C:\\A B\\Game.exe\" \t", "C:\\A B\\Game.exe"},
        {"\"", "\""},
        {"   ", ""},
        {"2", "2"},
    };
    for (const auto& [line, path] : cases) EXPECT_EQ(typed_path(line), path) << line;
}

TEST(StartParts, AReportIsNamedForTheGameAndTheDateWithWhatAFileNameCannotHoldReplaced) {
    // Number 1 stays out of the name; from 2 on it follows the date in brackets.
    EXPECT_EQ(report_file_name("MonsterHunterRise", "2024-05-01", 1), "brambleclock-check MonsterHunterRise 2024-05-01.txt");
    EXPECT_EQ(report_file_name("MonsterHunterRise", "2024-05-01", 3),
              "brambleclock-check MonsterHunterRise 2024-05-01 (3).txt");
    EXPECT_EQ(report_file_name("a<b>c:d\"e/f\\g|h?i*j", "2024-05-01", 1), "brambleclock-check a_b_c_d_e_f_g_h_i_j 2024-05-01.txt");
    // A dot or blank at the end of the game's name is dropped, not replaced, and an empty name
    // becomes "game".
    EXPECT_EQ(report_file_name("Game. ", "2024-05-01", 1), "brambleclock-check Game 2024-05-01.txt");
    EXPECT_EQ(report_file_name("", "2024-05-01", 1), "brambleclock-check game 2024-05-01.txt");
    // Both kinds of slash end a folder's name, and .exe is dropped in either case, while another
    // extension stays, as in dump.bin.
    const std::pair<const char*, const char*> games[] = {
        {"C:\\Games\\MHR\\MonsterHunterRise.exe", "MonsterHunterRise"},
        {"/games/re8.EXE", "re8"},
        {"DevilMayCry5.exe", "DevilMayCry5"},
        {"dump.bin", "dump.bin"},
    };
    for (const auto& [exe, game] : games) EXPECT_EQ(game_of(exe), game) << exe;
    // The value changes daily, so only its shape, yyyy-mm-dd, is checked.
    const std::string date = today();
    EXPECT_EQ(date.size(), 10u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
}

// The first folder it can write takes the report, under the first free
// number; a folder it cannot make a file in is passed over.
TEST(StartParts, AReportGoesToTheFirstFolderThatTakesItAndNeverReplacesAFile) {
    const fs::path folder = fresh("reports");
    // A path below a regular file cannot be created whatever rights the test runs with, so this
    // folder fails for root as well.
    const fs::path not_a_folder = folder / "a file";
    write(not_a_folder, {'x'});
    const std::string first = report_file_name("Game", today(), 1);
    write(folder / first, {'o', 'l', 'd'});

    AnswerCopy copy;
    // The folders are tried in this order: the first fails, and in the second number 1 is taken by
    // the old file, which leaves number 2.
    copy.folders = {not_a_folder, folder};
    const fs::path said = folder / "said.txt";
    std::FILE* out = std::fopen(said.c_str(), "w");
    ASSERT_NE(out, nullptr);
    keep_answer(copy, "Game", [](std::FILE* file) { std::fputs("the answer\n", file); }, out);
    // Closing flushes the stream; before that, file_text could miss what is still buffered.
    std::fclose(out);
    EXPECT_EQ(copy.saved, folder / report_file_name("Game", today(), 2));
    EXPECT_EQ(file_text(copy.saved), "the answer\n");
    EXPECT_EQ(file_text(folder / first), "old");
    // Equality, not a search, shows that keep_answer sends the answer itself only to the report
    // and just the notice to out.
    EXPECT_EQ(file_text(said), "\nThis answer is also saved in " + copy.saved.string() + "\n");

    AnswerCopy nowhere;
    nowhere.folders = {not_a_folder};
    // Mode "w" empties the file, so the search below cannot find text from the first call.
    out = std::fopen(said.c_str(), "w");
    ASSERT_NE(out, nullptr);
    keep_answer(nowhere, "Game", [](std::FILE* file) { std::fputs("the answer\n", file); }, out);
    std::fclose(out);
    EXPECT_TRUE(nowhere.saved.empty());
    EXPECT_NE(file_text(said).find("could not be saved in a file"), std::string::npos);
}

// The check's readme quotes what the check asks and names a report as the
// check names it; its blanks and line breaks are any run of blanks.
TEST(StartParts, TheChecksReadmeQuotesItsRequestAndItsReportsName) {
    std::string readme;
    // An unreadable readme gives an empty string, and then all three searches fail. Blanks at the
    // very start are dropped, and "cmd\r\n  and" becomes "cmd and".
    for (char c : file_text(BRAMBLECLOCK_CHECK_README)) {
        const bool blank = c == ' ' || c == '\n' || c == '\r';
        if (!blank) readme += c;
        else if (!readme.empty() && readme.back() != ' ') readme += ' ';
    }
    EXPECT_NE(readme.find(std::string("\"") + path_request + "\""), std::string::npos);
    EXPECT_NE(readme.find(report_file_name("MonsterHunterRise", "2024-05-01", 1)), std::string::npos);
    EXPECT_NE(readme.find("type cmd and press Enter"), std::string::npos);
}

}  // namespace
