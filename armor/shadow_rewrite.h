#pragma once
// The full-set shadow-mesh redirect, one step of every MHR file request.
#include <string_view>

#include "scan/game_functions.h"

// Leaves both paths as they are, or, while a full armour set is worn and the
// request is for a bone shadow mesh whose armour-specific file exists on disk,
// makes both name that file: narrow_path then views the rewritten narrow path
// and game_path points to a plugin-owned UTF-16 copy of it. Both stay valid
// for the life of the process. The game's own buffer is never written.
void rewrite_shadow_path(std::string_view& narrow_path, GamePath& game_path) noexcept;
