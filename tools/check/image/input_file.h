#pragma once
// A file named on the command line, mapped read-only into memory instead of
// read into a buffer: the loader's layout then points into it (mmap on
// Linux, a file mapping on Windows).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "image/progress.h"

// Files from this size on show their reading and searching on a terminal.
inline constexpr std::uint64_t progress_min_bytes = 32ull << 20;

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file whole. Returns an empty string on success, otherwise one
    // line saying why it cannot be read (absent, a directory, too large, an
    // error of the system). An empty file maps to no bytes.
    std::string open(const std::filesystem::path& path, std::uint64_t max_size);

    // Brings the file's pages into memory before the search, in steps that
    // progress shows as "reading": a page fault for each page costs more.
    void load(Progress& progress) const;

    // The file's bytes while this lives.
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
#ifdef _WIN32
    void* file_ = nullptr;
    void* mapping_ = nullptr;
#endif
};
