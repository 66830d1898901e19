#include "redirect/mhr_detours.h"

#include <string_view>

#include "armor/shadow_rewrite.h"
#include "plugin/hook_plan.h"
#include "plugin/process_end.h"
#include "redirect/loose_file.h"
#include "redirect/narrow_path.h"
#include "redirect/path_registry.h"
#include "scan/signatures.h"

void* detour_loadFile(void* object, GamePath path, std::int32_t value) noexcept {
    // At the process's end, locks and heap may be held by killed threads.
    if (process_is_shutting_down()) return as_function<loadFile_fn>(trampoline_loadFile)(object, path, value);
    // The shadow rewrite may hand over a plugin-owned buffer; the game gets that one.
    GamePath requested = path;
    if (path != nullptr) {
        try {
            NarrowPathBuffer narrow_buffer;
            narrow_buffer.convert(path);
            std::string_view narrow = narrow_buffer.view();
            rewrite_shadow_path(narrow, requested);
            const PathHash hash =
                as_function<PathToHash_fn>(game_functions.PathToHash)(requested, nullptr, nullptr, nullptr);
            // Recorded before the game's loadFile runs, so that the CheckFileInPak
            // it makes on the way already finds the entry. The file tested is
            // the one the game opens; and the narrow path, which that check
            // tests, must name it too: a best-fit narrow form names another.
            if (narrow_path_names(narrow, requested) && loose_file_exists(requested)) {
                path_registry.record(hash, narrow);
            }
        } catch (...) {
            // Memory ran out: the request goes on, unrecorded.
        }
    }
    return as_function<loadFile_fn>(trampoline_loadFile)(object, requested, value);
}

std::int32_t detour_CheckFileInPak(void* object, PathHash hash) noexcept {
    const std::int32_t answer = as_function<CheckFileInPak_fn>(trampoline_CheckFileInPak)(object, hash);
    if (answer == not_in_pak || process_is_shutting_down()) return answer;
    try {
        std::uint64_t stamp = 0;
        NarrowPathBuffer narrow;
        if (!path_registry.look_up(hash, narrow, &stamp)) return answer;
        if (loose_file_exists(narrow.view())) return not_in_pak;
        path_registry.remove(hash, stamp);
    } catch (...) {
        // Memory ran out copying the path: the game's answer stands.
    }
    return answer;
}
