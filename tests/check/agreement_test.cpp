// brambleclock-check against the plugin itself: for every stand-in game
// variant, the tool's answer (native, and the Windows build under Wine) is
// what the plugin logged inside that game under Wine. The file's answer is
// the plugin's first attempt; a memory dump of the running game answers as
// the plugin's successful attempt does (they differ only where the game
// changes its code at run time, as the late variant does).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <regex>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

const fs::path windows_build = BRAMBLECLOCK_WINDOWS_BUILD;
const std::string wine_run = BRAMBLECLOCK_WINE_RUN;
const std::string native_tool = BRAMBLECLOCK_CHECK;

// One unique match, as an offset from the image base.
struct Found {
    std::string name;
    std::string text;
    std::uint64_t offset = 0;
    auto operator<=>(const Found&) const = default;
};

// An answer: the unique matches in table order and the method line.
struct Answer {
    std::vector<Found> found;
    std::string method_line;  // empty: no method
    bool operator==(const Answer&) const = default;
};

// The same matches in one order: the plugin's log holds the rows found in
// later attempts after those of the first.
Answer sorted(Answer a) {
    std::sort(a.found.begin(), a.found.end());
    return a;
}

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    for (const Found& f : a.found) out << "\n  " << f.name << " +" << f.offset << " (" << f.text << ")";
    return out << "\n  method: " << (a.method_line.empty() ? "none" : a.method_line);
}

// The plugin's log, with addresses made offsets from the module's base.
// Lines about hooking, after the method line, are not detection's.
Answer from_log(const std::string& log, std::uint64_t base) {
    static const std::regex found_line("^Found AOB (.+) for (\\S+) at (\\d+)$");
    Answer answer;
    for (const std::string& line : lines_of(log)) {
        std::smatch m;
        if (std::regex_match(line, m, found_line)) {
            answer.found.push_back({m[2], m[1], std::stoull(m[3]) - base});
        } else if (line.rfind("Found function", 0) == 0) {
            answer.method_line = line;
        }
    }
    return answer;
}

