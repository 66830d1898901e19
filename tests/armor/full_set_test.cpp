/*
 * Sends player requests through detour_reqPlayer and checks what they leave in full_set_active,
 * current_armor_name and armor_name_table, then what rewrite_shadow_path and detour_loadFile make
 * of a bone shadow path. A rewrite needs both a worn full set and the armour's file on disk, so
 * tests wear the set and create the file before they send the path. The game's functions are
 * fakes, reached through the trampolines and game_functions, that note what they were handed.
 * These globals outlast a test, so the fixture sets the armour state afresh, and files made under
 * the working directory are removed again.
 */
#include "armor/full_set.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "armor/armor_name_table.h"
#include "armor/shadow_rewrite.h"
#include "plugin/hook_plan.h"
#include "redirect/mhr_detours.h"
#include "redirect/path_registry.h"
#include "scan/signatures.h"
#include "sdk_install.h"
#include "standin_sdk.h"

namespace {

// Armour model ids of the stand-in database and the names it gives them.
constexpr std::int32_t leather = 1;      // "Leather_Hunter": longer than "bone"
constexpr std::int32_t vaik = 3;         // "Vaik": as long as "bone"
constexpr std::int32_t short_set = 4;    // "ab": shorter than "bone"
constexpr std::int32_t kamura = -7;      // "Kamura_Legacy_Set": negative id
constexpr std::int32_t rathalos = 5;     // two fields; the later one, "Rathalos_Soul", names it
constexpr std::int32_t unnamed = 42;     // no field holds it

// The one entry marked false, not static, carries 42, so a table that took it in would give that
// id a name and fail the tests that expect an empty one.
const std::vector<StandinField> armour_fields = {
    {"Leather_Hunter", true, leather},   {"Kamura_Legacy_Set", true, kamura},
    {"Instance_Count", false, unnamed},  {"Rathalos_Old", true, rathalos},
    {"Rathalos_Soul", true, rathalos},   {"Vaik", true, vaik},
    {"ab", true, short_set},
};

// The game's reqPlayer, as far as the detour can tell.
struct GameCall {
    void* a1;
    void* a2;
    void* request;
};
// The request pointers kept here may outlive their records, since request_player builds its record
// on the stack; compare them, never follow them.
std::vector<GameCall> game_calls;
// Turned off by the thread test, whose 4000 requests would otherwise all be stored here and
// checked again in TearDown.
std::atomic<bool> record_game_calls{true};
// Only its address counts: a detour that returned anything but the game's own result would not
// yield this pointer.
char game_result;

void* fake_reqPlayer(void* a1, void* a2, void* request) {
    if (record_game_calls) game_calls.push_back({a1, a2, request});
    return &game_result;
}

// A request record that leads to an armour record with these five ids.
struct PlayerRequest {
    // Five 32-bit ids lie at offsets 36, 40, 44, 48 and 52, so the last one ends at 56, inside the
    // 64 bytes.
    std::array<unsigned char, 64> armour{};
    // The armour pointer sits at offset 16 and takes eight bytes in a 64-bit build, which fills
    // the record exactly to its end.
    std::array<unsigned char, 24> request{};

    explicit PlayerRequest(const std::array<std::int32_t, 5>& ids) {
        for (std::size_t piece = 0; piece < 5; ++piece) {
            std::memcpy(armour.data() + 36 + 4 * piece, &ids[piece], 4);
        }
        const void* to_armour = armour.data();
        // The record holds the address of its own armour member, so a copy of a PlayerRequest
        // would still point into the object it was copied from.
        std::memcpy(request.data() + 16, &to_armour, sizeof to_armour);
    }
};

// Sends one player request through the detour, as the game would.
void* request_player(const std::array<std::int32_t, 5>& ids) {
    // The record is gone once this function returns, so the detour has to take the ids during the
    // call and must not keep the pointer.
    PlayerRequest player(ids);
    // Two recognisable values that fake_reqPlayer stores without following; TearDown compares them
    // to see that neither was lost or swapped.
    return detour_reqPlayer(reinterpret_cast<void*>(0x1111), reinterpret_cast<void*>(0x2222),
                            player.request.data());
}

void wear(std::int32_t id) { request_player({id, id, id, id, id}); }

void create_file(const std::string& path) {
    const std::filesystem::path file(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the caller goes on.
    std::ofstream(file) << "loose";
}

void remove_file(const std::string& path) { std::filesystem::remove(path); }

// One char becomes one wchar_t, which holds for the ASCII paths used here but is no general
// decoding.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text != 0; ++text) result += static_cast<char>(*text);
    return result;
}

// Neither NUL nor a character of the paths, so a stray write of path text or of a terminator into
// the guard area shows.
constexpr wchar_t guard_unit = 0xBEEF;

// A file request's two paths, the game's buffer holding exactly its path and
// NUL with guard units after it.
struct Request {
    // Must stay declared before narrow_path: members are initialised in this order, and the view
    // is taken from this string.
    std::string asked;
    std::string_view narrow_path;
    std::vector<wchar_t> storage;
    GamePath game_path;

