#pragma once
// The game as a packed one runs: signature functions that exist only once it
// has started, written into its own image at run time, and commands that hold
// the game open while a tool looks at it from outside.
#include <string>

// "unpack" writes every signature of the plugin's table (CheckFileInPak's
// first alternative only, wildcards as 0xCC) into pages of the game's own
// image that its file holds as zeros, and makes them executable:
// "unpacked <n> signatures at <decimal address>". "unpack gap" also makes
// the page after the first signature's page unreadable (PAGE_NOACCESS), the
// later signatures lying beyond it: "... gap at <decimal address>".
void cmd_unpack(const std::string& argument);

// "wait" prints "waiting <process id>" and blocks until a line arrives on
// standard input or it is closed; then "waited".
void cmd_wait(const std::string& argument);