// The tool's JSON answer.
Answer from_json(const std::string& json) {
    static const std::regex row(
        R"re(\{"name": "([^"]+)", "text": "([^"]+)", "searched": (true|false), "matches": (\d+)(, "offset": (\d+), "address": \d+)?(, "hooked": true)?[,}])re");
    static const std::regex method(R"re("log_line": (null|"([^"]*)"))re");
    Answer answer;
    for (const std::string& line : lines_of(json)) {
        std::smatch m;
        if (std::regex_search(line, m, row) && m[5].matched) answer.found.push_back({m[1], m[2], std::stoull(m[6])});
        if (std::regex_search(line, m, method) && m[2].matched) answer.method_line = m[2];
    }
    return answer;
}

// The base the game printed for its dump, or nothing.
std::optional<std::uint64_t> dump_base(const ProgramRun& run) {
    static const std::regex dumped("^dump \\S+ -> base (\\d+) size \\d+$");
    for (const std::string& line : lines_of(run.out)) {
        std::smatch m;
        if (std::regex_match(line, m, dumped)) return std::stoull(m[1]);
    }
    return std::nullopt;
}

struct VariantResult {
    std::string variant;
    std::string problem;  // why the runs could not be compared
    Answer first_attempt;   // the plugin's first attempt
    Answer plugin;          // the plugin's whole log
    int native_status = -1;
    std::string native_json;
    std::string windows_json;
    Answer native_file;
    Answer native_dump;
    int dump_status = -1;
};

fs::path fresh_folder(const std::string& name, const std::string& exe) {
    const fs::path folder = fs::path(BRAMBLECLOCK_TEST_WORK) / "agreement.work" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(windows_build / "tests" / "standin" / exe, folder / exe);
    return folder;
}

VariantResult check_variant(const std::string& variant) {
    VariantResult r;
    r.variant = variant;
    const std::string exe = "standin_" + variant + ".exe";

    // The plugin in the game; its dump only tells the module's base.
    const fs::path game = fresh_folder(variant, exe);
    fs::copy_file(windows_build / "plugin" / "Brambleclock.dll", game / "Brambleclock.dll");
    const ProgramRun played = run_program({wine_run, exe, "--detect-timeout", "10", "dump base.bin"}, game);
    const std::optional<std::uint64_t> base = dump_base(played);
    if (!base) {
        r.problem = "the game with the plugin printed no dump line:\n" + played.out + played.err;
        return r;
    }
    const std::string log = file_text(game / "Brambleclock.log");
    r.plugin = from_log(log, *base);
    const std::string early = file_text(game / "standin-early.log");
    r.first_attempt = fs::exists(game / "standin-early.log") ? from_log(early, *base) : r.plugin;

    // The file, natively and under Wine.
    const ProgramRun native = run_program({native_tool, "--json", exe}, game);
    r.native_status = native.exit_code;
    r.native_json = native.out;
    r.native_file = from_json(native.out);
    const ProgramRun windows =
        run_program({wine_run, (windows_build / "tools" / "check" / "brambleclock-check.exe").string(), "--json", exe},
                    game);
    r.windows_json = windows.out;
    r.windows_json.erase(std::remove(r.windows_json.begin(), r.windows_json.end(), '\r'), r.windows_json.end());

    // A dump of the running game without the plugin, whose hooks would change its code.
    const fs::path plain = fresh_folder(variant + "_dump", exe);
    const ProgramRun dumped = run_program({wine_run, exe, "--no-plugin", "dump image.bin"}, plain);
    const std::optional<std::uint64_t> dump_at = dump_base(dumped);
    if (!dump_at) {
        r.problem = "the game printed no dump line:\n" + dumped.out + dumped.err;
        return r;
    }
    const ProgramRun from_dump =
        run_program({native_tool, "--json", "--image", "image.bin", "--base", std::to_string(*dump_at)}, plain);
    r.dump_status = from_dump.exit_code;
    r.native_dump = from_json(from_dump.out);
    return r;
}

// The variants the Windows build made, as it lists them.
std::vector<std::string> variants() {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(file_text(windows_build / "tests" / "standin" / "variants.txt"))) {
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

TEST(Agreement, ForEveryStandInVariantTheToolAnswersWhatThePluginLogged) {
    const std::vector<std::string> names = variants();
    if (names.empty() || !fs::exists(windows_build / "plugin" / "Brambleclock.dll")) {
        GTEST_SKIP() << "no Windows build with the stand-in games in " << windows_build;
    }
    std::vector<std::future<VariantResult>> pending;
    for (const std::string& name : names) pending.push_back(std::async(std::launch::async, check_variant, name));
    for (auto& future : pending) {
        const VariantResult r = future.get();
        SCOPED_TRACE(r.variant);
        ASSERT_EQ(r.problem, "");
        EXPECT_EQ(r.native_file, r.first_attempt) << "the tool on the file:" << r.native_file
                                                  << "\nthe plugin's first attempt:" << r.first_attempt;
        EXPECT_EQ(r.native_status, r.first_attempt.method_line.empty() ? 1 : 0);
        EXPECT_EQ(r.windows_json, r.native_json);
        // Each stand-in carries a version resource of its own.
        EXPECT_NE(r.native_json.find(R"("file_version": "2.7.15.4321", "product_version": "3.0.0.17",)"),
                  std::string::npos)
            << r.native_json;
        EXPECT_EQ(sorted(r.native_dump), sorted(r.plugin)) << "the tool on the dump:" << r.native_dump << "\nthe plugin:" << r.plugin;
        EXPECT_EQ(r.dump_status, r.plugin.method_line.empty() ? 1 : 0);
    }
}

// Another library hooked reqPlayer in the running game before the plugin
// loaded: on a dump of it the tool finds reqPlayer behind the jump, as the
// plugin does, and says so.
TEST(Agreement, OnADumpOfAGameWhereAnotherLibraryHookedAFunctionTheToolAnswersWhatThePluginLogged) {
    if (!fs::exists(windows_build / "plugin" / "Brambleclock.dll")) {
        GTEST_SKIP() << "no Windows build with the stand-in games in " << windows_build;
    }
    const std::string exe = "standin_mhr.exe";
    const fs::path game = fresh_folder("hooked_first", exe);
    fs::copy_file(windows_build / "plugin" / "Brambleclock.dll", game / "Brambleclock.dll");
    const ProgramRun played =
        run_program({wine_run, exe, "--foreign-hook", "reqPlayer:e9", "--detect-timeout", "10", "dump base.bin"}, game);
    const std::optional<std::uint64_t> base = dump_base(played);
    ASSERT_TRUE(base.has_value()) << played.out << played.err;
    const std::string log = file_text(game / "Brambleclock.log");
    EXPECT_NE(log.find("reqPlayer was already hooked by another library"), std::string::npos) << log;

    const fs::path plain = fresh_folder("hooked_first_dump", exe);
    const ProgramRun dumped =
        run_program({wine_run, exe, "--no-plugin", "--foreign-hook", "reqPlayer:e9", "dump image.bin"}, plain);
    const std::optional<std::uint64_t> dump_at = dump_base(dumped);
    ASSERT_TRUE(dump_at.has_value()) << dumped.out << dumped.err;
    const std::vector<std::string> image = {"--image", "image.bin", "--base", std::to_string(*dump_at)};
    std::vector<std::string> json_args = {native_tool, "--json"};
    json_args.insert(json_args.end(), image.begin(), image.end());
    const ProgramRun json = run_program(json_args, plain);
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(sorted(from_json(json.out)), sorted(from_log(log, *base)));
    for (const std::string& line : lines_of(json.out)) {
        if (line.find(R"("name": )") == std::string::npos) continue;
        const bool hooked = line.find(R"(, "hooked": true)") != std::string::npos;
        EXPECT_EQ(hooked, line.find(R"("name": "reqPlayer")") != std::string::npos) << line;
    }

    std::vector<std::string> text_args = {native_tool};
    text_args.insert(text_args.end(), image.begin(), image.end());
    const ProgramRun text = run_program(text_args, plain);
    // A dump does not hold where the jump leads: whose hook it is goes unsaid.
    EXPECT_NE(text.out.find("reqPlayer        1 match (hooked: found behind a jump) at offset"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("method: MHR;"), std::string::npos) << text.out;
}

}  // namespace