    explicit Request(const std::string& path) : asked(path), narrow_path(asked) {
        // Room for the path, its NUL and eight guard units: a path of 29 characters gives 38
        // units, with the guard at indices 30 to 37.
        storage = std::vector<wchar_t>(path.size() + 1 + 8, guard_unit);
        const std::wstring wide = widen(path);
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, storage.begin());
        game_path = storage.data();
    }

    // Both paths point into the object's own members, so a copy would refer to the storage of
    // another request.
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Both members are handed over to be changed in place: after a rewrite they refer to the new
    // path, while asked and storage should still hold the old one.
    void rewrite() { rewrite_shadow_path(narrow_path, game_path); }
    // Takes the path the request was built with, because its length tells where the guard begins;
    // the rewritten path would give the wrong start.
    bool guard_intact(const std::string& original) const {
        for (std::size_t i = original.size() + 1; i < storage.size(); ++i) {
            if (storage[i] != guard_unit) return false;
        }
        return true;
    }
    // Compares the NUL as well, so a path that was cut short or extended in place fails too.
    bool buffer_holds(const std::string& original) const {
        const std::wstring wide = widen(original);
        return std::memcmp(storage.data(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t)) == 0;
    }
};

class FullSetTest : public testing::Test {
protected:
    void SetUp() override {
        // Empties the name table too; otherwise names read by an earlier test would be kept, as
        // the table is not read again after a successful build.
        start_with_standin_fields(armour_fields);
        full_set_active = false;
        current_armor_name.clear();
        mhr_extras_found = true;
        // With 0 here no path is rewritten, which NoPathIsRewrittenWithoutTheMhrExtras checks, so
        // the other tests need a nonzero address.
        game_functions.reqPlayer = 0x140001000;
        trampoline_reqPlayer = reinterpret_cast<void*>(&fake_reqPlayer);
        game_calls.clear();
    }

    // Looks at the calls still recorded and not at how many there are; a test that sends a null
    // request has to clear the list before it ends, or the last check fails.
    void TearDown() override {
        // Every request reached the game once, with its own three arguments.
        for (const GameCall& call : game_calls) {
            EXPECT_EQ(call.a1, reinterpret_cast<void*>(0x1111));
            EXPECT_EQ(call.a2, reinterpret_cast<void*>(0x2222));
            EXPECT_NE(call.request, nullptr);
        }
    }
};

// ---- detour_reqPlayer

TEST_F(FullSetTest, EveryPlayerRequestReachesTheGameOnceWithItsArgumentsAndItsResultComesBack) {
    PlayerRequest player({leather, leather, leather, leather, leather});
    void* const result = detour_reqPlayer(reinterpret_cast<void*>(0x1111), reinterpret_cast<void*>(0x2222),
                                          player.request.data());

    EXPECT_EQ(result, &game_result);
    ASSERT_EQ(game_calls.size(), 1u);
    // The same pointer, not merely equal contents: the game must get its own record and not a
    // copy.
    EXPECT_EQ(game_calls[0].request, player.request.data());

    // A mixed outfit takes the other branch of the full-set decision and must be forwarded just
    // the same.
    PlayerRequest mixed({leather, vaik, leather, leather, leather});
    EXPECT_EQ(detour_reqPlayer(reinterpret_cast<void*>(0x1111), reinterpret_cast<void*>(0x2222),
                               mixed.request.data()),
              &game_result);
    ASSERT_EQ(game_calls.size(), 2u);
    EXPECT_EQ(game_calls[1].request, mixed.request.data());
}

