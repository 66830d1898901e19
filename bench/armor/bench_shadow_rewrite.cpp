// What the shadow-mesh rewrite adds to a file request, by kind of request.
// Prints nanoseconds per call; run by ./dev bench.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "armor/full_set.h"
#include "armor/shadow_rewrite.h"
#include "scan/signatures.h"

namespace {

double nanoseconds_per_call(const std::string& path, int calls, bool rewrite = true) {
    const std::wstring wide(path.begin(), path.end());
    std::vector<wchar_t> buffer(wide.c_str(), wide.c_str() + wide.size() + 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        std::string_view narrow = path;
        GamePath game_path = buffer.data();
        if (rewrite) rewrite_shadow_path(narrow, game_path);
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

}  // namespace

int main() {
    mhr_extras_found = true;
    game_functions.reqPlayer = 1;
    std::filesystem::create_directories("bench_armor");
    std::ofstream("bench_armor/f_Leather_Hunter_shadow.mesh.2109148288") << "loose";
    std::ofstream("bench_armor/f_ab_shadow.mesh.2109148288") << "loose";

    const std::string ordinary = "natives/stm/player/mod/f/pl001/f_body.mesh.2109148288";
    const std::string shadow = "bench_armor/f_bone_shadow.mesh.2109148288";
    const std::string no_armour_file = "bench_armor/g_bone_shadow.mesh.2109148288";

    std::printf("%-58s %12s\n", "request", "ns per call");
    full_set_active = false;
    std::printf("%-58s %12.1f\n", "(the loop alone)",
                nanoseconds_per_call(ordinary, 200000, false));
    std::printf("%-58s %12.1f\n", "ordinary mesh, no full set", nanoseconds_per_call(ordinary, 200000));
    std::printf("%-58s %12.1f\n", "bone shadow mesh, no full set", nanoseconds_per_call(shadow, 200000));
    full_set_active = true;
    current_armor_name = "ab";
    std::printf("%-58s %12.1f\n", "ordinary mesh, full set worn", nanoseconds_per_call(ordinary, 200000));
    std::printf("%-58s %12.1f\n", "bone shadow mesh, full set, no armour file (disk query)",
                nanoseconds_per_call(no_armour_file, 5000));
    std::printf("%-58s %12.1f\n", "bone shadow mesh, full set, shorter name (owned copy)",
                nanoseconds_per_call(shadow, 5000));
    current_armor_name = "Leather_Hunter";
    std::printf("%-58s %12.1f\n", "bone shadow mesh, full set, longer name (owned copy)",
                nanoseconds_per_call(shadow, 5000));
    std::filesystem::remove_all("bench_armor");
    return 0;
}
