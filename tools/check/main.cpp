// brambleclock-check: answers, without starting the game, whether the plugin
// would find what it needs in a game executable, and which load method it
// would use. It lays the file out as the Windows loader maps it and runs the
// plugin's own detection over it.
//
//   brambleclock-check [--json] [--signatures FILE] [--signature NAME=TEXT]... GAME.exe...
//   brambleclock-check [...] --image DUMP --base ADDRESS...   (with files too: one table for all)
//   brambleclock-check [...] --process NAME|PATH|PID [--save-image FILE [--force]]
//   one game either with --reference OLD.exe or --reference-image DUMP --reference-base ADDRESS
//   brambleclock-check                       (as double-clicked: finds the game, or asks for it)
//   brambleclock-check --version | --help
//
// Exit status: 0 a load method would be chosen (for every image), 1 none
// would (for one of them), 2 unusable input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brambleclock_version.h"
#include "console_wait.h"
#include "detect/detect.h"
#include "detect/run_table.h"
#include "drift/nearest.h"
#include "drift/reference_input.h"
#include "image/image_layout.h"
#include "image/input_file.h"
#include "image/packed.h"
#include "image/pe_headers.h"
#include "image/progress.h"
#include "image_table.h"
#include "input_check.h"
#include "process_run.h"
#include "report.h"
#include "report_file.h"
#include "start_alone.h"
#include "utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int exit_method = 0;
constexpr int exit_no_method = 1;
constexpr int exit_unusable = 2;

const char* const usage =
    "usage: brambleclock-check [--json] [--signatures FILE] [--signature NAME=TEXT]... GAME.exe...\n"
    "       brambleclock-check [...] --image DUMP --base ADDRESS...\n"
    "       brambleclock-check [...] --process NAME|PATH|PID [--save-image FILE [--force]]\n"
    "         for one game, either with --reference OLD.exe\n"
    "                           or --reference-image DUMP --reference-base ADDRESS\n"
    "       brambleclock-check\n"
    "       brambleclock-check --version\n"
    "\n"
    "Tells whether the Brambleclock plugin would find the game functions it needs\n"
    "in a game executable, and which load method it would use, without starting\n"
    "the game. For an executable that decrypts its code at run time, check the\n"
    "running game (--process), or give a raw memory dump of the loaded image\n"
    "(--image) and the address it was loaded at (--base, decimal or 0x-prefixed\n"
    "hexadecimal). For a signature it does not find once, it lists the nearest\n"
    "places and proposes signatures for them. Several files or dumps (any mix)\n"
    "are checked with one table and answered in one table of rows against them.\n"
    "\n"
    "With no arguments (double-clicked; the Windows build) it checks a running\n"
    "game that has Brambleclock.dll or REFramework loaded, else a game's .exe\n"
    "beside it, else it asks for one, and saves its answer in a text file beside\n"
    "itself; so does it with a file dropped on it. On a console of its own it\n"
    "waits for Enter before it closes.\n"
    "\n"
    "  --process NAME|PATH|PID\n"
    "             check the running game instead: its main module as it is in memory\n"
    "             (NAME is its executable's name, with or without .exe; PATH its full\n"
    "             path; PID its process id)\n"
    "  --save-image FILE\n"
    "             with --process: also save the image as read, its hooks undone where\n"
    "             their bytes are known, for --image FILE --base ADDRESS\n"
    "  --force    let --save-image replace an existing FILE\n"
    "  --json     print the answer as JSON\n"
    "  --signatures FILE\n"
    "             search with the table in FILE instead of the plugin's: one NAME=TEXT\n"
    "             a line, the lines of one name its alternatives in order; # comments\n"
    "  --signature NAME=TEXT\n"
    "             search with TEXT instead of the table's signature(s) of NAME; given\n"
    "             again for the same NAME, the next alternative, tried as the plugin\n"
    "             tries CheckFileInPak's: the first found exactly once counts\n"
    "  --reference OLD.exe\n"
    "             the last build in which the signatures matched: a signature\n"
    "             not found once is looked for by the whole function it found\n"
    "             there, and a match in a function unlike it is called suspicious\n"
    "  --reference-image DUMP --reference-base ADDRESS\n"
    "             the same, from a memory dump of that build (as --save-image writes)\n"
    "Exit status: 0 a load method would be chosen (in every image), 1 none would\n"
    "(in one of them), 2 unusable input.\n";

