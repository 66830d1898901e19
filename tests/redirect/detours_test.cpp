// The four detours called as the hooks would call them, with the game's
// functions played by fakes and the loose files real entries on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redirect/direct_detours.h"
#include "redirect/disk.h"
#include "redirect/fake_game.h"
#include "redirect/mhr_detours.h"
#include "redirect/narrow_path.h"
#include "redirect/path_registry.h"

namespace {

// best_fit_twin: only a file at the path's best-fit narrow form (U+0100 as "A").
enum class OnDisk { file, directory, nothing, link, device, best_fit_twin };

struct DiskCase {
    const char* name;
    std::wstring path;
    OnDisk on_disk;
    Source mhr, dmc5, mhr_alt2;  // where the game reads the packed path from
};

std::vector<DiskCase> disk_cases() {
    const Source disk = Source::disk;
    const Source pak = Source::packed;
    return {
        {"a_loose_file", L"natives/stm/loose_file.tex", OnDisk::file, disk, disk, disk},
        // Only a regular file is a loose file: the game can open nothing else.
        {"a_folder", L"natives/stm/loose_folder", OnDisk::directory, pak, pak, pak},
        {"a_device_name", L"natives/stm/con.tex", OnDisk::device, pak, pak, pak},
        {"a_device_name_with_two_extensions", L"natives/stm/aux.tex.719", OnDisk::device, pak, pak, pak},
        {"a_bare_device_name", L"natives/stm/nul", OnDisk::device, pak, pak, pak},
        {"nothing", L"natives/stm/nothing_here.tex", OnDisk::nothing, pak, pak, pak},
        {"nothing_not_even_the_folder", L"natives/no_such_folder/x.tex", OnDisk::nothing, pak, pak, pak},
        {"backslashes_to_a_loose_file", L"natives\\stm\\backslashed.tex", OnDisk::file, disk, disk, disk},
        {"a_dangling_link", L"links/dangling", OnDisk::link, pak, pak, pak},
        {"a_link_to_a_file", L"links/to_file", OnDisk::link, disk, disk, disk},
        {"a_link_to_a_folder", L"links/to_directory", OnDisk::link, pak, pak, pak},
        {"a_loose_file_past_260_units", long_path(300, L"loose_300.tex"), OnDisk::file, disk, disk, disk},
        {"nothing_past_260_units", long_path(300, L"absent_300.tex"), OnDisk::nothing, pak, pak, pak},
        {"a_loose_file_past_600_units", long_path(700, L"loose_700.tex"), OnDisk::file, disk, disk, disk},
        // The OEM code page has no such characters, so the MHR method's narrow
        // path cannot name the file; the other two test the UTF-16 path itself.
        {"a_loose_file_the_oem_code_page_cannot_name", L"natives/stm/\x4E2D\x6587.tex", OnDisk::file, pak, disk,
         disk},
        {"a_loose_file_the_oem_code_page_names", L"natives/stm/caf\x00E9.tex", OnDisk::file, disk, disk, disk},
        {"only_the_best_fit_twin_of_a_letter", L"natives/stm/\x0100mblem.tex", OnDisk::best_fit_twin, pak, pak, pak},
        {"only_the_best_fit_twin_of_a_quote", L"natives/stm/it\x2019s.tex", OnDisk::best_fit_twin, pak, pak, pak},
        {"characters_windows_forbids", L"natives/stm/a<b>c|d\"e*f?g.tex", OnDisk::nothing, pak, pak, pak},
    };
}

class EveryLoadMethod : public testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override {
        install_fake_game();
        const DiskCase& c = GetParam();
        if (c.on_disk == OnDisk::link && !links_were_made()) {
            GTEST_SKIP() << "the links are made by ctest's set-up step (Wine cannot make them); run through ctest";
        }
        if (c.on_disk == OnDisk::file) make_file(c.path);
        if (c.on_disk == OnDisk::directory) make_directory(c.path);
        if (c.on_disk == OnDisk::device) make_directory(L"natives/stm");
        if (c.on_disk == OnDisk::best_fit_twin) {
            const std::string twin = to_narrow_path(c.path.c_str());  // all ASCII
            make_file(std::wstring(twin.begin(), twin.end()));
        }
        pack(c.path);
    }
};

