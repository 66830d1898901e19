#include "game/hooks.h"

#include <cstdint>

bool entry_is_hooked(const GameEntry& entry) {
    const auto* code = static_cast<const std::uint8_t*>(entry.address);
    return code[0] == 0xE9 || (code[0] == 0xFF && code[1] == 0x25);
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
