#include "process_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "detect/detect.h"
#include "drift/nearest.h"
#include "image/input_file.h"
#include "report.h"

#ifdef _WIN32
#include <windows.h>

#include "image/image_copy.h"
#include "image/version_info.h"
#include "process/hook_undo.h"
#include "process/plugin_record.h"
#include "process/process_source.h"
#include "process/save_image.h"
#include "process/trampoline_proof.h"
#endif

namespace {

[[maybe_unused]] constexpr int exit_no_method = 1;  // only the Windows build checks a process
constexpr int exit_unusable = 2;

int unusable(const ProcessCheckOptions& options, const std::string& message) {
    std::fprintf(stderr, "brambleclock-check: %s: %s\n", options.given.c_str(), message.c_str());
    if (options.json) print_json_error(stdout, options.given, message);
    return exit_unusable;
}

#ifdef _WIN32
// A seam for the tests of a game that exits while it is read: with
// BRAMBLECLOCK_CHECK_HOLD_BEFORE_READ set, the check says so on standard
// error once the process is open and waits for a line on standard input.
void hold_before_read_if_asked() {
    if (std::getenv("BRAMBLECLOCK_CHECK_HOLD_BEFORE_READ") == nullptr) return;
    std::fputs("holding before reading\n", stderr);
    std::fflush(stderr);
    char line[16];
    static_cast<void>(std::fgets(line, sizeof line, stdin));
}

// What a look for trampolines reads of the game's code outside its modules
// at most, and how many jumps into the main module it keeps: a game with
// much generated code is looked at in part.
constexpr std::uint64_t most_code_read = 256u << 20;
constexpr std::size_t most_jump_backs = 1u << 16;

// Undoes the hooks of the running game in the copy of its main module
// (Brambleclock's own from its record, another library's where its
// trampoline proves the bytes), names the hooks of the rows found hooked
// and says in input what became of every hooked place.
void see_through_hooks(const GameProcess& process, ImageCopy& image, CheckOutcome& outcome, CheckedInput& input) {
    const ProcessInfo& info = process.info();
    GameMemory game;
    const MemorySource main = process.memory();
    game.read = main.read;
    game.executable = main.executable;
    game.context = main.context;

    PluginRecord record;
    const std::vector<GameProcess::Module> plugins = process.modules_named(plugin_module_name);
    if (!plugins.empty()) {
        game.plugin_begin = plugins.front().base;
        game.plugin_end = plugins.front().base + plugins.front().size;
        record = read_plugin_record(process.memory_of(game.plugin_begin, game.plugin_end), game.plugin_begin,
                                    game.plugin_end, info.base, info.base + info.size);
        if (!record.problem.empty()) {
            input.plugin_note = record.problem + "; its own hooks are undone only where their trampolines show the bytes";
        }
    }
    bool cut_short = false;
    const std::vector<JumpBack> backs = jump_backs_into(process.code_outside_modules(), info.base, info.base + info.size,
                                                        most_code_read, most_jump_backs, cut_short);

    std::vector<KnownHook> known;
    for (const CheckRow& row : outcome.rows) {
        if (row.searched && row.matches == 1 && row.hooked) known.push_back({info.base + row.offset, row.signature->name});
    }
    const std::span<std::uint8_t> bytes(image.bytes(), static_cast<std::size_t>(image.size()));
    const std::vector<HookedPlace> places = undo_hooks(bytes, info.base, info.size, game, record, backs, known);
    for (const HookedPlace& place : places) {
        std::string why = place.why_not;
        if (!place.restored && cut_short) why += " (not all of the game's code outside its modules was looked at)";
        input.hooks.push_back({place.name, place.address, hooker_name(place.by), hooker_name(place.under), place.restored, why});
        for (CheckRow& row : outcome.rows) {
            if (!row.searched || row.matches != 1 || !row.hooked || info.base + row.offset != place.address) continue;
            row.hooked_by = hooker_name(place.by);
            row.hooked_under = hooker_name(place.under);
            row.hook_undone = place.restored;
        }
    }
}

#endif
}  // namespace

std::string offline_command(const std::string& file, std::uint64_t base) {
    char address[32];
    std::snprintf(address, sizeof address, "%#" PRIx64, base);
    return "brambleclock-check --image \"" + file + "\" --base " + address;
}

#ifdef _WIN32

int check_process(const ProcessCheckOptions& options) {
    GameProcess process;
    const std::string open_error = process.open(options.given);
    if (!open_error.empty()) return unusable(options, open_error);
    if (options.save) {
        const std::string problem = save_target_problem(options.save_path, options.save_text, options.force);
        if (!problem.empty()) return unusable(options, problem);
    }
    hold_before_read_if_asked();
    const ProcessInfo& info = process.info();
    const std::string exited = "process " + std::to_string(info.pid) + " (" + info.name +
                               ") exited while it was read; start the game again and check it while it runs";

    CheckedInput input;
    input.path = options.given;
    input.is_process = true;
    input.process_name = info.name;
    input.pid = info.pid;
    input.module_path = info.module_path;
    input.base = info.base;
    input.image_size = info.size;
    input.has_reference = options.reference != nullptr;
    input.reference_path = options.reference_text;
    input.reference_is_dump = options.reference_is_dump;
    input.reference_base = options.reference != nullptr ? options.reference->base : 0;
    input.table_line = table_line(*options.table);

    CheckOutcome outcome;
    {
        Progress progress(info.size, progress_min_bytes);
        ImageCopy image(process.memory(), info.base, info.size, progress);
        if (process.has_exited()) return unusable(options, exited);
        const MemorySource& memory = image.memory();
        const VersionInfo version = read_version_info(memory, info.base);
        input.has_version = version.present;
        input.file_version = version.file_version;
        input.product_version = version.product_version;

        progress.say("searching " + std::to_string(info.size >> 20) + " MiB of the game's memory for the plugin's signatures");
        outcome = detect(memory, info.base, options.table->rows);
        for (std::size_t i = 0; i < outcome.rows.size(); ++i) outcome.rows[i].given = options.table->given[i];
        // The rows are found in the game as it runs; what is searched from
        // here on, and saved, is the game as it was before the hooks.
        see_through_hooks(process, image, outcome, input);
        if (std::any_of(outcome.rows.begin(), outcome.rows.end(),
                        [](const CheckRow& row) { return row.searched && row.matches != 1; })) {
            progress.say("looking for the nearest places to the signatures not found once");
        }
        find_candidates(outcome, *options.table, memory, info.base, options.reference);
        if (process.has_exited()) return unusable(options, exited);
        if (options.save) {
            progress.say("saving the image");
            const std::string save_error =
                save_image(image.bytes(), info.size, options.save_path, options.save_text, options.force);
            if (!save_error.empty()) return unusable(options, save_error);
            input.saved_image = options.save_text;
            input.offline_command = offline_command(options.save_text, info.base);
        }
    }
    if (options.json) {
        print_json(stdout, input, outcome);
    } else {
        print_text(stdout, input, outcome);
        if (options.copy != nullptr) {
            keep_answer(*options.copy, game_of(info.name), [&](std::FILE* file) { print_text(file, input, outcome); },
                        stdout);
        }
    }
    return outcome.method != LoadMethod::None ? 0 : exit_no_method;
}

#else

int check_process(const ProcessCheckOptions& options) {
    return unusable(options,
                    "--process needs the Windows build of the check (brambleclock-check.exe), run where the game "
                    "runs (under Proton: in the game's own prefix)");
}

#endif
