#include "redirect/mhr_detours.h"

#include <optional>
#include <string>
#include <utility>

#include "armor/shadow_rewrite.h"
#include "plugin/hook_plan.h"
#include "redirect/loose_file.h"
#include "redirect/narrow_path.h"
#include "redirect/path_registry.h"
#include "scan/signatures.h"

void* detour_loadFile(void* object, GamePath path, std::int32_t value) noexcept {
    // The shadow rewrite may hand over a plugin-owned buffer; the game gets that one.
    GamePath requested = path;
    if (path != nullptr) {
        try {
            std::string narrow = to_narrow_path(requested);
            rewrite_shadow_path(narrow, requested);
            const PathHash hash =
                as_function<PathToHash_fn>(game_functions.PathToHash)(requested, nullptr, nullptr, nullptr);
            // Recorded before the game's loadFile runs, so that the CheckFileInPak
            // it makes on the way already finds the entry.
            if (loose_file_exists(narrow)) path_registry.record(hash, std::move(narrow));
        } catch (...) {
            // Memory ran out: the request goes on, unrecorded.
        }
    }
    return as_function<loadFile_fn>(trampoline_loadFile)(object, requested, value);
}

std::int32_t detour_CheckFileInPak(void* object, PathHash hash) noexcept {
    const std::int32_t answer = as_function<CheckFileInPak_fn>(trampoline_CheckFileInPak)(object, hash);
    if (answer == not_in_pak) return answer;
    try {
        std::uint64_t stamp = 0;
        const std::optional<std::string> narrow = path_registry.look_up(hash, &stamp);
        if (!narrow) return answer;
        if (loose_file_exists(*narrow)) return not_in_pak;
        path_registry.remove(hash, stamp);
    } catch (...) {
        // Memory ran out copying the path: the game's answer stands.
    }
    return answer;
}
