#pragma once
// Loads the plugin the way the host does: LoadLibrary of the DLL, then its
// two exports, the version query first and the initialise call second.
#include <string>

// Loads the DLL at path and calls its exports, reporting each step.
// False when the library did not load.
bool load_plugin(const std::wstring& path);

// Where the host finds the plugin by default: Brambleclock.dll beside the exe.
std::wstring default_plugin_path();
