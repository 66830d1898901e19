#pragma once
// The game's entries called from another module's exit code, as a library
// loaded into the game may do at the end of the process.
#include <string>

// "exit-calls <path>": loads exit_caller.dll from the working folder, has it
// call back at the detach of the ending process, and ends the process with
// ExitProcess(0) (so it is the last step). The callback asks
// CheckFileInPak, LookForPathInPAK and PathToHash about the path through the
// entries (hooked or not) and through the game's own implementations, and
// loads it, printing
//   exit CheckFileInPak game <index> entry <index>
//   exit LookForPathInPAK game <index> entry <index>
//   exit PathToHash game <hash> entry <hash>
//   exit load <path> -> <source>
// straight to the output handle. Prints "exit calls armed" or why not.
void cmd_exit_calls(const std::string& argument);
