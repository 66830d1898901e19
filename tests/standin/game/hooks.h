#pragma once
// Whether the plugin has hooked an entry: its code now begins with a jump.
#include <string>

#include "game/entries.h"

// Notes what each entry begins with, before the plugin loads.
void note_entry_starts();

// True when the entry's first instruction is a jmp rel32 (E9) or jmp [rip+x]
// (FF 25) and, once note_entry_starts has run, its first bytes changed since.
bool entry_is_hooked(const GameEntry& entry);

// The names of the hooked entries, blank-separated, or "none".
std::string hooked_entry_names();

// The entries a load method hooks, by the name its method line gives
// ("MHR", "MHR alt2", "DMC5"), blank-separated.
const char* entries_hooked_by(const std::string& method);
