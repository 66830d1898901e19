#pragma once
// The x86-64 PE DLLs that Wine installs on this machine: real compiler
// output for the decoder's sweeps.
#include <string>
#include <vector>

namespace wine_dlls {

inline constexpr const char* directory = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

// Every *.dll in the directory, sorted by name.
std::vector<std::string> all();

// The fixed set that the tests sweep: large DLLs of varied code (graphics,
// COM, shell, XML, scripting), together millions of instructions.
std::vector<std::string> test_set();

}  // namespace wine_dlls
