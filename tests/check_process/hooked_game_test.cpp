// brambleclock-check --process on stand-in games whose functions are hooked:
// by the plugin, which the check names as its own and undoes exactly from
// the record the plugin keeps, and by another library, undone where its
// trampoline shows the bytes and named where not. The image saved from a
// game running with the plugin serves as a reference as the game's file does.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "image/image_layout.h"
#include "image/pe_headers.h"
#include "programs.h"
#include "support/command_line.h"

namespace fs = std::filesystem;

namespace {

// The JSON line of a row found once ("loadFile" and the first searched
// CheckFileInPak), or "".
std::string row_line(const std::string& json, const std::string& name) {
    for (const std::string& line : lines_of(json)) {
        if (line.find("{\"name\": \"" + name + "\"") != std::string::npos && line.find("\"searched\": true") != std::string::npos) {
            return line;
        }
    }
    return {};
}

// The hooked places of the answer: each as "name restored|kept by[ under]".
std::vector<std::string> hooks_of(const std::string& json) {
    static const std::regex hook(
        R"re(\{"name": "([^"]+)", "address": \d+, "hooked_by": "([^"]+)", "hooked_under": (null|"[^"]+"), "restored": (true|false))re");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), hook); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        std::string under = m[3];
        if (under != "null") under = " over " + under.substr(1, under.size() - 2);
        else under.clear();
        out.push_back(m[1].str() + (m[4] == "true" ? " restored" : " kept") + " by " + m[2].str() + under);
    }
    return out;
}

// The address the game gives for one of its entries ("function loadFile <n> <form>").
std::uint64_t entry_address(const WaitingGame& game, const std::string& name) {
    for (const std::string& line : game.lines) {
        const std::string prefix = "function " + name + " ";
        if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()));
    }
    return 0;
}

// The game's executable laid out as the loader maps it.
struct LaidOut {
    std::uint64_t base = 0;
    std::string bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> code;  // executable sections: offset, size
};

LaidOut laid_out(const fs::path& exe) {
    LaidOut out;
    const std::string file = file_bytes(exe);
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    PeHeaders headers;
    if (!read_pe_headers(span, headers).empty()) return out;
    const LaidOutImage image = lay_out_file(span, headers);
    const std::vector<std::uint8_t> bytes = image_bytes(image);
    out.base = headers.image_base;
    out.bytes.assign(bytes.begin(), bytes.end());
    for (const ImageRegion& region : image.regions) {
        if (protection_is_executable(region.protection)) out.code.push_back({region.offset, region.size});
    }
    return out;
}

std::string first_bytes(const std::string& image, std::uint64_t offset, std::size_t n) {
    return offset + n <= image.size() ? image.substr(static_cast<std::size_t>(offset), n) : std::string();
}