struct WornArmour {
    std::array<std::int32_t, 5> ids;
    bool full_set;
};

class WornArmourCases : public FullSetTest, public testing::WithParamInterface<WornArmour> {};

TEST_P(WornArmourCases, FiveEqualIdsOfAnyValueAreAFullSetAndAnyOtherPieceIsNot) {
    // Starts from the opposite of the expected value, so a detour that left the flag alone would
    // fail in every case.
    full_set_active = !GetParam().full_set;

    request_player(GetParam().ids);

    EXPECT_EQ(full_set_active, GetParam().full_set);
    EXPECT_EQ(game_calls.size(), 1u);
}

// Zero, negative ids and INT32_MIN count as full sets, so no id may serve as a mark for "nothing
// worn". The odd piece appears at each of the five places in turn, since a comparison that skipped
// one place would be caught only by the case that has vaik there.
INSTANTIATE_TEST_SUITE_P(
    Armour, WornArmourCases,
    testing::Values(WornArmour{{leather, leather, leather, leather, leather}, true},
                    WornArmour{{0, 0, 0, 0, 0}, true},
                    WornArmour{{kamura, kamura, kamura, kamura, kamura}, true},
                    WornArmour{{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, true},
                    WornArmour{{unnamed, unnamed, unnamed, unnamed, unnamed}, true},
                    WornArmour{{vaik, leather, leather, leather, leather}, false},
                    WornArmour{{leather, vaik, leather, leather, leather}, false},
                    WornArmour{{leather, leather, vaik, leather, leather}, false},
                    WornArmour{{leather, leather, leather, vaik, leather}, false},
                    WornArmour{{leather, leather, leather, leather, vaik}, false},
                    WornArmour{{1, 2, 3, 4, 5}, false}));

TEST_F(FullSetTest, ARequestWithoutAnArmourRecordGoesToTheGameUntouchedAndChangesNothing) {
    // A set is worn first, so that "changes nothing" can be told from a reset to no set and an
    // empty name.
    wear(leather);
    PlayerRequest without_armour({leather, leather, leather, leather, leather});
    // Clears the pointer at offset 16 and leaves the request itself valid, so the detour has to
    // test both levels before it reads an id.
    std::memset(without_armour.request.data() + 16, 0, sizeof(void*));
    void* const requests[] = {nullptr, without_armour.request.data()};

    for (void* const request : requests) {
        // Emptied in each round, so the count of one below belongs to this request alone.
        game_calls.clear();
        EXPECT_EQ(detour_reqPlayer(reinterpret_cast<void*>(0x1111), reinterpret_cast<void*>(0x2222), request),
                  &game_result);
        ASSERT_EQ(game_calls.size(), 1u);
        EXPECT_EQ(game_calls[0].request, request);
        EXPECT_TRUE(full_set_active);
        EXPECT_EQ(copy_current_armor_name(), "Leather_Hunter");
    }
    game_calls.clear();  // the null request is this test's own
}

TEST_F(FullSetTest, AFullSetTakesItsNameFromTheTableAndARepeatedIdTheLaterFieldsName) {
    wear(kamura);
    EXPECT_EQ(copy_current_armor_name(), "Kamura_Legacy_Set");
    // Two fields hold id 5, Rathalos_Old before Rathalos_Soul, so building the table has to let a
    // later field replace an earlier one.
    wear(rathalos);
    EXPECT_EQ(copy_current_armor_name(), "Rathalos_Soul");
}

TEST_F(FullSetTest, FourEqualPiecesClearTheFullSetButKeepTheLastName) {
    wear(leather);
    request_player({leather, leather, leather, leather, vaik});

    // The name stays behind on purpose of this check, so a rewrite has to go by the flag and
    // cannot take a non-empty name as a sign that a set is worn.
    EXPECT_FALSE(full_set_active);
    EXPECT_EQ(copy_current_armor_name(), "Leather_Hunter");
}

TEST_F(FullSetTest, TheTableIsReadAtTheFirstFullSetOnlyAndAnUnknownIdGivesAnEmptyName) {
    request_player({leather, leather, leather, leather, vaik});
    // A mixed outfit needs no name, so it must not cause the table to be built.
    EXPECT_TRUE(armor_name_table.empty());

    wear(leather);
    // The table was built by the line above, so neither the changed name for 1 nor the new static
    // field for 42 may show up from here on.
    standin_sdk.fields = {{"Changed_Name", true, leather}, {"New_Set", true, unnamed}};
    wear(leather);
    EXPECT_EQ(copy_current_armor_name(), "Leather_Hunter");

    wear(unnamed);
    EXPECT_EQ(copy_current_armor_name(), "");
    // The lookup of an unknown id leaves an entry with an empty name in the table; at() would
    // throw if there were none.
    EXPECT_EQ(armor_name_table.at(unnamed), "");
}

TEST_F(FullSetTest, AFullSetSeenBeforeSdkAccessNamesNothingAndAFullSetASecondLaterReadsTheNames) {
    // SetUp has already installed the SDK, so it is taken away again before the first full set.
    remove_sdk_access();

    wear(leather);

    EXPECT_EQ(game_calls.size(), 1u);
    EXPECT_TRUE(full_set_active);
    EXPECT_EQ(copy_current_armor_name(), "");
    // The failed build still leaves an entry for leather, so a table that is not empty does not
    // prove that the names were read.
    EXPECT_EQ(armor_name_table, (ArmorNameTable{{leather, ""}}));

    // The host's initialise call comes after that first full set; the names
    // are read at the first full set a second after the failed build.
    install_standin_sdk();
    // Comes within the retry interval of the failed build, so the SDK is there but the empty name
    // remains; a long pause before this line would break the next check.
    wear(leather);
    EXPECT_EQ(copy_current_armor_name(), "");
    // The extra 50 milliseconds put the next full set clearly past the interval, so the build is
    // tried again.
    std::this_thread::sleep_for(name_table_retry_interval + std::chrono::milliseconds(50));
    wear(leather);
    EXPECT_EQ(copy_current_armor_name(), "Leather_Hunter");
    // Once a build has succeeded the retries end: the changed field must not reach the name.
    standin_sdk.fields = {{"Changed_Name", true, leather}};
    wear(leather);
    EXPECT_EQ(copy_current_armor_name(), "Leather_Hunter");
}

// ---- rewrite_shadow_path

const std::string bone_mesh = "natives/stm/player/mod/f/pl_bone/f_bone_shadow.mesh.2109148288";

// A case whose expected path equals its path stands for "left alone"; the test then creates no
// file and expects the game's own pointer back.
struct Rewrite {
    const char* what;
    std::string path;
    std::int32_t worn;      // the full set worn
    std::string expected;   // the path afterwards
};

class RewriteCases : public FullSetTest, public testing::WithParamInterface<Rewrite> {};

TEST_P(RewriteCases, ABoneShadowMeshIsRedirectedToTheArmoursOwnFileOnlyWhenItExists) {
    const Rewrite& c = GetParam();
    if (c.expected != c.path) create_file(c.expected);
    wear(c.worn);
    Request request(c.path);

    request.rewrite();

    EXPECT_EQ(request.narrow_path, c.expected);
    EXPECT_EQ(narrow(request.game_path), c.expected);
    // Holds both ways: the pointer stays the game's exactly when the path is unchanged, and a
    // rewritten path must come in another buffer.
    EXPECT_EQ(request.game_path == request.storage.data(), c.expected == c.path);
    EXPECT_TRUE(request.buffer_holds(c.path));
    EXPECT_TRUE(request.guard_intact(c.path));
    // The file has to go, because AMissingArmourFileLeavesBothPathsExactlyAsTheyWere asks for the
    // same bone_mesh with the same set worn and relies on finding none.
    if (c.expected != c.path) remove_file(c.expected);
}

// Googletest accepts only letters, digits and underscores in a case name, so "a shorter name"
// becomes "a_shorter_name". Two descriptions that differ only in punctuation would collide.
std::string case_name(const testing::TestParamInfo<Rewrite>& case_info) {
    std::string name;
    for (const char ch : std::string(case_info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// The search for "bone" and the search for the mesh text are independent and both mind case:
// "bone" may stand after the mesh text, and only its first occurrence is replaced. An id without a
// name replaces it with nothing, which leaves the two underscores side by side in "f__shadow".
INSTANTIATE_TEST_SUITE_P(
    Armour, RewriteCases,
    testing::Values(
        Rewrite{"only the first bone is replaced", bone_mesh, leather,
                "natives/stm/player/mod/f/pl_Leather_Hunter/f_bone_shadow.mesh.2109148288"},
        Rewrite{"a bone after the mesh text counts", "natives/x_shadow.mesh.2109148288.bone", vaik,
                "natives/x_shadow.mesh.2109148288.Vaik"},
        Rewrite{"a shorter name", "f_bone_shadow.mesh.2109148288", short_set,
                "f_ab_shadow.mesh.2109148288"},
        Rewrite{"an id the table lacks removes bone", "f_bone_shadow.mesh.2109148288", unnamed,
                "f__shadow.mesh.2109148288"},
        Rewrite{"a path without the mesh text is kept", "natives/f_bone_shadow.mesh.2109148289", leather,
                "natives/f_bone_shadow.mesh.2109148289"},
        Rewrite{"a path without bone is kept", "natives/f_body_shadow.mesh.2109148288", leather,
                "natives/f_body_shadow.mesh.2109148288"},
        Rewrite{"Bone in capitals is not bone", "natives/f_Bone_BONE_shadow.mesh.2109148288", leather,
                "natives/f_Bone_BONE_shadow.mesh.2109148288"},
        Rewrite{"the mesh text in capitals is not the mesh text", "natives/f_bone_SHADOW.MESH.2109148288", leather,
                "natives/f_bone_SHADOW.MESH.2109148288"}),
    case_name);

TEST_F(FullSetTest, AMissingArmourFileLeavesBothPathsExactlyAsTheyWere) {
    // No file is created here, so the set is worn and the path matches, and only the missing file
    // stops the rewrite.
    wear(leather);
    Request request(bone_mesh);

    request.rewrite();

    EXPECT_EQ(request.narrow_path, bone_mesh);
    EXPECT_EQ(request.game_path, request.storage.data());
    EXPECT_TRUE(request.buffer_holds(bone_mesh));
    EXPECT_TRUE(request.guard_intact(bone_mesh));
}

TEST_F(FullSetTest, NoPathIsRewrittenWhileNoFullSetIsWornThoughTheOldSetsFileExists) {
    const std::string armour_file = "f_Leather_Hunter_shadow.mesh.2109148288";
    create_file(armour_file);
    wear(leather);
    // Clears the flag while the name Leather_Hunter and its file both remain, so the flag alone
    // must hold the rewrite back.
    request_player({leather, leather, leather, leather, vaik});
    Request request("f_bone_shadow.mesh.2109148288");

    request.rewrite();

    EXPECT_EQ(request.narrow_path, "f_bone_shadow.mesh.2109148288");
    EXPECT_TRUE(request.buffer_holds("f_bone_shadow.mesh.2109148288"));

    // The same request is rewritten once the set is worn again, which shows that the path and the
    // file were fit for it before.
    wear(leather);
    request.rewrite();
    EXPECT_EQ(request.narrow_path, armour_file);
    remove_file(armour_file);
}

TEST_F(FullSetTest, NoPathIsRewrittenWithoutTheMhrExtras) {
    const std::string armour_file = "f_Leather_Hunter_shadow.mesh.2109148288";
    create_file(armour_file);
    wear(leather);

    // Each round takes away one condition: first the flag is false with the address set, then the
    // flag is true with the address 0. Either one alone must stop the rewrite.
    for (const bool extras : {false, true}) {
        mhr_extras_found = extras;
        game_functions.reqPlayer = extras ? 0 : 0x140001000;
        Request request("f_bone_shadow.mesh.2109148288");
        request.rewrite();
        EXPECT_EQ(request.narrow_path, "f_bone_shadow.mesh.2109148288");
        EXPECT_TRUE(request.buffer_holds("f_bone_shadow.mesh.2109148288"));
    }
    remove_file(armour_file);
}

// ---- the game's buffer

// A path buffer that ends where its page ends, the next page inaccessible:
// a write past the path's NUL faults at once.
class PageEndBuffer {
public:
    // read_only: the path's page is read-only as well, so that any write faults.
    PageEndBuffer(const std::string& path, bool read_only) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        // Two pages in one reservation, so the second directly follows the first; the path and its
        // NUL have to fit into the first.
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
        const std::wstring wide = widen(path);
        // Puts the NUL into the last unit of the first page. With pages of 4096 bytes, 29
        // characters and the NUL take 60 bytes, so the buffer starts at byte 4036.
        buffer_ = reinterpret_cast<wchar_t*>(base_ + page_) - (wide.size() + 1);
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, buffer_);
        // Only after the copy above, which needs the page writable.
        if (read_only) VirtualProtect(base_, page_, PAGE_READONLY, &old);
    }
    // MEM_RELEASE demands a size of 0 and gives back the whole reservation, both pages together.
    ~PageEndBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
    // A copy would release the same pages a second time.
    PageEndBuffer(const PageEndBuffer&) = delete;
    PageEndBuffer& operator=(const PageEndBuffer&) = delete;

    wchar_t* buffer() const { return buffer_; }

private:
    std::size_t page_ = 0;
    unsigned char* base_ = nullptr;
    wchar_t* buffer_ = nullptr;
};

struct BufferCase {
    std::int32_t worn;
    std::string expected;
};

TEST_F(FullSetTest, TheGamesBufferStaysByteForByteAsItWasEvenReadOnlyAndTheRewrittenPathComesInACopyOfOurOwn) {
    const std::string path = "f_bone_shadow.mesh.2109148288";
    // The names have 2, 4, 14 and 17 characters in place of the 4 of "bone", so the path of 29
    // characters becomes 27, 29, 39 or 42 long. Even those that would fit must not be written into
    // the game's buffer.
    const std::vector<BufferCase> cases = {
        {short_set, "f_ab_shadow.mesh.2109148288"},
        {vaik, "f_Vaik_shadow.mesh.2109148288"},
        {leather, "f_Leather_Hunter_shadow.mesh.2109148288"},
        {kamura, "f_Kamura_Legacy_Set_shadow.mesh.2109148288"},
    };
    enum class Buffer { guarded, page_end, read_only };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.expected);
        create_file(c.expected);
        wear(c.worn);

        for (const Buffer kind : {Buffer::guarded, Buffer::page_end, Buffer::read_only}) {
            SCOPED_TRACE(static_cast<int>(kind));
            Request request(path);
            PageEndBuffer page(path, kind == Buffer::read_only);
            GamePath game_path = kind == Buffer::guarded ? request.game_path : page.buffer();
            // Keeps the game's pointer, since the call replaces game_path and the old buffer is
            // read again below.
            GamePath const game_buffer = game_path;
            std::string_view narrow_path = path;

            rewrite_shadow_path(narrow_path, game_path);

            EXPECT_EQ(narrow_path, c.expected);
            EXPECT_EQ(narrow(game_path), c.expected);
            EXPECT_NE(game_path, game_buffer);
            // Reads the old buffer after the rewrite; the read-only page allows this, while a
            // write during the call would have faulted.
            EXPECT_EQ(narrow(game_buffer), path);
            EXPECT_TRUE(request.buffer_holds(path));
            EXPECT_TRUE(request.guard_intact(path));
        }
        remove_file(c.expected);
    }
}

