#pragma once
// --save-image: the running game's main module written to a file as it was
// read, for a maintainer to check with --image FILE --base ADDRESS (Windows).
#include <cstdint>
#include <filesystem>
#include <string>

#include "scan/memory_source.h"

// Why the file cannot be the target ("exists; ..."), or an empty string:
// checked before the game is read, so that a refusal costs nothing.
std::string save_target_problem(const std::filesystem::path& file, const std::string& file_text, bool force);

// Writes the size bytes from base: the regions' bytes as the reader gives
// them, zeros for every page outside the regions or that the reader
// refuses. Written to a temporary file beside `file` and renamed to it at
// the end (replacing an existing file only with force), so that `file` is
// never half-written; on any failure the temporary file is removed. Returns
// an empty string or the one line that says what failed.
std::string save_image(const MemorySource& memory, std::uint64_t base, std::uint64_t size,
                       const std::filesystem::path& file, const std::string& file_text, bool force);