// A file or a memory dump to check.
struct GivenInput {
    std::filesystem::path path;
    std::string text;  // the path as given, for messages
    bool is_dump = false;
    std::string base_text;  // a dump's --base
};

struct Options {
    bool json = false;
    std::vector<GivenInput> inputs;
    RunTable table;  // the plugin's or --signatures', with the texts given by --signature
    bool is_process = false;
    std::string process;
    bool save = false;
    std::filesystem::path save_path;
    std::string save_text;
    bool force = false;
    bool have_reference = false;
    std::filesystem::path reference;
    std::string reference_text;
    bool reference_is_dump = false;
    bool reference_base_given = false;
    std::string reference_base_text;
    AnswerCopy* copy = nullptr;  // started without a terminal: the answer is also kept in a file
};

// Opens the reference build given with --reference or --reference-image.
// Returns an empty string, or the line that says why it cannot serve.
std::string open_reference(const Options& options, ReferenceInput& reference) {
    const std::string error = options.reference_is_dump
                                  ? reference.open_dump(options.reference, options.reference_base_text)
                                  : reference.open_file(options.reference);
    return error.empty() ? error : "the reference " + options.reference_text + ": " + error;
}

class Run {
public:
    explicit Run(const Options& options) : options_(options) {}

    // One line on standard error (and the JSON error object), exit status 2.
    int unusable(const std::string& path, const std::string& message) const {
        std::fprintf(stderr, "brambleclock-check: %s: %s\n", path.c_str(), message.c_str());
        if (options_.json) print_json_error(stdout, path, message);
        return exit_unusable;
    }

    // Maps the input and lays it out as the loader would, into image (which
    // points into mapped); reads its version. An empty string, or why the
    // input cannot be used.
    std::string open(const GivenInput& given, MappedFile& mapped, CheckedInput& input, LaidOutImage& image) const {
        input.path = given.text;
        input.table_line = table_line(options_.table);
        const std::string read_error = mapped.open(given.path, max_image_size);
        if (!read_error.empty()) return read_error;
        const std::span<const std::uint8_t> file = mapped.bytes();
        {
            Progress progress(file.size(), progress_min_bytes);
            mapped.load(progress);
        }

        return lay_out_input(file, given.is_dump, given.base_text, image, input);
    }

    // The plugin's detection over the image with the run's table.
    CheckOutcome detect_in(const LaidOutImage& image, const CheckedInput& input, Progress& progress) const {
        progress.say("searching " + std::to_string(image.size >> 20) + " MiB for the plugin's signatures");
        CheckOutcome outcome = detect(image_memory(image), input.base, options_.table.rows);
        for (std::size_t i = 0; i < outcome.rows.size(); ++i) outcome.rows[i].given = options_.table.given[i];
        return outcome;
    }

    int check() {
        const GivenInput& given = options_.inputs.front();
        CheckedInput input;
        MappedFile mapped;
        LaidOutImage image;
        if (const std::string error = open(given, mapped, input, image); !error.empty()) return unusable(given.text, error);

        ReferenceInput reference;
        if (options_.have_reference) {
            const std::string error = open_reference(options_, reference);
            if (!error.empty()) return unusable(given.text, error);
        }
        const Reference reference_image = reference.reference();
        input.has_reference = options_.have_reference;
        input.reference_path = options_.reference_text;
        input.reference_is_dump = options_.reference_is_dump;
        input.reference_base = reference_image.base;

        const CheckOutcome outcome =
            check_image(image, input, options_.table, options_.have_reference ? &reference_image : nullptr);
        if (options_.json) {
            print_json(stdout, input, outcome);
        } else {
            print_text(stdout, input, outcome);
            if (options_.copy != nullptr) {
                keep_answer(*options_.copy, game_of(given.text), [&](std::FILE* file) { print_text(file, input, outcome); },
                            stdout);
            }
        }
        return outcome.method != LoadMethod::None ? exit_method : exit_no_method;
    }

