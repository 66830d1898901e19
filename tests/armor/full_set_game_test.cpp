// Full armour sets in the stand-in game, under Wine: the built plugin loaded
// by the game as the host loads it, its hooks on the game's own functions,
// the armour names read from the host's SDK, shadow meshes on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_run.h"

namespace {

const std::string bone = "natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288";

std::string shadow_of(const std::string& name) {
    return "natives/STM/player/mod/f/pl_" + name + "_shadow.mesh.2109148288";
}

std::string loaded(const std::string& asked, const std::string& path, const char* source, bool own_buffer) {
    return "load-shadow " + asked + " -> " + path + " from " + source + ", in " +
           (own_buffer ? "the game's buffer" : "a buffer of the plugin");
}

TEST(FullSetsInTheGame, EachFullSetLoadsItsOwnShadowMeshFromDiskAndTakingItOffGoesBack) {
    const auto folder = make_game_folder("full_sets", "mhr");
    // After the scenario, a game that writes over each path it was handed
    // once loaded: the copy it was given, and the next request must not care.
    const GameRun run = run_game(folder, "mhr",
                                 {"expect-hooks loadFile CheckFileInPak reqPlayer", "reqPlayer", "scribble on",
                                  "player 3 3 3 3 3", "load-shadow " + bone, "load-shadow " + bone, "scribble off",
                                  // Requests without armour reach the game and leave the set worn.
                                  "player (null)", "player (no armour)", "load-shadow " + bone});

    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0u) << "the game saw a mismatch";
    EXPECT_EQ(run.lines_starting("hooks live:").size(), 1u);
    EXPECT_TRUE(run.lines_starting("MISMATCH").empty());

    const std::vector<std::string> expected = {
        loaded(bone, bone, "PAK", true),
        // The game gets the plugin's copy; the mesh is packed too, so only
        // the registered hash makes it loose.
        loaded(bone, shadow_of("Leather_Hunter"), "loose", false),
        loaded("natives/STM/player/mod/f/pl_body_shadow.mesh.2109148288",
               "natives/STM/player/mod/f/pl_body_shadow.mesh.2109148288", "missing", true),
        loaded("natives/STM/player/mod/f/pl_bone_body.mesh.2109148288",
               "natives/STM/player/mod/f/pl_bone_body.mesh.2109148288", "missing", true),
        loaded(bone, bone, "PAK", true),
        // As long as "bone" and shorter: a copy all the same; the game's
        // buffer, read-only here, is never written.
        loaded(bone, shadow_of("Vaik"), "loose", false),
        loaded(bone, shadow_of("ab"), "loose", false),
        loaded(bone, shadow_of("Kamura_Legacy_Set"), "loose", false),
        loaded(bone, bone, "PAK", true),
        loaded(bone, bone, "PAK", true),
        // The game writes over what it was handed.
        loaded(bone, shadow_of("Vaik"), "loose", false),
        loaded(bone, shadow_of("Vaik"), "loose", false),
        loaded(bone, shadow_of("Vaik"), "loose", false),
    };
    EXPECT_EQ(run.lines_starting("load-shadow "), expected);
    EXPECT_EQ(run.lines_starting("player ("),
              (std::vector<std::string>{"player (null) -> player result", "player (no armour) -> player result"}));
}

}  // namespace
