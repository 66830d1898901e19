#pragma once
// A raw memory dump of the game's own main module, as a modder would take
// one of a running game: its bytes from the module's base for its whole
// size, zeros where no page can be read.
#include <string>

// The "dump <file>" command: writes the dump and prints
// "dump <file> -> base <decimal> size <decimal>".
void cmd_dump(const std::string& file);
