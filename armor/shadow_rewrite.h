#pragma once
// The full-set shadow-mesh redirect, one step of every MHR file request.
#include <string>

#include "scan/game_functions.h"

// Leaves both paths as they are, or, while a full armour set is worn and the
// request is for a bone shadow mesh whose armour-specific file exists on disk,
// makes both name that file. game_path may then point to a plugin-owned copy
// of the new path when the game's buffer is too small to hold it.
void rewrite_shadow_path(std::string& narrow_path, GamePath& game_path) noexcept;