    // Several images, each searched in turn with the same table, in one table.
    int check_several() {
        std::vector<CheckedImage> images;
        for (const GivenInput& given : options_.inputs) {
            CheckedImage checked;
            MappedFile mapped;
            LaidOutImage image;
            if (const std::string error = open(given, mapped, checked.input, image); !error.empty()) {
                return unusable(given.text, error);
            }
            Progress progress(image.size, progress_min_bytes);
            checked.outcome = detect_in(image, checked.input, progress);
            images.push_back(std::move(checked));
        }
        if (options_.json) {
            print_json_images(stdout, images);
        } else {
            print_image_table(stdout, images);
            if (options_.copy != nullptr) {
                keep_answer(*options_.copy, game_of(options_.inputs.front().text),
                            [&](std::FILE* file) { print_image_table(file, images); }, stdout);
            }
        }
        const bool all = std::all_of(images.begin(), images.end(),
                                     [](const CheckedImage& i) { return i.outcome.method != LoadMethod::None; });
        return all ? exit_method : exit_no_method;
    }

private:
    const Options& options_;
};

// One line for a mistake on the command line, exit status 2.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "brambleclock-check: %s; run with --help\n", message.c_str());
    return exit_unusable;
}

// Checks what the options name: the process, one image, or several.
int check_with(Options& options) {
    if (options.is_process) {
        ProcessCheckOptions process;
        process.given = options.process;
        process.json = options.json;
        process.table = &options.table;
        process.save = options.save;
        process.save_path = options.save_path;
        process.save_text = options.save_text;
        process.force = options.force;
        process.copy = options.copy;
        ReferenceInput reference;
        Reference reference_image{};
        if (options.have_reference) {
            const std::string error = open_reference(options, reference);
            if (!error.empty()) {
                std::fprintf(stderr, "brambleclock-check: %s\n", error.c_str());
                return exit_unusable;
            }
            reference_image = reference.reference();
            process.reference = &reference_image;
            process.reference_text = options.reference_text;
            process.reference_is_dump = options.reference_is_dump;
        }
        return check_process(process);
    }
    Run run(options);
    return options.inputs.size() == 1 ? run.check() : run.check_several();
}

#ifdef _WIN32
// Started with no arguments (double-clicked): finds or asks what to check,
// checks it with the plugin's table, and keeps the answer in a file.
int start_without_arguments() {
    std::printf("brambleclock-check %s, started without a game to check: looking for one\n", BRAMBLECLOCK_VERSION);
    StartTarget target;
    if (!choose_what_to_check(stdout, target)) {
        std::fprintf(stderr, "brambleclock-check: no game executable given (the input ended); run with --help\n");
        return exit_unusable;
    }
    AnswerCopy copy;
    copy.folders = report_folders();
    Options options;
    options.copy = &copy;
    if (target.is_process) {
        options.is_process = true;
        options.process = std::to_string(target.pid);
    } else {
        options.inputs.push_back({target.file, target.text, false, {}});
    }
    return check_with(options);
}
#endif