TEST_P(EveryLoadMethod, reads_the_loose_entry_only_when_it_is_really_there) {
    const DiskCase& c = GetParam();
    std::wstring path = c.path;
    EXPECT_STREQ(source_name(request_mhr(path.data())), source_name(c.mhr)) << "MHR";
    EXPECT_STREQ(source_name(request_dmc5(path.data())), source_name(c.dmc5)) << "DMC5";
    EXPECT_STREQ(source_name(request_mhr_alt2(path.data())), source_name(c.mhr_alt2)) << "MHR alt2";
    EXPECT_EQ(path, c.path) << "the game's path buffer was changed";
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryLoadMethod, testing::ValuesIn(disk_cases()),
                         [](const testing::TestParamInfo<DiskCase>& c) { return std::string(c.param.name); });

class MhrDetours : public testing::Test {
protected:
    void SetUp() override { install_fake_game(); }
};

TEST_F(MhrDetours, a_loaded_loose_file_is_recorded_by_hash_and_the_game_gets_exactly_its_arguments) {
    std::wstring path = L"natives/stm/recorded.tex";
    make_file(path);
    pack(path);

    void* const result = detour_loadFile(request_object(), path.data(), request_value);

    const FakeCall& load = fake_calls().loadFile;
    EXPECT_EQ(load.calls, 1);
    EXPECT_EQ(load.object, request_object());
    EXPECT_EQ(load.path, path.data());
    EXPECT_EQ(load.value, request_value);
    EXPECT_EQ(result, load_result());
    const FakeCall& hash = fake_calls().PathToHash;
    EXPECT_EQ(hash.calls, 1);
    EXPECT_EQ(hash.path, path.data());
    EXPECT_EQ(path_registry.look_up(fake_hash(path.c_str())), std::optional<std::string>("natives/stm/recorded.tex"));
    // The check made from inside the game's loadFile got the game's arguments.
    const FakeCall& check = fake_calls().CheckFileInPak;
    EXPECT_EQ(check.calls, 1);
    EXPECT_EQ(check.object, request_object());
    EXPECT_EQ(check.hash, fake_hash(path.c_str()));
}

TEST_F(MhrDetours, a_load_with_no_loose_file_leaves_an_earlier_entry_of_its_hash_in_place) {
    std::wstring path = L"natives/stm/never_there.tex";
    const PathHash hash = fake_hash(path.c_str());
    path_registry.record(hash, "natives/stm/earlier_entry.tex");
    set_load_checks_inside(false);

    detour_loadFile(request_object(), path.data(), request_value);

    EXPECT_EQ(path_registry.look_up(hash), std::optional<std::string>("natives/stm/earlier_entry.tex"));
    EXPECT_EQ(fake_calls().loadFile.calls, 1);
}

TEST_F(MhrDetours, a_recorded_file_deleted_from_disk_falls_back_to_the_pak_and_is_forgotten) {
    std::wstring path = L"natives/stm/deleted_later.tex";
    const PathHash hash = fake_hash(path.c_str());
    make_file(path);
    pack(path);
    ASSERT_EQ(request_mhr(path.data()), Source::disk);
    remove_entry(path);

    const std::int32_t answer = detour_CheckFileInPak(request_object(), hash);

    EXPECT_NE(answer, not_in_pak);
    EXPECT_EQ(static_cast<std::uint32_t>(answer), fake_calls().CheckFileInPak.answer);
    // With the entry gone a second check has nothing to ask the disk about.
    EXPECT_EQ(path_registry.look_up(hash), std::nullopt);
    EXPECT_EQ(detour_CheckFileInPak(request_object(), hash), answer);
}

TEST_F(MhrDetours, a_loose_file_added_after_a_packed_load_wins_at_the_next_load) {
    std::wstring path = L"natives/stm/added_later.tex";
    remove_entry(path);
    pack(path);
    ASSERT_EQ(request_mhr(path.data()), Source::packed);
    make_file(path);
    EXPECT_EQ(request_mhr(path.data()), Source::disk);
    remove_entry(path);
    EXPECT_EQ(request_mhr(path.data()), Source::packed);
}

TEST_F(MhrDetours, a_hash_never_loaded_keeps_the_games_answer_even_with_a_loose_file_on_disk) {
    std::wstring path = L"natives/stm/only_checked.tex";
    make_file(path);
    pack(path);
    const PathHash hash = fake_hash(path.c_str());

    const std::int32_t answer = detour_CheckFileInPak(request_object(), hash);

    EXPECT_NE(answer, not_in_pak);
    const FakeCall& check = fake_calls().CheckFileInPak;
    EXPECT_EQ(check.calls, 1);
    EXPECT_EQ(check.object, request_object());
    EXPECT_EQ(check.hash, hash);
    EXPECT_EQ(static_cast<std::uint32_t>(answer), check.answer);
}

