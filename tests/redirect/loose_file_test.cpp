// The narrow form of game paths and the existence test, on real entries on disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "redirect/disk.h"
#include "redirect/loose_file.h"
#include "redirect/narrow_path.h"

namespace {

char oem_default_character() {
    CPINFO info{};
    GetCPInfo(CP_OEMCP, &info);
    return static_cast<char>(info.DefaultChar[0]);
}

TEST(NarrowPath, is_the_oem_code_page_form_of_the_game_path) {
    const std::wstring long_ascii = long_path(700, L"narrow.tex");
    const std::string oem_default(1, oem_default_character());
    struct Case {
        const char* name;
        std::wstring game_path;
        std::string narrow;
    };
    const std::vector<Case> cases = {
        {"ascii", L"natives/STM/player/mesh.mesh.2109148288", "natives/STM/player/mesh.mesh.2109148288"},
        {"empty", L"", ""},
        {"a character the code page lacks", L"natives/\x4E2D.tex", "natives/" + oem_default + ".tex"},
        {"a character the code page has", L"caf\x00E9", "caf\x82"},  // code page 437 under Wine
        {"longer than the inline buffer", long_ascii, std::string(long_ascii.begin(), long_ascii.end())},
    };
    ASSERT_EQ(GetOEMCP(), 437u) << "the cases above are written for the OEM code page 437";
    for (const Case& c : cases) {
        EXPECT_EQ(to_narrow_path(c.game_path.c_str()), c.narrow) << c.name;
    }
}

struct PresenceCase {
    const char* name;
    std::wstring path;
    LooseFilePresence expected;
    bool needs_links;
};

std::vector<PresenceCase> presence_cases() {
    using P = LooseFilePresence;
    return {
        {"a file", L"exists/file.tex", P::present, false},
        {"a folder", L"exists/folder", P::present, false},
        {"a folder named with a trailing separator", L"exists/folder\\", P::present, false},
        {"a file past 600 units", long_path(700, L"file.tex"), P::present, false},
        {"a link to a file", L"links/to_file", P::present, true},
        {"a link to a folder", L"links/to_directory", P::present, true},
        {"the empty path", L"", P::absent, false},
        {"nothing in an existing folder (error 2)", L"exists/nothing.tex", P::absent, false},
        {"nothing under a missing folder (error 3)", L"exists/no_folder/nothing.tex", P::absent, false},
        {"a name Windows forbids (error 123)", L"exists/a<b>c|d\"e.tex", P::absent, false},
        {"a wildcard (error 123)", L"exists/*.tex", P::absent, false},
        {"nothing past 600 units", long_path(700, L"nothing.tex"), P::absent, false},
        {"a dangling link", L"links/dangling", P::absent, true},
    };
}

TEST(LooseFilePresence, is_what_the_file_system_holds_in_both_forms_of_path) {
    make_file(L"exists/file.tex");
    make_directory(L"exists/folder");
    make_file(long_path(700, L"file.tex"));
    const bool links = links_were_made();
    for (const PresenceCase& c : presence_cases()) {
        SCOPED_TRACE(c.name);
        if (c.needs_links && !links) continue;
        EXPECT_EQ(loose_file_presence(c.path.c_str()), c.expected) << "UTF-16";
        EXPECT_EQ(loose_file_exists(c.path.c_str()), c.expected == LooseFilePresence::present) << "UTF-16";
        const std::string narrow(c.path.begin(), c.path.end());  // all ASCII
        EXPECT_EQ(loose_file_presence(narrow), c.expected) << "narrow";
        EXPECT_EQ(loose_file_exists(narrow), c.expected == LooseFilePresence::present) << "narrow";
    }
    if (!links) GTEST_SKIP() << "the link cases need ctest's set-up step (Wine cannot make links); run through ctest";
}

TEST(LooseFilePresence, a_failure_that_does_not_mean_absent_answers_not_present) {
    // Wine answers a share on a missing host with error 66, which is none of
    // the four that mean absent.
    EXPECT_EQ(loose_file_presence(L"\\\\no-such-host\\share\\file.tex"), LooseFilePresence::error);
    EXPECT_FALSE(loose_file_exists(L"\\\\no-such-host\\share\\file.tex"));
    EXPECT_FALSE(loose_file_exists(std::string("\\\\no-such-host\\share\\file.tex")));
}

TEST(LooseFilePresence, a_narrow_path_with_a_zero_byte_inside_is_not_taken_for_its_head) {
    make_file(L"exists/head");
    EXPECT_EQ(loose_file_presence(std::string_view("exists/head\0tail", 16)), LooseFilePresence::error);
}

// Restores the file APIs' ANSI mode, the process default, when it goes.
struct OemFileApis {
    OemFileApis() { SetFileApisToOEM(); }
    ~OemFileApis() { SetFileApisToANSI(); }
};

TEST(LooseFilePresence, a_narrow_path_is_decoded_in_the_file_system_code_page) {
    make_file(L"exists/caf\x00E9.tex");
    const std::string narrow = to_narrow_path(L"exists/caf\x00E9.tex");
    ASSERT_EQ(narrow, "exists/caf\x82.tex");
    ASSERT_TRUE(AreFileApisANSI());
    // In the ANSI code page 1252 the OEM byte of the accent is another character.
    EXPECT_EQ(file_system_code_page(), unsigned{CP_ACP});
    EXPECT_EQ(loose_file_presence(narrow), LooseFilePresence::absent);
    const OemFileApis oem;
    EXPECT_EQ(file_system_code_page(), unsigned{CP_OEMCP});
    EXPECT_EQ(loose_file_presence(narrow), LooseFilePresence::present);
}

TEST(LooseFilePresence, a_relative_path_resolves_against_the_current_folder) {
    make_file(L"exists/elsewhere/relative.tex");
    wchar_t before[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    EXPECT_FALSE(loose_file_exists(L"relative.tex"));
    ASSERT_TRUE(SetCurrentDirectoryW(L"exists\\elsewhere"));
    const bool seen = loose_file_exists(L"relative.tex");
    SetCurrentDirectoryW(before);
    EXPECT_TRUE(seen);
}

}  // namespace