TEST_F(FullSetTest, OneCopyServesEveryRequestOfTheSamePathAndEachPathHasItsOwn) {
    const std::vector<std::string> paths = {"a_bone_shadow.mesh.2109148288", "b_bone_shadow.mesh.2109148288"};
    create_file("a_Leather_Hunter_shadow.mesh.2109148288");
    create_file("b_Leather_Hunter_shadow.mesh.2109148288");
    wear(leather);

    std::vector<GamePath> copies;
    // The first path comes back after another one was served, so a plugin that remembered only its
    // latest copy would fail.
    for (const std::string& path : {paths[0], paths[1], paths[0]}) {
        Request request(path);
        request.rewrite();
        // The request and its storage end with this round, yet the copies are read after the loop,
        // so they must not depend on either.
        copies.push_back(request.game_path);
    }

    EXPECT_EQ(copies[0], copies[2]);
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(narrow(copies[0]), "a_Leather_Hunter_shadow.mesh.2109148288");
    EXPECT_EQ(narrow(copies[1]), "b_Leather_Hunter_shadow.mesh.2109148288");
    remove_file("a_Leather_Hunter_shadow.mesh.2109148288");
    remove_file("b_Leather_Hunter_shadow.mesh.2109148288");
}

// ---- through the game's file request

// The game's PathToHash and loadFile, as the detour reaches them.
std::string hashed_text;
// Taken at the time of the call, before any scribbling, so it tells what the game was given and
// not what it left.
std::string loaded_text;
GamePath loaded_pointer;