TEST_F(MhrDetours, a_not_in_pak_answer_of_the_game_stands_without_consulting_the_registry) {
    // Recorded, but gone from disk: consulting the registry would erase it.
    const PathHash hash = fake_hash(L"natives/stm/not_packed_at_all.tex");
    path_registry.record(hash, "natives/stm/not_packed_at_all.tex");

    EXPECT_EQ(detour_CheckFileInPak(request_object(), hash), not_in_pak);
    EXPECT_EQ(fake_calls().CheckFileInPak.calls, 1);
    EXPECT_NE(path_registry.look_up(hash), std::nullopt);
}

TEST_F(MhrDetours, a_null_or_empty_path_reaches_the_games_loadFile_as_passed_and_records_nothing) {
    wchar_t empty[] = L"";
    for (GamePath path : {GamePath{nullptr}, GamePath{empty}}) {
        SCOPED_TRACE(path == nullptr ? "null" : "empty");
        forget_calls();
        void* const result = detour_loadFile(request_object(), path, request_value);
        const FakeCall& load = fake_calls().loadFile;
        EXPECT_EQ(load.calls, 1);
        EXPECT_EQ(load.object, request_object());
        EXPECT_EQ(load.path, path);
        EXPECT_EQ(load.value, request_value);
        EXPECT_EQ(result, load_result());
        EXPECT_EQ(fake_calls().PathToHash.calls, path == nullptr ? 0 : 1);
    }
    EXPECT_EQ(path_registry.look_up(fake_hash(L"")), std::nullopt);
}

class DirectDetours : public testing::Test {
protected:
    void SetUp() override { install_fake_game(); }
};

TEST_F(DirectDetours, the_games_function_runs_once_with_all_four_arguments_unchanged) {
    std::wstring present = L"natives/stm/direct_present.tex";
    std::wstring absent = L"natives/stm/direct_absent.tex";
    make_file(present);
    pack({present, absent});
    void* const a1 = reinterpret_cast<void*>(std::uintptr_t{0x1111});
    void* const a2 = reinterpret_cast<void*>(std::uintptr_t{0x2222});
    void* const a3 = reinterpret_cast<void*>(std::uintptr_t{0x3333});
    void* const a4 = reinterpret_cast<void*>(std::uintptr_t{0x4444});

    for (std::wstring* path : {&present, &absent}) {
        const bool loose = path == &present;
        SCOPED_TRACE(loose ? "loose file" : "no loose file");
        forget_calls();
        const std::int32_t found = detour_LookForPathInPAK(a1, path->data(), a3, a4);
        const PathHash hash = detour_PathToHash(path->data(), a2, a3, a4);

        const FakeCall& look = fake_calls().LookForPathInPAK;
        EXPECT_EQ(look.calls, 1);
        EXPECT_EQ(look.object, a1);
        EXPECT_EQ(look.path, path->data());
        EXPECT_EQ(look.a3, a3);
        EXPECT_EQ(look.a4, a4);
        const FakeCall& hashed = fake_calls().PathToHash;
        EXPECT_EQ(hashed.calls, 1);
        EXPECT_EQ(hashed.path, path->data());
        EXPECT_EQ(hashed.a2, a2);
        EXPECT_EQ(hashed.a3, a3);
        EXPECT_EQ(hashed.a4, a4);

        if (loose) {
            EXPECT_EQ(found, not_in_pak);
            EXPECT_EQ(hash, PathHash{0x100000000ULL});
        } else {
            EXPECT_EQ(static_cast<std::uint32_t>(found), look.answer);
            EXPECT_NE(found, not_in_pak);
            EXPECT_EQ(hash, hashed.answer);
        }
    }
}

TEST_F(DirectDetours, null_and_empty_paths_get_the_games_own_answer) {
    wchar_t empty[] = L"";
    pack(L"");
    for (GamePath path : {GamePath{nullptr}, GamePath{empty}}) {
        SCOPED_TRACE(path == nullptr ? "null" : "empty");
        forget_calls();
        const std::int32_t found = detour_LookForPathInPAK(request_object(), path, nullptr, nullptr);
        const PathHash hash = detour_PathToHash(path, nullptr, nullptr, nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(found), fake_calls().LookForPathInPAK.answer);
        EXPECT_NE(found, not_in_pak);
        EXPECT_EQ(fake_calls().LookForPathInPAK.path, path);
        EXPECT_EQ(hash, fake_calls().PathToHash.answer);
        EXPECT_EQ(fake_calls().PathToHash.path, path);
    }
}

}  // namespace
