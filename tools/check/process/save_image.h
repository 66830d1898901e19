#pragma once
// --save-image: the running game's main module written to a file as it was
// read (gaps as zeros), for a maintainer to check with --image FILE --base
// ADDRESS (Windows).
#include <cstdint>
#include <filesystem>
#include <string>


// Why the file cannot be the target ("exists; ..."), or an empty string:
// checked before the game is read, so that a refusal costs nothing.
std::string save_target_problem(const std::filesystem::path& file, const std::string& file_text, bool force);

// Writes size bytes to `file`: to a temporary file beside it, renamed to
// it at the end (replacing an existing file only with force), so that
// `file` is never half-written; on any failure the temporary file is
// removed. Returns an empty string or the one line that says what failed.
std::string save_image(const std::uint8_t* bytes, std::uint64_t size, const std::filesystem::path& file,
                       const std::string& file_text, bool force);
