// The players' page (README-players.md, shipped as Brambleclock-README.md):
// what a player must learn from it, checked against what the plugin says and
// writes itself (the version it asks the host for, its log lines), so that a
// changed version or line fails here until the page says it too.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/players_page_hooking.h"
#include "plugin/sdk_access.h"
#include "scan/detection.h"

namespace {

std::vector<std::string> page_lines() {
    const char* path = std::getenv("BRAMBLECLOCK_PLAYERS_PAGE");
    std::ifstream in(path != nullptr ? path : "README-players.md");
    EXPECT_TRUE(in.good()) << "no players' page at " << (path != nullptr ? path : "(BRAMBLECLOCK_PLAYERS_PAGE unset)");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines under the heading "## <title>", up to the next heading of that
// level; none when the page has no such heading.
std::vector<std::string> section(const std::string& title) {
    const std::vector<std::string> lines = page_lines();
    std::vector<std::string> under;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## " + title;
            continue;
        }
        if (inside) under.push_back(line);
    }
    EXPECT_FALSE(under.empty()) << "the page has no section \"" << title << "\"";
    return under;
}

// The paragraphs of some lines (split at blank lines), each with its words
// joined by single spaces, so that a text wrapped over two lines is found.
std::vector<std::string> paragraphs(const std::vector<std::string>& lines) {
    std::vector<std::string> found(1);
    for (const std::string& line : lines) {
        std::istringstream words(line);
        bool any = false;
        for (std::string word; words >> word; any = true) {
            if (!found.back().empty()) found.back() += ' ';
            found.back() += word;
        }
        if (!any && !found.back().empty()) found.emplace_back();
    }
    return found;
}

bool some_paragraph_holds(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
    for (const std::string& paragraph : paragraphs(lines)) {
        bool all = true;
        for (const std::string& text : texts) all = all && paragraph.find(text) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// The log's lines, each without its CR LF.
std::vector<std::string> lines_of(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// True when the lines hold block as lines of their own, one after the other.
bool holds_block(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
    for (std::size_t at = 0; at + block.size() <= lines.size(); ++at) {
        bool all = true;
        for (std::size_t i = 0; i < block.size(); ++i) all = all && lines[at + i] == block[i];
        if (all) return true;
    }
    return false;
}

TEST(PlayersPage, NamesEachGameAsPlayersKnowItBesideTheNameTheLogGivesIt) {
    const std::vector<std::string> lines = page_lines();
    for (const auto& [game, in_the_log] : {std::pair<std::string, std::string>{"Monster Hunter Rise", "MHR"},
                                           std::pair<std::string, std::string>{"Devil May Cry 5", "DMC5"}}) {
        EXPECT_TRUE(some_paragraph_holds(lines, {game, in_the_log})) << game << " beside " << in_the_log;
    }
}

TEST(PlayersPage, NamesTheREFrameworkPluginInterfaceVersionTheDllAsksFor) {
    const char* bin = std::getenv("BRAMBLECLOCK_BIN");
    const std::string dll = std::string(bin != nullptr ? bin : ".") + "/plugin/Brambleclock.dll";
    const HMODULE module = LoadLibraryA(dll.c_str());
    ASSERT_NE(module, nullptr) << dll << " error " << GetLastError();
    using version_fn = void (*)(reframework::PluginVersion*);
    const auto required_version = reinterpret_cast<version_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "reframework_plugin_required_version")));
    ASSERT_NE(required_version, nullptr);
    reframework::PluginVersion version{};
    required_version(&version);
    const std::string asked = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                              std::to_string(version.patch);

    EXPECT_TRUE(some_paragraph_holds(page_lines(), {"REFramework", "version " + asked}))
        << "no paragraph names REFramework and version " << asked;
}

// Each section a player turns to, with its numbered steps (if any) and what
// it must name.
struct SectionCase {
    const char* title;
    int steps;
    std::vector<std::string> names;
};

const SectionCase section_cases[] = {
    {"Install", 3, {"REFramework", "Brambleclock-<version>.zip", "game's folder", "reframework\\plugins\\Brambleclock.dll",
                    "Brambleclock.log"}},
    {"Uninstall", 3, {"Quit the game", "Delete `reframework\\plugins\\Brambleclock.dll`"}},
    {"Where loose files go",
     0,
     {"<game folder>\\natives\\", "Only a file counts", "device", "symbolic link", "OEM code page",
      "_shadow.mesh.2109148288", "first `bone`", "all five pieces"}},
    {"After a game update", 3, {"Start the game", "Double-click `brambleclock-check.exe`",
                                "brambleclock-check-<version>.zip", "report", "Brambleclock.log", "press Enter"}},
};

TEST(PlayersPage, GivesEachSectionItsStepsAndWhatItMustName) {
    for (const SectionCase& c : section_cases) {
        const std::vector<std::string> lines = section(c.title);
        for (int step = 1; step <= c.steps; ++step) {
            const std::string number = std::to_string(step) + ". ";
            bool found = false;
            for (const std::string& line : lines) found = found || line.rfind(number, 0) == 0;
            EXPECT_TRUE(found) << c.title << ": no step " << step;
        }
        for (const std::string& name : c.names) {
            EXPECT_TRUE(some_paragraph_holds(lines, {name})) << c.title << ": nothing says " << name;
        }
    }
}

// The text of a line before its first ": ", where its status follows.
std::string before_status(const std::string& line) { return line.substr(0, line.find(": ")); }

TEST(PlayersPage, ShowsEachOutcomeWithTheLinesThePluginWrites) {
    const std::vector<std::string> lines = section("Is it working?");

    for (const LoadMethod method : {LoadMethod::Mhr, LoadMethod::MhrAlt2, LoadMethod::Dmc5}) {
        const std::vector<std::string> line = lines_of(method_line(method));
        EXPECT_TRUE(holds_block(lines, line)) << "no line " << line.front();
    }
    const std::string found = lines_of(found_line("...", "PathToHash", 5368713216ULL)).front();
    EXPECT_TRUE(some_paragraph_holds(lines, {"`" + found + "`"})) << "nothing shows " << found;
    const std::vector<std::string> hooked = lines_of(hooked_line("loadFile"));
    EXPECT_TRUE(holds_block(lines, hooked)) << "no line " << hooked.front();

    // A hook that found no memory near it for a while, and one that cannot be
    // made: the page shows the whole log they give.
    const std::vector<std::string> retried = lines_of(install_log({MH_OK, MH_ERROR_NOT_EXECUTABLE, 4, MH_OK}));
    ASSERT_EQ(retried.size(), 3u);
    EXPECT_TRUE(holds_block(lines, retried)) << "no lines " << retried[0] << " / " << retried[1] << " / " << retried[2];

    // The other failures it names by the text before their status.
    for (const HookingScript& script : {HookingScript{MH_ERROR_NOT_INITIALIZED, MH_OK, 0, MH_OK},
                                        HookingScript{MH_OK, MH_OK, 0, MH_ERROR_MEMORY_PROTECT}}) {
        const std::vector<std::string> failed = lines_of(install_log(script));
        ASSERT_EQ(failed.size(), 1u);
        const std::string named = "`" + before_status(failed.front()) + "`";
        EXPECT_TRUE(some_paragraph_holds(lines, {named})) << "nothing names " << named;
    }
}

}  // namespace