int run(const std::vector<std::string>& args, const std::vector<std::filesystem::path>& paths, bool alone) {
#ifdef _WIN32
    if (args.empty()) return start_without_arguments();
#endif
    Options options;
    std::vector<std::string> signatures;  // the --signature values, in order
    bool have_signatures_file = false;
    std::filesystem::path signatures_path;
    std::string signatures_text;
    std::vector<std::string> bases;  // the --base values, the n-th for the n-th --image
    std::size_t dumps = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--version") {
            std::printf("brambleclock-check %s\n", BRAMBLECLOCK_VERSION);
            return exit_method;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return exit_method;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--signature" || arg == "--signatures") {
            if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
            ++i;
            if (arg == "--signature") {
                signatures.push_back(args[i]);
                continue;
            }
            if (have_signatures_file) return usage_error("--signatures given twice");
            have_signatures_file = true;
            signatures_path = paths[i];
            signatures_text = args[i];
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--process" || arg == "--save-image") {
            if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
            ++i;
            if (arg == "--save-image") {
                if (options.save) return usage_error("--save-image given twice");
                options.save = true;
                options.save_path = paths[i];
                options.save_text = args[i];
                continue;
            }
            if (options.is_process) return usage_error("--process given twice; the check reads one running game");
            options.is_process = true;
            options.process = args[i];
        } else if (arg == "--image" || arg == "--base") {
            if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
            ++i;
            if (arg == "--base") {
                bases.push_back(args[i]);
                continue;
            }
            options.inputs.push_back({paths[i], args[i], true, {}});
            ++dumps;
        } else if (arg == "--reference" || arg == "--reference-image" || arg == "--reference-base") {
            if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
            ++i;
            if (arg == "--reference-base") {
                options.reference_base_given = true;
                options.reference_base_text = args[i];
                continue;
            }
            if (options.have_reference) return usage_error("more than one reference");
            options.have_reference = true;
            options.reference_is_dump = arg == "--reference-image";
            options.reference = paths[i];
            options.reference_text = args[i];
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return usage_error("unknown option " + arg);
        } else {
            options.inputs.push_back({paths[i], arg, false, {}});
        }
    }
    if (options.inputs.empty() && !options.is_process) return usage_error("no game executable given");
    if (options.is_process && !options.inputs.empty()) {
        return usage_error("--process checks the running game alone, not with files or dumps");
    }
    if (options.save && !options.is_process) return usage_error("--save-image goes with --process");
    if (options.force && !options.save) return usage_error("--force goes with --save-image");
    if (options.reference_base_given != (options.have_reference && options.reference_is_dump)) {
        return usage_error(options.reference_base_given ? "--reference-base goes with --reference-image"
                                                        : "--reference-image needs --reference-base ADDRESS, the address it was loaded at");
    }
    if (options.have_reference && options.inputs.size() > 1) {
        return usage_error("--reference goes with one game; check the others each against it");
    }
    if (options.is_process) {
        if (!bases.empty()) return usage_error("--base goes with --image");
    } else if (bases.size() != dumps) {
        return usage_error(bases.size() < dumps ? "--image needs --base ADDRESS, the address the image was loaded at"
                                                : "--base goes with --image");
    }
    for (std::size_t i = 0, dump = 0; i < options.inputs.size(); ++i) {
        if (options.inputs[i].is_dump) options.inputs[i].base_text = bases[dump++];
    }
    if (have_signatures_file) {
        const std::string error = read_signatures_file(options.table, signatures_path, signatures_text);
        if (!error.empty()) {
            std::fprintf(stderr, "brambleclock-check: %s\n", error.c_str());
            if (options.json) print_json_error(stdout, signatures_text, error);
            return exit_unusable;
        }
    }
    for (const std::string& value : signatures) {
        if (const std::string error = give_signature(options.table, value); !error.empty()) return usage_error(error);
    }
    AnswerCopy copy;
    if (alone && !options.json) {
        copy.folders = report_folders();
        options.copy = &copy;
    }
    return check_with(options);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), size, nullptr, nullptr);
        args.push_back(text);
        paths.emplace_back(argv[i]);
    }
    const int status = run(args, paths, started_alone());
    std::fflush(stdout);
    std::fflush(stderr);
    wait_before_closing_if_alone();
    return status;
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::filesystem::path> paths(args.begin(), args.end());
    return run(args, paths, false);
}
#endif
