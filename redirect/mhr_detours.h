#pragma once
// The MHR method's replacements of loadFile and CheckFileInPak: loadFile
// remembers which hashes belong to loose files, CheckFileInPak then reports
// those files as not packed while they are on disk.
#include <cstdint>

#include "scan/game_functions.h"

// Replaces the game's loadFile. Records the path's hash when a loose file is
// at the (possibly shadow-rewritten) path, then calls the game's loadFile once
// and returns its result.
void* detour_loadFile(void* object, GamePath path, std::int32_t value) noexcept;

// Replaces the game's CheckFileInPak. Calls the game's function once; answers
// not_in_pak instead of its answer when the hash is recorded and its loose
// file is still there, and forgets a recorded file that is gone.
std::int32_t detour_CheckFileInPak(void* object, PathHash hash) noexcept;
