// The narrow form of game paths and the existence test, on real entries on disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "redirect/disk.h"
#include "redirect/entry_kind.h"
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
        {"a folder", L"exists/folder", P::not_a_file, false},
        {"a folder named with a trailing separator", L"exists/folder\\", P::not_a_file, false},
        {"a file past 600 units", long_path(700, L"file.tex"), P::present, false},
        {"a file whose name begins like a device's", L"exists/common.tex", P::present, false},
        {"a file whose name begins like a console's", L"exists/con_fig.tex", P::present, false},
        {"a link to a file", L"links/to_file", P::present, true},
        {"a link to a folder", L"links/to_directory", P::not_a_file, true},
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
    make_file(L"exists/common.tex");
    make_file(L"exists/con_fig.tex");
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

// What Windows would say of an entry on disk that Wine shows as a plain
// file or folder: its attributes and reparse tag (listed is false: the
// listing fails with error 2, as for an entry deleted in between).
struct WindowsView {
    std::uint32_t attributes;
    std::uint32_t tag;
    bool listed = true;
};

// Puts the view of one path in place of the real queries' answers while it
// lives, and counts the listings asked for. Other paths get the real answers.
class WindowsEntry {
public:
    WindowsEntry(const std::wstring& path, WindowsView view) : saved_(entry_queries) {
        current_ = this;
        path_ = path;
        view_ = view;
        entry_queries = {attributes, listing};
    }
    ~WindowsEntry() {
        entry_queries = saved_;
        current_ = nullptr;
    }
    WindowsEntry(const WindowsEntry&) = delete;
    WindowsEntry& operator=(const WindowsEntry&) = delete;

    int listings() const { return listings_; }

private:
    static std::uint32_t attributes(const wchar_t* path) noexcept {
        if (path != current_->path_) return current_->saved_.attributes(path);
        return current_->view_.attributes;
    }
    static bool listing(const wchar_t* path, std::uint32_t& attributes, std::uint32_t& tag) noexcept {
        if (path != current_->path_) return current_->saved_.listing(path, attributes, tag);
        ++current_->listings_;
        if (!current_->view_.listed) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        attributes = current_->view_.attributes;
        tag = current_->view_.tag;
        return true;
    }

    static inline WindowsEntry* current_ = nullptr;
    EntryQueries saved_;
    std::wstring path_;
    WindowsView view_{};
    int listings_ = 0;
};

TEST(LooseFilePresence, windows_entries_that_wine_cannot_make_are_followed_only_when_they_are_links) {
    using namespace entry_bits;
    using P = LooseFilePresence;
    make_file(L"exists/file.tex");
    make_directory(L"exists/folder");
    const bool links = links_were_made();
    struct Case {
        const char* what;
        const wchar_t* path;  // a real entry, under Wine a plain file or folder
        WindowsView view;
        P expected;
        int listings;  // asked for the tag
        bool needs_links;
    };
    // clang-format off
    const Case cases[] = {
        {"a plain file takes one query", L"exists/file.tex", {archive, 0}, P::present, 0, false},
        {"a compressed file", L"exists/file.tex", {archive | reparse_point, tag_wof}, P::present, 1, false},
        {"a deduplicated file", L"exists/file.tex", {archive | reparse_point | sparse_file, tag_dedup}, P::present, 1, false},
        {"a cloud file kept on this disk", L"exists/file.tex", {archive | reparse_point | pinned, tag_cloud_3}, P::present, 1, false},
        {"a cloud file fetched when read", L"exists/file.tex", {archive | reparse_point | recall_on_data_access, tag_cloud_3}, P::not_on_disk, 0, false},
        {"a cloud file that is offline", L"exists/file.tex", {archive | reparse_point | offline, tag_cloud_3}, P::not_on_disk, 0, false},
        {"a junction", L"exists/folder", {directory | reparse_point, tag_mount_point}, P::not_a_file, 0, false},
        {"a reparse point gone before its listing", L"exists/file.tex", {archive | reparse_point, tag_wof, false}, P::absent, 1, false},
        {"a file link to a file, followed", L"links/to_file", {archive | reparse_point, tag_symlink}, P::present, 1, true},
        {"a file link to a folder, followed", L"links/to_directory", {archive | reparse_point, tag_symlink}, P::not_a_file, 1, true},
        {"a file link to nothing, followed", L"links/dangling", {archive | reparse_point, tag_symlink}, P::absent, 1, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_links && !links) continue;
        const WindowsEntry entry(c.path, c.view);
        EXPECT_EQ(loose_file_presence(c.path), c.expected);
        EXPECT_EQ(entry.listings(), c.listings);
        const std::wstring wide(c.path);
        EXPECT_EQ(loose_file_exists(std::string(wide.begin(), wide.end())), c.expected == P::present) << "narrow";
    }
    if (!links) GTEST_SKIP() << "the link cases need ctest's set-up step (Wine cannot make links); run through ctest";
}

// Names of DOS devices, in a folder that exists. What the file system says
// of them differs (Wine: a plain file's attributes for all, then con and
// conin$ fail to open with error 6, prn and lpt1 with error 2, and aux, nul
// and com1 open as character devices), but none is a file.
TEST(LooseFilePresence, a_device_name_in_an_existing_folder_is_never_a_loose_file) {
    make_directory(L"exists");
    for (const wchar_t* name : {L"con.tex", L"aux.tex.719", L"nul", L"prn.user.2", L"com1", L"lpt1", L"conin$", L"CON.Tex", L"nul .tex"}) {
        const std::wstring path = std::wstring(L"exists/") + name;
        SCOPED_TRACE(testing::PrintToString(path));
        EXPECT_NE(loose_file_presence(path.c_str()), LooseFilePresence::present);
        EXPECT_FALSE(loose_file_exists(path.c_str()));
        EXPECT_FALSE(loose_file_exists(std::string(path.begin(), path.end())));
    }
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

TEST(LooseFilePresence, a_narrow_path_is_turned_back_in_the_oem_code_page_whatever_the_file_apis_use) {
    make_file(L"exists/caf\x00E9.tex");
    const std::string narrow = to_narrow_path(L"exists/caf\x00E9.tex");
    ASSERT_EQ(narrow, "exists/caf\x82.tex");
    // In the ANSI code page 1252 the OEM byte of the accent is another
    // character, which must not be what is tested.
    ASSERT_TRUE(AreFileApisANSI());
    EXPECT_EQ(loose_file_presence(narrow), LooseFilePresence::present);
    const OemFileApis oem;
    EXPECT_EQ(loose_file_presence(narrow), LooseFilePresence::present);
}

TEST(NarrowPath, names_the_game_path_only_when_it_turns_back_into_exactly_that_path) {
    struct Case {
        const wchar_t* game_path;
        bool named;
    };
    const Case cases[] = {
        {L"natives/STM/title.tex", true},
        {L"natives/STM/caf\x00E9.tex", true},         // in code page 437
        {L"natives/STM/\x0100mblem.tex", false},      // best fit: "Amblem.tex"
        {L"natives/STM/it\x2019s.tex", false},        // best fit: "it's.tex"
        {L"natives/STM/\x4E2D.tex", false},           // the default character
        {L"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(narrow_path_names(to_narrow_path(c.game_path), c.game_path), c.named) << testing::PrintToString(std::wstring(c.game_path));
    }
    EXPECT_FALSE(narrow_path_names("natives/STM/title.tex", L"natives/STM/title.tex2"));
    EXPECT_FALSE(narrow_path_names(std::string_view("natives/STM/title.tex\0", 22), L"natives/STM/title.tex"));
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
