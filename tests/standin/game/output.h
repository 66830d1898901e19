#pragma once
// The stand-in's output: one line per event on stdout, flushed at once, so
// that tests and the demo can read it while the game runs.
#include <string>
#include <string_view>

// Writes one event line (a newline is added).
void say(std::string_view line);

// Writes one event line reporting a fault of the game's own checks, and
// remembers that one happened (the exit code shows it).
void say_mismatch(std::string_view line);
bool any_mismatch();

// UTF-16 to UTF-8 and back, for paths in the output and on the command line.
std::string utf8(std::wstring_view text);
std::wstring widen(std::string_view text);

// A game path for the output: its text, or "(null)".
std::string path_text(const wchar_t* path);
