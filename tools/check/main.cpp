// brambleclock-check: answers, without starting the game, whether the plugin
// would find what it needs in a game executable, and which load method it
// would use. It lays the file out as the Windows loader maps it and runs the
// plugin's own detection over it.
//
//   brambleclock-check [--json] [--signature NAME=TEXT]... GAME.exe
//   brambleclock-check [--json] [--signature NAME=TEXT]... --image DUMP --base ADDRESS
//   brambleclock-check [--json] [--signature NAME=TEXT]... --process NAME|PID [--save-image FILE [--force]]
//   either with --reference OLD.exe or --reference-image DUMP --reference-base ADDRESS
//   brambleclock-check --version | --help
//
// Exit status: 0 a load method would be chosen, 1 none would, 2 unusable input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brambleclock_version.h"
#include "console_wait.h"
#include "detect/run_table.h"
#include "drift/reference_input.h"
#include "image/input_file.h"
#include "image/pe_headers.h"
#include "image/progress.h"
#include "input_check.h"
#include "process_run.h"
#include "report.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int exit_method = 0;
constexpr int exit_no_method = 1;
constexpr int exit_unusable = 2;

const char* const usage =
    "usage: brambleclock-check [--json] [--signature NAME=TEXT]... GAME.exe\n"
    "       brambleclock-check [--json] [--signature NAME=TEXT]... --image DUMP --base ADDRESS\n"
    "       brambleclock-check [--json] [--signature NAME=TEXT]... --process NAME|PID [--save-image FILE [--force]]\n"
    "         either with --reference OLD.exe\n"
    "                  or --reference-image DUMP --reference-base ADDRESS\n"
    "       brambleclock-check --version\n"
    "\n"
    "Tells whether the Brambleclock plugin would find the game functions it needs\n"
    "in a game executable, and which load method it would use, without starting\n"
    "the game. For an executable that decrypts its code at run time, give a raw\n"
    "memory dump of the loaded image (--image) and the address it was loaded at\n"
    "(--base, decimal or 0x-prefixed hexadecimal). For a signature it does not\n"
    "find once, it lists the nearest places and proposes signatures for them.\n"
    "\n"
    "  --process NAME|PID\n"
    "             check the running game instead: its main module as it is in memory\n"
    "             (NAME is its executable's name, with or without .exe; PID its process id)\n"
    "  --save-image FILE\n"
    "             with --process: also save the image as read, its hooks undone where\n"
    "             their bytes are known, for --image FILE --base ADDRESS\n"
    "  --force    let --save-image replace an existing FILE\n"
    "  --json     print the answer as JSON\n"
    "  --signature NAME=TEXT\n"
    "             search with TEXT instead of the table's signature(s) of NAME\n"
    "  --reference OLD.exe\n"
    "             the last build in which the signatures matched: a signature\n"
    "             not found once is looked for by the whole function it found\n"
    "             there, and a match in a function unlike it is called suspicious\n"
    "  --reference-image DUMP --reference-base ADDRESS\n"
    "             the same, from a memory dump of that build (as --save-image writes)\n"
    "Exit status: 0 a load method would be chosen, 1 none would, 2 unusable input.\n";

struct Options {
    bool json = false;
    std::filesystem::path input;
    std::string input_text;  // the path as given, for messages
    bool is_dump = false;
    bool base_given = false;
    std::string base_text;
    RunTable table;  // the plugin's, with the texts given by --signature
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
    int unusable(const std::string& message) const {
        std::fprintf(stderr, "brambleclock-check: %s: %s\n", options_.input_text.c_str(), message.c_str());
        if (options_.json) print_json_error(stdout, options_.input_text, message);
        return exit_unusable;
    }

    int check() {
        CheckedInput input;
        input.path = options_.input_text;
        MappedFile mapped;
        const std::string read_error = mapped.open(options_.input, max_image_size);
        if (!read_error.empty()) return unusable(read_error);
        const std::span<const std::uint8_t> file = mapped.bytes();
        {
            Progress progress(file.size(), progress_min_bytes);
            mapped.load(progress);
        }

        LaidOutImage image;
        const std::string error = lay_out_input(file, options_.is_dump, options_.base_text, image, input);
        if (!error.empty()) return unusable(error);

        ReferenceInput reference;
        if (options_.have_reference) {
            const std::string reference_error = open_reference(options_, reference);
            if (!reference_error.empty()) return unusable(reference_error);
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
        }
        return outcome.method != LoadMethod::None ? exit_method : exit_no_method;
    }

private:
    const Options& options_;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "brambleclock-check: %s\n%s", message.c_str(), usage);
    return exit_unusable;
}

int run(const std::vector<std::string>& args, const std::vector<std::filesystem::path>& paths) {
    Options options;
    bool have_input = false;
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
        } else if (arg == "--signature") {
            if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
            const std::string error = give_signature(options.table, args[++i]);
            if (!error.empty()) return usage_error(error);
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
            if (have_input) return usage_error("more than one input");
            have_input = true;
            options.is_process = true;
            options.process = args[i];
            options.input_text = args[i];
        } else if (arg == "--image" || arg == "--base") {
            if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
            ++i;
            if (arg == "--base") {
                options.base_given = true;
                options.base_text = args[i];
                continue;
            }
            if (have_input) return usage_error("more than one input");
            have_input = true;
            options.is_dump = true;
            options.input = paths[i];
            options.input_text = args[i];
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
            if (have_input) return usage_error("more than one input");
            have_input = true;
            options.input = paths[i];
            options.input_text = arg;
        }
    }
    if (!have_input) return usage_error("no game executable given");
    if (options.save && !options.is_process) return usage_error("--save-image goes with --process");
    if (options.force && !options.save) return usage_error("--force goes with --save-image");
    if (options.reference_base_given != (options.have_reference && options.reference_is_dump)) {
        return usage_error(options.reference_base_given ? "--reference-base goes with --reference-image"
                                                        : "--reference-image needs --reference-base ADDRESS, the address it was loaded at");
    }
    if (options.is_process) {
        if (options.base_given) return usage_error("--base goes with --image");
        ProcessCheckOptions process;
        process.given = options.process;
        process.json = options.json;
        process.table = &options.table;
        process.save = options.save;
        process.save_path = options.save_path;
        process.save_text = options.save_text;
        process.force = options.force;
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
    if (options.is_dump != options.base_given) {
        return usage_error(options.is_dump ? "--image needs --base ADDRESS, the address the image was loaded at"
                                           : "--base goes with --image");
    }
    return Run(options).check();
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
    const int status = run(args, paths);
    std::fflush(stdout);
    std::fflush(stderr);
    wait_before_closing_if_alone();
    return status;
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::filesystem::path> paths(args.begin(), args.end());
    return run(args, paths);
}
#endif
