/*
 * Scans the table from game_entries() in order to find an entry, and maps form codes to fixed
 * words.
 */
#include "game/entries.h"

#include "game/variant.h"

const GameEntry* find_entry(std::string_view name) {
    const GameEntries entries = game_entries();
    for (const GameEntry* entry = entries.begin; entry != entries.end; ++entry) {
        // Compares whole text, case included; the first match wins.
        if (name == entry->name) return entry;
    }
    return nullptr;
}

const char* form_name(int form) {
    switch (form) {
        case FORM_PLAIN: return "plain";
        case FORM_SIGNATURE: return "signature";
        case FORM_SCRAMBLED: return "scrambled";
        case FORM_3A: return "signature-3a";
        case FORM_3B: return "signature-3b";
        case FORM_3C: return "signature-3c";
        // A form added without its own case prints as this.
        default: return "unknown";
    }
}
