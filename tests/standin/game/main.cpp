// The stand-in game: a Windows program of our own whose main module holds
// functions that the plugin finds by their signatures. It loads the plugin
// the way the host does, waits for the plugin's detection, then runs the
// steps named on its command line, printing one line per event.
//
//   standin_<variant>.exe [options] [step...]
//     --plugin <path>          the plugin DLL (default: Brambleclock.dll beside the exe)
//     --no-plugin              run without the plugin
//     --detect-timeout <sec>   how long to wait for a method line (default 60)
//     --foreign-hook <entry>:<kind>  another library hooks the entry first (game/foreign_hook.h)
//     --near-shortage <sec>    no free memory near the game's code from before the
//                              plugin's load until <sec> seconds later
//     --help                   list the commands and scenarios
//   A step is a scenario's name or a command with its argument, one per
//   command-line argument ("load natives/x.tex"). With no step, "detect".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/armor_sdk.h"
#include "game/commands.h"
#include "game/detection.h"
#include "game/entries.h"
#include "game/foreign_hook.h"
#include "game/hooks.h"
#include "game/late.h"
#include "game/output.h"
#include "game/plugin_host.h"
#include "game/shortage.h"
#include "game/variant_info.h"
#include "plugin/process_end.h"

namespace {

void print_entries() {
    const GameEntries entries = game_entries();
    for (const GameEntry* entry = entries.begin; entry != entries.end; ++entry) {
        say(std::string("function ") + entry->name + " " +
            std::to_string(reinterpret_cast<std::uintptr_t>(entry->address)) + " " + form_name(entry->form));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring plugin = default_plugin_path();
    bool with_plugin = true;
    double detect_timeout = 60;
    double shortage = 0;
    std::vector<std::string> steps;
    std::vector<std::string> foreign_hooks;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--plugin" && i + 1 < argc) {
            plugin = argv[++i];
        } else if (arg == L"--no-plugin") {
            with_plugin = false;
        } else if (arg == L"--detect-timeout" && i + 1 < argc) {
            detect_timeout = std::wcstod(argv[++i], nullptr);
        } else if (arg == L"--foreign-hook" && i + 1 < argc) {
            foreign_hooks.push_back(utf8(argv[++i]));
        } else if (arg == L"--near-shortage" && i + 1 < argc) {
            shortage = std::wcstod(argv[++i], nullptr);
        } else if (arg == L"--help") {
            print_driver_help();
            return 0;
        } else {
            steps.push_back(utf8(arg));
        }
    }
    if (steps.empty()) steps.push_back("detect");

    // A game built with Visual C++ leaves its runtime alone when the process
    // ends; this one's mingw-w64 runtime would tear itself down under the
    // threads killed at ExitProcess and could hang there. Guarded as the
    // plugin guards its own, so that a hang at exit is the plugin's.
    guard_tls_callbacks(GetModuleHandleW(nullptr));
    say(std::string("variant ") + variant_name);
    print_entries();
    install_armor_sdk();
    for (const std::string& request : foreign_hooks) {
        if (!place_foreign_hook(request)) return 2;
    }
    note_entry_starts();
    note_old_log();
    if (shortage > 0) start_near_shortage(shortage);
    if (with_plugin && load_plugin(plugin)) {
        wait_for_detection(detect_timeout);
    } else if (has_scrambled_entries) {
        restore_scrambled_entries();
    }

    for (const std::string& step : steps) {
        if (!run_step(step)) return 2;
    }
    say("done");
    return any_mismatch() ? 3 : 0;
}