// Used by the fake and by the tests alike, so a test can work out the key under which a path is
// registered. Each step mixes in one character and multiplies, and overflow simply wraps; an empty
// text gives the starting value.
PathHash text_hash(const std::string& text) {
    PathHash hash = 1469598103934665603ULL;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash;
}

PathHash fake_PathToHash(GamePath path, void*, void*, void*) {
    // Keeps the text that was hashed, so that a test can tell whether the old path or the
    // rewritten one went into the hash.
    hashed_text = narrow(path);
    return text_hash(hashed_text);
}

char loaded_result;
bool scribble_after_load = false;
void* fake_loadFile(void*, GamePath path, std::int32_t) {
    loaded_pointer = path;
    loaded_text = narrow(path);
    // A game that reuses the buffer it was handed, once it has loaded.
    if (scribble_after_load) {
        // Stops at the NUL and leaves it in place, so the spoiled text keeps its length and can
        // still be read as a string.
        for (wchar_t* unit = path; *unit != 0; ++unit) *unit = L'X';
    }
    return &loaded_result;
}

TEST_F(FullSetTest, AnArmoursOwnShadowMeshIsHashedRegisteredAndLoadedInPlaceOfTheBoneOne) {
    // The fixture does not set this address or the loadFile trampoline, so each test that goes
    // through detour_loadFile sets both first.
    game_functions.PathToHash = reinterpret_cast<std::uintptr_t>(&fake_PathToHash);
    trampoline_loadFile = reinterpret_cast<void*>(&fake_loadFile);
    const std::string path = "natives/pl/f_bone_shadow.mesh.2109148288";
    const std::vector<BufferCase> cases = {
        {short_set, "natives/pl/f_ab_shadow.mesh.2109148288"},
        {leather, "natives/pl/f_Leather_Hunter_shadow.mesh.2109148288"},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.expected);
        create_file(c.expected);
        wear(c.worn);
        Request request(path);

        EXPECT_EQ(detour_loadFile(nullptr, request.game_path, 7), &loaded_result);

        EXPECT_EQ(loaded_text, c.expected);
        EXPECT_EQ(hashed_text, c.expected);
        EXPECT_NE(loaded_pointer, request.storage.data());
        EXPECT_TRUE(request.buffer_holds(path));
        // The armour's path is registered under its own hash, while the bone path, never loaded
        // from disk, must have no entry.
        EXPECT_EQ(path_registry.look_up(text_hash(c.expected)), c.expected);
        EXPECT_EQ(path_registry.look_up(text_hash(path)), std::nullopt);
        EXPECT_TRUE(request.guard_intact(path));

        // With the file gone, the next request for the same path must fall back to the game's
        // buffer, so existence is checked per request and not remembered.
        remove_file(c.expected);
        Request again(path);
        detour_loadFile(nullptr, again.game_path, 7);
        EXPECT_EQ(loaded_pointer, again.storage.data());
        EXPECT_EQ(loaded_text, path);
        EXPECT_TRUE(again.buffer_holds(path));
    }
}

