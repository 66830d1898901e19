// The path registry's three operations, on an instance of the test's own.
#include <gtest/gtest.h>

#include "redirect/path_registry.h"

namespace {

TEST(PathRegistry, recording_a_hash_twice_keeps_one_entry_with_the_second_path) {
    PathRegistry registry;
    registry.record(7, "first.tex");
    registry.record(7, "second.tex");
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.look_up(7), std::optional<std::string>("second.tex"));
}

TEST(PathRegistry, looking_up_or_removing_a_hash_never_recorded_finds_and_changes_nothing) {
    PathRegistry registry;
    registry.record(1, "one.tex");
    EXPECT_EQ(registry.look_up(2), std::nullopt);
    // Entry 1 is still there, so the size of 1 afterwards shows that removing an unknown hash took
    // nothing else with it.
    registry.remove(2);
    EXPECT_EQ(registry.size(), 1u);
    registry.remove(1);
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(registry.look_up(1), std::nullopt);
}

TEST(PathRegistry, hashes_are_told_apart_as_full_64_bit_values) {
    PathRegistry registry;
    // This key and the next share their low 32 bits, 0x00000001. If keys were cut to 32 bits,
    // "low.tex" would replace "high.tex".
    registry.record(0x1'0000'0001ULL, "high.tex");
    registry.record(0x0'0000'0001ULL, "low.tex");
    registry.record(~0ULL, "top.tex");
    EXPECT_EQ(registry.look_up(0x1'0000'0001ULL), std::optional<std::string>("high.tex"));
    EXPECT_EQ(registry.look_up(1), std::optional<std::string>("low.tex"));
    EXPECT_EQ(registry.look_up(~0ULL), std::optional<std::string>("top.tex"));
}

TEST(PathRegistry, a_stamped_remove_spares_an_entry_recorded_again_since_the_look_up) {
    PathRegistry registry;
    registry.record(5, "file.tex");
    std::uint64_t stale = 0;
    ASSERT_TRUE(registry.look_up(5, &stale));
    // Hash and path are the same as before, so only the stamp can tell this recording from the one
    // looked up.
    registry.record(5, "file.tex");
    registry.remove(5, stale);
    EXPECT_EQ(registry.look_up(5), std::optional<std::string>("file.tex"));

    // The counterpart: with the stamp of the latest recording the same call does remove the entry,
    // so the stale stamp alone spared it above.
    std::uint64_t current = 0;
    ASSERT_TRUE(registry.look_up(5, &current));
    registry.remove(5, current);
    EXPECT_EQ(registry.look_up(5), std::nullopt);
}

}  // namespace
