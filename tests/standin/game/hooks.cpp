/*
 * Decides whether an entry is hooked by looking at its code bytes, not by asking the plugin.
 * note_entry_starts keeps a copy of each entry's start, and entry_is_hooked later wants both a
 * jump at the entry and a change from that copy. The copy must therefore be taken after any
 * foreign hook is placed and before the plugin loads.
 */
#include "game/hooks.h"

#include <array>

#include <cstdint>
#include <cstring>
#include <map>

namespace {

// Bytes of an entry compared with what it held before the plugin loaded.
constexpr std::size_t noted_size = 16;

std::map<const void*, std::array<std::uint8_t, noted_size>>& noted_starts() {
    static std::map<const void*, std::array<std::uint8_t, noted_size>> starts;
    return starts;
}

}  // namespace

void note_entry_starts() {
    const GameEntries entries = game_entries();
    for (const GameEntry* entry = entries.begin; entry != entries.end; ++entry) {
        // Copying again replaces the earlier bytes and so moves the point of comparison.
        std::memcpy(noted_starts()[entry->address].data(), entry->address, noted_size);
    }
}

bool entry_is_hooked(const GameEntry& entry) {
    const auto* code = static_cast<const std::uint8_t*>(entry.address);
    if (!(code[0] == 0xE9 || (code[0] == 0xFF && code[1] == 0x25))) return false;
    // Another library's jump, placed before the plugin loaded, is not the plugin's.
    const auto noted = noted_starts().find(entry.address);
    // An entry without a noted start is judged by its jump alone.
    return noted == noted_starts().end() || std::memcmp(noted->second.data(), code, noted_size) != 0;
}

std::string hooked_entry_names() {
    std::string names;
    const GameEntries entries = game_entries();
    for (const GameEntry* entry = entries.begin; entry != entries.end; ++entry) {
        if (!entry_is_hooked(*entry)) continue;
        if (!names.empty()) names += ' ';
        names += entry->name;
    }
    return names.empty() ? "none" : names;
}

const char* entries_hooked_by(const std::string& method) {
    if (method == "MHR") return "loadFile CheckFileInPak reqPlayer";
    if (method == "MHR alt2") return "PathToHash";
    if (method == "DMC5") return "LookForPathInPAK";
    return "";
}
