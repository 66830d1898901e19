#include "armor/shadow_rewrite.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "armor/full_set.h"
#include "redirect/loose_file.h"
#include "redirect/narrow_path.h"
#include "scan/signatures.h"

namespace {

constexpr std::string_view shadow_mesh_text = "_shadow.mesh.2109148288";
constexpr std::string_view bone_text = "bone";

// The copy of one rewritten path that the game is handed. Its buffer is
// apart from the key it is found by, so nothing the game does to it can
// disturb the look-up.
struct OwnedPath {
    std::wstring text;                          // the path in UTF-16; never handed out
    std::unique_ptr<wchar_t[]> handed;          // what the game gets
    std::vector<std::unique_ptr<wchar_t[]>> written;  // copies the game wrote into
};

// One entry per distinct rewritten narrow path, kept for the life of the
// process: the game may hold on to the pointers it was given. A map's nodes
// never move, so the keys that narrow paths view stay put as well.
std::map<std::string, OwnedPath, std::less<>> owned_paths;
std::mutex owned_paths_lock;

std::unique_ptr<wchar_t[]> fresh_copy(const std::wstring& text) {
    std::unique_ptr<wchar_t[]> copy(new wchar_t[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

// The candidate in UTF-16, turned back in the OEM code page of the narrow
// path as the existence test turns it; empty when it does not convert.
std::wstring wide_text(const std::string& candidate) {
    WidePathBuffer wide;
    if (!wide.decode(candidate)) return {};
    return wide.c_str();
}

struct HandedPath {
    std::string_view narrow;  // the entry's key
    wchar_t* wide;            // null when the path does not convert
};

// The copy of a rewritten path to hand the game, made at its first request.
HandedPath owned_copy(const std::string& candidate) {
    const std::lock_guard<std::mutex> guard(owned_paths_lock);
    auto entry = owned_paths.find(candidate);
    if (entry == owned_paths.end()) {
        OwnedPath owned;
        owned.text = wide_text(candidate);
        if (owned.text.empty()) return {{}, nullptr};
        owned.handed = fresh_copy(owned.text);
        entry = owned_paths.emplace(candidate, std::move(owned)).first;
    } else {
        OwnedPath& owned = entry->second;
        const std::size_t bytes = (owned.text.size() + 1) * sizeof(wchar_t);
        if (std::memcmp(owned.handed.get(), owned.text.c_str(), bytes) != 0) {
            // The game wrote into the copy it was given: it keeps that one,
            // and this request gets a fresh copy of the path.
            owned.written.push_back(std::move(owned.handed));
            owned.handed = fresh_copy(owned.text);
        }
    }
    return {entry->first, entry->second.handed.get()};
}

}  // namespace

void rewrite_shadow_path(std::string_view& narrow_path, GamePath& game_path) noexcept {
    try {
        if (!mhr_extras_found || game_functions.reqPlayer == 0) return;
        if (!full_set_active.load()) return;
        if (narrow_path.find(shadow_mesh_text) == std::string_view::npos) return;
        const std::size_t bone = narrow_path.find(bone_text);
        if (bone == std::string_view::npos) return;

        std::string candidate(narrow_path);
        candidate.replace(bone, bone_text.size(), copy_current_armor_name());
        if (!loose_file_exists(candidate)) return;

        // The game's buffer is the game's: it may be read-only, and the game
        // may keep it. It gets a copy of ours instead.
        const HandedPath handed = owned_copy(candidate);
        if (handed.wide == nullptr) return;
        narrow_path = handed.narrow;
        game_path = handed.wide;
    } catch (...) {
        // Out of memory or a failed lock: the request keeps its own path.
    }
}