TEST_F(FullSetTest, AGameThatWritesIntoThePathItWasHandedDoesNotDisturbLaterRequests) {
    game_functions.PathToHash = reinterpret_cast<std::uintptr_t>(&fake_PathToHash);
    trampoline_loadFile = reinterpret_cast<void*>(&fake_loadFile);
    const std::string path = "natives/pl/w_bone_shadow.mesh.2109148288";
    const std::string armour_file = "natives/pl/w_Vaik_shadow.mesh.2109148288";
    create_file(armour_file);
    wear(vaik);

    // The fake now overwrites each path after it has noted it, so a copy handed out again
    // unchecked would arrive as a row of X.
    scribble_after_load = true;
    std::vector<GamePath> handed;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Request request(path);
        detour_loadFile(nullptr, request.game_path, 7);
        EXPECT_EQ(loaded_text, armour_file);
        EXPECT_EQ(hashed_text, armour_file);
        EXPECT_TRUE(request.buffer_holds(path));
        handed.push_back(loaded_pointer);
    }
    // Shared by all tests that use fake_loadFile, so it must not stay on.
    scribble_after_load = false;

    // The registry's text survives the scribbling, so it cannot be a view of the buffer the game
    // was given.
    EXPECT_EQ(path_registry.look_up(text_hash(armour_file)), armour_file);
    // Each copy the game wrote into stays the game's; the next request gets a fresh one.
    EXPECT_NE(handed[0], handed[1]);
    EXPECT_NE(handed[1], handed[2]);
    // Still readable after two later requests, so a copy the game wrote into is neither freed nor
    // restored while the game may hold it.
    EXPECT_EQ(narrow(handed[0]), std::string(armour_file.size(), 'X'));
    remove_file(armour_file);
}

