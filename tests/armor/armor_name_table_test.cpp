#include "armor/armor_name_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "sdk_install.h"
#include "standin_sdk.h"

namespace {

// Chosen to cover a negative value, a field that is not static, and two names sharing the value 5,
// of which the later one must win.
const std::vector<StandinField> armour_fields = {
    {"Leather_Hunter", true, 1},
    {"Kamura_Legacy", true, -7},
    {"Instance_Count", false, 2},
    {"Rathalos_Old", true, 5},
    {"Rathalos_Soul", true, 5},
    {"Vaik", true, 3},
};

// Waits until a build after a failed one may read again.
void let_the_retry_interval_pass() {
    // The extra 50 ms keeps the wait clear of the interval's edge.
    std::this_thread::sleep_for(name_table_retry_interval + std::chrono::milliseconds(50));
}

// Four entries from six fields: Instance_Count is not static, and Rathalos_Soul replaces
// Rathalos_Old under 5.
const ArmorNameTable armour_table = {
    {-7, "Kamura_Legacy"}, {1, "Leather_Hunter"}, {3, "Vaik"}, {5, "Rathalos_Soul"}};

class ArmorNameTableTest : public testing::Test {
protected:
    void SetUp() override {
        start_with_standin_fields(armour_fields);
    }
};

TEST_F(ArmorNameTableTest, EveryStaticFieldIsStoredUnderItsValueAndARepeatedValueKeepsTheLaterName) {
    build_armor_name_table();

    EXPECT_EQ(armor_name_table, armour_table);
    // Eight bytes of room per field, static or not: 6 * 8 = 48.
    EXPECT_EQ(standin_sdk.fetch_size_in_bytes, armour_fields.size() * 8);
    EXPECT_FALSE(standin_sdk.fetch_asked_for_count);
    EXPECT_FALSE(standin_sdk.data_asked_with_object_or_value_type);
}

TEST_F(ArmorNameTableTest, ATableThatHoldsEntriesIsNotReadAgainWhenTheDatabaseChanges) {
    build_armor_name_table();
    // Both a changed name for 1 and a new value 40, so a second read would show whether it
    // replaced entries or only added them.
    standin_sdk.fields = {{"Other_Set", true, 1}, {"Newer_Set", true, 40}};

    build_armor_name_table();

    EXPECT_EQ(armor_name_table, armour_table);
}

TEST_F(ArmorNameTableTest, FieldsTheSdkCannotNameOrGiveAValueForAreSkipped) {
    // The two bad fields are static and have values of their own, so either one slipping through
    // would add an entry under 8 or 9.
    StandinField nameless{"Nameless", true, 8};
    nameless.null_name = true;
    StandinField valueless{"Valueless", true, 9};
    valueless.null_data = true;
    standin_sdk.fields = {nameless, valueless, {"Vaik", true, 3}};

    build_armor_name_table();

    EXPECT_EQ(armor_name_table, (ArmorNameTable{{3, "Vaik"}}));
}

TEST_F(ArmorNameTableTest, AnIdTheTableLacksIsAddedWithAnEmptyName) {
    build_armor_name_table();

    EXPECT_EQ(armor_name_lookup(99), "");
    // The lookup itself inserts the missing id, so looking a name up can change the table.
    EXPECT_EQ(armor_name_table.count(99), 1u);
    EXPECT_EQ(armor_name_lookup(-7), "Kamura_Legacy");
}

struct EmptyBuild {
    const char* what;
    void (*spoil)(StandinSdk&);
};

class BuildsThatStoreNothing : public ArmorNameTableTest,
                               public testing::WithParamInterface<EmptyBuild> {};

// Three stages: a spoiled build that stores nothing, repaired builds inside the retry interval
// that must not read, and one after it that must. The count in database_asked tells a build that
// was held back from one that read and found nothing.
TEST_P(BuildsThatStoreNothing, LeaveTheTableEmptyAndABuildASecondLaterReadsAgainButNoneBefore) {
    GetParam().spoil(standin_sdk);

    build_armor_name_table();

    EXPECT_TRUE(armor_name_table.empty());
    EXPECT_FALSE(standin_sdk.null_type_handed_on);
    EXPECT_EQ(standin_sdk.database_asked, 1);

    // Undoes every spoil in the list below, whichever one this run used, so that from here only
    // the retry interval can keep the table empty.
    standin_sdk.type_name = "snow.data.DataDef.PlArmorModelId";
    standin_sdk.fields = armour_fields;
    standin_sdk.fetch_result = 0;
    // Relies on these calls finishing within the interval that the first build started.
    for (int i = 0; i < 3; ++i) build_armor_name_table();
    EXPECT_TRUE(armor_name_table.empty());
    EXPECT_EQ(standin_sdk.database_asked, 1);

    let_the_retry_interval_pass();
    build_armor_name_table();

    EXPECT_EQ(armor_name_table, armour_table);
    EXPECT_EQ(standin_sdk.database_asked, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Armour, BuildsThatStoreNothing,
    testing::Values(
        EmptyBuild{"a failed field fetch", [](StandinSdk& s) { s.fetch_result = 1; }},
        EmptyBuild{"a negative fetch result", [](StandinSdk& s) { s.fetch_result = -1; }},
        EmptyBuild{"a type without fields", [](StandinSdk& s) { s.fields.clear(); }},
        EmptyBuild{"a type without static fields", [](StandinSdk& s) { s.fields = {{"Instance_Count", false, 2}}; }},
        EmptyBuild{"a type the database lacks", [](StandinSdk& s) { s.type_name = "snow.data.Other"; }}),
    [](const testing::TestParamInfo<EmptyBuild>& case_info) {
        // Test names may hold only letters, digits and underscores, so "a failed field fetch"
        // becomes a_failed_field_fetch. The cast is needed because isalnum is undefined for
        // negative char values.
        std::string name;
        for (const char c : std::string(case_info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A host record with one of the tables the build calls missing, or one of
// the entries it calls: place in the record, and position in that table.
struct MissingEntry {
    const char* what;
    std::size_t place;
    std::size_t position;  // whole_table: the table pointer itself is null
};
// The largest size_t, which can never be a real position in the tables of 25 entries.
constexpr std::size_t whole_table = ~std::size_t{0};

class RecordsWithNulls : public ArmorNameTableTest, public testing::WithParamInterface<MissingEntry> {};

// Builds a record with just the entries the build needs, takes one piece away, and expects the
// build to refuse the record as a whole. Because the other entries are null, a call to anything
// outside the used list would crash the test.
TEST_P(RecordsWithNulls, AreNoSdkAccessAndNothingIsCalledUnlessOnlyTheUnusedTableIsNull) {
    // Tables of the stand-in's entries at the positions the build calls, and
    // null everywhere else.
    constexpr std::size_t used[][2] = {{0, 0}, {1, 9}, {2, 10}, {2, 24}, {4, 0}, {4, 6}, {4, 9}};
    using Entry = void (*)();
    // 25 entries because the highest position used is 24.
    Entry tables[standin_sdk_table_count][25] = {};
    const void* record[standin_sdk_table_count] = {};
    for (const auto& [place, position] : used) {
        tables[place][position] = static_cast<const Entry*>(standin_sdk_table(place))[position];
    }
    // Place 3 gets a table too, though all its entries are null; only its whole_table case makes
    // the pointer itself null.
    for (std::size_t place = 0; place < standin_sdk_table_count; ++place) record[place] = tables[place];
    const MissingEntry& missing = GetParam();
    if (missing.position == whole_table) {
        record[missing.place] = nullptr;
    } else {
        tables[missing.place][missing.position] = nullptr;
    }
    install_sdk_record(record);

    build_armor_name_table();

    // Nothing in the used list belongs to table 3, so its absence must not stop the build.
    if (missing.place == 3) {
        EXPECT_EQ(armor_name_table, armour_table);
    } else {
        EXPECT_TRUE(armor_name_table.empty());
        // Zero even when only a field entry is missing: the record has to be checked before the
        // first call, not as each entry is reached.
        EXPECT_EQ(standin_sdk.database_asked, 0);
    }
    // The record and its tables are locals, so access must be removed before they go out of scope.
    remove_sdk_access();
}

INSTANTIATE_TEST_SUITE_P(
    Armour, RecordsWithNulls,
    testing::Values(MissingEntry{"only_the_table_never_called", 3, whole_table},
                    MissingEntry{"general_functions", 0, whole_table},
                    MissingEntry{"type_database_functions", 1, whole_table},
                    MissingEntry{"type_definition_functions", 2, whole_table},
                    MissingEntry{"field_functions", 4, whole_table},
                    MissingEntry{"type_database_entry", 0, 0}, MissingEntry{"find_type_by_name_entry", 1, 9},
                    MissingEntry{"field_count_entry", 2, 10}, MissingEntry{"fields_entry", 2, 24},
                    MissingEntry{"field_name_entry", 4, 0}, MissingEntry{"field_is_static_entry", 4, 6},
                    MissingEntry{"field_data_entry", 4, 9}),
    [](const testing::TestParamInfo<MissingEntry>& case_info) { return std::string(case_info.param.what); });

// An empty type must not cut the build short before the fetch; the room offered is then 0 * 8 = 0
// bytes.
TEST_F(ArmorNameTableTest, ATypeWithoutFieldsIsStillAskedForItsFieldsWithNoRoom) {
    standin_sdk.fields.clear();

    build_armor_name_table();

    EXPECT_TRUE(standin_sdk.fetch_seen);
    EXPECT_EQ(standin_sdk.fetch_size_in_bytes, 0u);
}

TEST_F(ArmorNameTableTest, WithoutSdkAccessABuildStoresNothingAndTheFirstBuildASecondAfterReads) {
    remove_sdk_access();

    EXPECT_NO_THROW(build_armor_name_table());
    EXPECT_TRUE(armor_name_table.empty());

    // Access is back, but the build without it already started the retry interval, so the next
    // build must leave the database alone.
    install_standin_sdk();
    build_armor_name_table();
    EXPECT_TRUE(armor_name_table.empty());
    EXPECT_EQ(standin_sdk.database_asked, 0);

    let_the_retry_interval_pass();
    build_armor_name_table();

    EXPECT_EQ(armor_name_table, armour_table);
}

}  // namespace
