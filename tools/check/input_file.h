#pragma once
// Reading the whole of a file named on the command line.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "progress.h"

// Files from this size on show their reading and searching on a terminal.
inline constexpr std::uint64_t progress_min_bytes = 32ull << 20;

// Reads the file whole into bytes. Returns an empty string on success,
// otherwise one line saying why it cannot be read (absent, a directory, too
// large, a read error).
std::string read_whole_file(const std::filesystem::path& path, std::uint64_t max_size, std::vector<std::uint8_t>& bytes);
