#pragma once
// The DMC5 and MHR alt2 methods' replacements: each sees the game's path
// itself and answers for a loose file there directly, with no registry.
#include "scan/game_functions.h"

// Replaces the game's LookForPathInPAK (DMC5). Calls the game's function once;
// answers not_in_pak instead of a found-in-PAK answer when a loose file is at
// the path.
std::int32_t detour_LookForPathInPAK(void* a1, GamePath path, void* a3, void* a4) noexcept;

// Replaces the game's PathToHash (MHR alt2). Calls the game's function once;
// answers loose_file_hash instead of its hash when a loose file is at the path.
PathHash detour_PathToHash(GamePath path, void* a2, void* a3, void* a4) noexcept;