// ---- threads

TEST_F(FullSetTest, SetsChangingOnOneThreadWhileOthersLoadShadowMeshesGiveOnlyWholeNames) {
    // The name is followed by "/..", which the file system resolves by name
    // alone: every candidate exists, so a torn name would show in the path.
    const std::string folder = "c_shadow.mesh.2109148288";
    const std::string path = folder + "/bone/../mesh";
    create_file(folder + "/mesh");
    // The untouched path is allowed as well, because one of the outfits is no full set.
    // std::less<> lets count() take the string_view directly.
    std::set<std::string, std::less<>> allowed = {path};
    for (const char* name : {"ab", "Leather_Hunter", "Kamura_Legacy_Set"}) {
        allowed.insert(folder + "/" + name + "/../mesh");
    }
    // One rewrite before the threads start shows that the file system accepts the "/ab/.." form;
    // without it the loaders could pass with no path ever rewritten.
    wear(short_set);
    Request first(path);
    first.rewrite();
    ASSERT_EQ(first.narrow_path, folder + "/ab/../mesh");
    record_game_calls = false;

    std::atomic<bool> changing{true};
    std::atomic<bool> torn{false};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 3; ++t) {
        loaders.emplace_back([&] {
            // Every loader runs at least a few hundred requests, more while sets change.
            for (int i = 0; changing || i < 300; ++i) {
                Request request(path);
                request.rewrite();
                // The two paths must also agree with each other: a name from one set in the narrow
                // path and from another in the wide one counts as torn.
                if (allowed.count(request.narrow_path) == 0 || narrow(request.game_path) != request.narrow_path ||
                    !request.guard_intact(path)) {
                    // A shared flag checked once after the join, so a broken run gives one failure
                    // and not thousands.
                    torn = true;
                }
            }
        });
    }
    // The third outfit has four kamura pieces and one leather, so it clears the flag between two
    // full sets; the 4000 requests send each outfit 1000 times.
    const std::array<std::array<std::int32_t, 5>, 4> outfits = {{
        {short_set, short_set, short_set, short_set, short_set},
        {leather, leather, leather, leather, leather},
        {kamura, kamura, kamura, kamura, leather},
        {kamura, kamura, kamura, kamura, kamura},
    }};
    for (int i = 0; i < 4000; ++i) request_player(outfits[static_cast<std::size_t>(i) % outfits.size()]);
    // Has to come before the joins, since the loaders do not stop while it is true; the joins in
    // turn keep the locals they capture alive.
    changing = false;
    for (std::thread& loader : loaders) loader.join();
    record_game_calls = true;

    EXPECT_FALSE(torn);
    std::filesystem::remove_all(folder);
}

}  // namespace