std::string saved_base(const CheckRun& run) {
    static const std::regex command(R"(  brambleclock-check --image "[^"]+" --base (0x[0-9a-f]+))");
    for (const std::string& line : lines_of(run.out)) {
        std::smatch m;
        if (std::regex_match(line, m, command)) return m[1];
    }
    return {};
}

fs::path fresh(const std::string& name) {
    const fs::path folder = fs::absolute(name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(HookedGame, ThePluginsHooksAreNamedAsItsOwnAndTheSavedImageIsTheGameAsShippedAlsoAsAReference) {
    WaitingGame game("pc_with_plugin", "mhr", "pc_with_plugin.exe", {}, WithPlugin::yes);
    ASSERT_TRUE(game.ready) << game.problem;
    const fs::path folder = fresh("pc_with_plugin_images");
    const CheckRun json = run_check({"--json", "--process", "pc_with_plugin", "--save-image", "image.bin"}, folder);
    ASSERT_EQ(json.exit_code, 0u) << json.out << json.err;
    for (const char* name : {"CheckFileInPak", "loadFile", "reqPlayer"}) {
        EXPECT_NE(row_line(json.out, name).find(R"("hooked": true, "hooked_by": "Brambleclock")"), std::string::npos)
            << row_line(json.out, name);
    }
    EXPECT_EQ(row_line(json.out, "PathToHash").find("hooked"), std::string::npos);
    EXPECT_EQ(hooks_of(json.out), (std::vector<std::string>{"CheckFileInPak restored by Brambleclock",
                                                            "loadFile restored by Brambleclock",
                                                            "reqPlayer restored by Brambleclock"}))
        << json.out;

    const CheckRun text = run_check({"--process", "pc_with_plugin", "--save-image", "text.bin"}, folder);
    EXPECT_NE(text.out.find("\nloadFile         1 match (hooked by Brambleclock) at offset"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("another library"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nhooks undone: 3 of 3 hooked places restored to their bytes before the hooks: "
                            "CheckFileInPak (Brambleclock's), loadFile (Brambleclock's), reqPlayer (Brambleclock's)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nsaved the image as read, with the hooks undone, to text.bin;"), std::string::npos) << text.out;

    // Its code is the code of the file, byte for byte, where the game runs
    // at the file's preferred base (as Wine loads it).
    const std::string base = saved_base(text);
    const LaidOut file = laid_out(game.exe);
    ASSERT_FALSE(file.code.empty());
    ASSERT_EQ(std::stoull(base, nullptr, 16), file.base);
    const std::string image = file_bytes(folder / "text.bin");
    for (const auto& [offset, size] : file.code) {
        EXPECT_EQ(first_bytes(image, offset, static_cast<std::size_t>(size)),
                  first_bytes(file.bytes, offset, static_cast<std::size_t>(size)))
            << "code at offset " << offset;
    }
    EXPECT_EQ(file_bytes(folder / "image.bin"), image);

    // A build whose functions all changed, checked against the saved image
    // and against the file: the same answer, row for row.
    const fs::path changed = test_build_root() / "tests" / "standin" / "standin_none.exe";
    const CheckRun by_file = run_check({"--json", "--reference", game.exe.string(), changed.string()});
    const CheckRun by_image =
        run_check({"--json", "--reference-image", (folder / "text.bin").string(), "--reference-base", base, changed.string()});
    const auto rows = [](const std::string& out) { return out.substr(std::min(out.size(), out.find("\"signatures\""))); };
    ASSERT_NE(by_file.out.find("\"basis\": \"reference\""), std::string::npos) << by_file.out << by_file.err;
    EXPECT_EQ(rows(by_image.out), rows(by_file.out));
    EXPECT_EQ(by_image.exit_code, by_file.exit_code);
    game.end();
}

struct ForeignCase {
    const char* hook;      // --foreign-hook
    WithPlugin plugin;
    std::vector<std::string> hooks;  // as hooks_of gives them
};

TEST(HookedGame, AnotherLibrarysHookIsUndoneWhereItsTrampolineShowsTheBytesAndNamedWhereNot) {
    const ForeignCase cases[] = {
        {"loadFile:e9", WithPlugin::no, {"loadFile restored by another library"}},
        {"loadFile:e9-nops", WithPlugin::no, {"loadFile restored by another library"}},
        {"reqPlayer:ff25", WithPlugin::no, {"reqPlayer restored by another library"}},
        // The library's trampoline holds loadFile's call made absolute.
        {"loadFile:ff25", WithPlugin::no, {"loadFile kept by another library"}},
        {"loadFile:e9", WithPlugin::yes,
         {"CheckFileInPak restored by Brambleclock", "loadFile restored by Brambleclock over another library",
          "reqPlayer restored by Brambleclock"}},
        {"loadFile:ff25", WithPlugin::yes,
         {"CheckFileInPak restored by Brambleclock", "loadFile kept by Brambleclock over another library",
          "reqPlayer restored by Brambleclock"}},
    };
    int n = 0;
    for (const ForeignCase& c : cases) {
        const std::string with = c.plugin == WithPlugin::yes ? " with the plugin" : "";
        SCOPED_TRACE(std::string(c.hook) + with);
        const std::string name = "pc_foreign_" + std::to_string(++n);
        WaitingGame game(name, "mhr", name + ".exe", {"--foreign-hook", c.hook}, c.plugin);
        ASSERT_TRUE(game.ready) << game.problem;
        const fs::path folder = fresh(name + "_images");
        const CheckRun run = run_check({"--json", "--process", name, "--save-image", "image.bin"}, folder);
        EXPECT_EQ(hooks_of(run.out), c.hooks) << run.out << run.err;
        const CheckRun text = run_check({"--process", name}, folder);

        const LaidOut file = laid_out(game.exe);
        const std::string image = file_bytes(folder / "image.bin");
        const std::string entry = std::string(c.hook).substr(0, std::string(c.hook).find(':'));
        const std::uint64_t at = entry_address(game, entry) - file.base;
        const bool restored = c.hooks.size() == 1 ? c.hooks[0].find(" restored ") != std::string::npos
                                                  : c.hooks[1].find(" restored ") != std::string::npos;
        if (restored) {
            EXPECT_EQ(first_bytes(image, at, 32), first_bytes(file.bytes, at, 32));
        } else {
            // Left as the game runs it with that library: its jump.
            EXPECT_EQ(first_bytes(image, at, 2), "\xFF\x25");
            char address[32];
            std::snprintf(address, sizeof address, "%#llx", static_cast<unsigned long long>(file.base + at));
            EXPECT_NE(text.out.find("; not restored: " + entry + " at " + address + " ("), std::string::npos) << text.out;
        }
        // The rest of the code is the file's.
        for (const char* other : {"PathToHash", "CheckFileInPak", "reqPlayer", "loadFile"}) {
            if (other == entry) continue;
            const std::uint64_t o = entry_address(game, other) - file.base;
            EXPECT_EQ(first_bytes(image, o, 32), first_bytes(file.bytes, o, 32)) << other;
        }
        game.end();
    }
}

}  // namespace
