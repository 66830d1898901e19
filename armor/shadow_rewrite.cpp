#include "armor/shadow_rewrite.h"

#include <windows.h>

#include <cwchar>
#include <mutex>
#include <set>
#include <string_view>

#include "armor/full_set.h"
#include "redirect/loose_file.h"
#include "scan/signatures.h"

namespace {

constexpr std::string_view shadow_mesh_text = "_shadow.mesh.2109148288";
constexpr std::string_view bone_text = "bone";

// Rewritten paths too long for the game's buffer, one copy per distinct path,
// kept for the life of the process: the game may hold on to the pointer.
// A set's nodes never move, so handed-out pointers stay valid.
std::set<std::wstring, std::less<>> long_paths;
std::mutex long_paths_lock;

wchar_t* owned_copy(std::wstring path) {
    const std::lock_guard<std::mutex> guard(long_paths_lock);
    return const_cast<wchar_t*>(long_paths.insert(std::move(path)).first->c_str());
}

// The candidate's UTF-16 length in units, its NUL included; 0 when it does
// not convert.
int wide_units(const std::string& candidate) {
    return MultiByteToWideChar(CP_OEMCP, 0, candidate.c_str(), static_cast<int>(candidate.size() + 1),
                               nullptr, 0);
}

}  // namespace

void rewrite_shadow_path(std::string& narrow_path, GamePath& game_path) noexcept {
    try {
        if (!mhr_extras_found || game_functions.reqPlayer == 0) return;
        if (!full_set_active.load()) return;
        if (narrow_path.find(shadow_mesh_text) == std::string::npos) return;
        const std::size_t bone = narrow_path.find(bone_text);
        if (bone == std::string::npos) return;

        std::string candidate = narrow_path;
        candidate.replace(bone, bone_text.size(), copy_current_armor_name());
        if (!loose_file_exists(candidate)) return;

        const int units = wide_units(candidate);
        if (units <= 0) return;
        const int input_size = static_cast<int>(candidate.size() + 1);
        // The game's buffer is known to hold only its own path and NUL; a
        // longer path goes to a copy of ours rather than past its end.
        if (static_cast<std::size_t>(units) <= std::wcslen(game_path) + 1) {
            MultiByteToWideChar(CP_OEMCP, 0, candidate.c_str(), input_size, game_path, units);
        } else {
            std::wstring wide(static_cast<std::size_t>(units), L'\0');
            MultiByteToWideChar(CP_OEMCP, 0, candidate.c_str(), input_size, wide.data(), units);
            wide.pop_back();  // the string keeps its own NUL
            game_path = owned_copy(std::move(wide));
        }
        narrow_path = std::move(candidate);
    } catch (...) {
        // Out of memory or a failed lock: the request keeps its own path.
    }
}
