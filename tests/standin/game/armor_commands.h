#pragma once
// Driver commands for full armour sets and their shadow meshes.
#include <string>

// load-shadow <path>: loadFile with the path in a buffer that holds exactly
// the path and its NUL, followed by guard units. Reports the path the game
// loaded, where from, and whether it came in the game's own buffer; a guard
// unit that changed is a mismatch.
void cmd_load_shadow(const std::string& argument);
