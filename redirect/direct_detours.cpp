#include "redirect/direct_detours.h"

#include "plugin/hook_plan.h"
#include "plugin/process_end.h"
#include "redirect/loose_file.h"

// Once the process is ending the game's answer stands, with no file test:
// the threads ExitProcess killed may hold what such a test needs.

std::int32_t detour_LookForPathInPAK(void* a1, GamePath path, void* a3, void* a4) noexcept {
    const std::int32_t answer = as_function<LookForPathInPAK_fn>(trampoline_LookForPathInPAK)(a1, path, a3, a4);
    if (answer == not_in_pak || path == nullptr || path[0] == L'\0' || process_is_shutting_down()) return answer;
    return loose_file_exists(path) ? not_in_pak : answer;
}

PathHash detour_PathToHash(GamePath path, void* a2, void* a3, void* a4) noexcept {
    const PathHash hash = as_function<PathToHash_fn>(trampoline_PathToHash)(path, a2, a3, a4);
    if (path == nullptr || path[0] == L'\0' || process_is_shutting_down()) return hash;
    return loose_file_exists(path) ? loose_file_hash : hash;
}
