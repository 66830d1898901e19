#pragma once
// Another library that hooks one of the game's functions before the plugin
// loads, as common hooking libraries do: the entry's first whole instructions
// move to a trampoline of its own, and its jump takes their place.
#include <string>

// Places the hook that request names, "<entry>:<kind>", reporting it:
//   e9         jmp rel32 to the library's detour; the replaced bytes after
//              the jump stay as they were
//   e9-nops    the same, nops up to the next instruction
//   e9-int3    the same, int3 up to the next instruction
//   ff25       jmp [rip+0] and the detour's 8-byte address
//   e9-data    jmp rel32 into data that cannot run (the game must not call it)
//   ff25-data  jmp [rip+0] to such data
// False when the request or the entry's code does not allow it.
bool place_foreign_hook(const std::string& request);

// The command "foreign-calls": prints the detour's calls since the last time.
void cmd_foreign_calls(const std::string& argument);
