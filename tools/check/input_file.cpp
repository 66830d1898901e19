#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

constexpr std::size_t chunk_size = 4u << 20;

}  // namespace

std::string read_whole_file(const std::filesystem::path& path, std::uint64_t max_size,
                            std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return "no such file";
    if (std::filesystem::is_directory(status)) return "a directory, not a file";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return "cannot read it (" + error.message() + ")";
    if (size > max_size) return "absurd file size " + std::to_string(size) + " bytes";
    std::FILE* file = open_for_reading(path);
    if (file == nullptr) return std::string("cannot open it (") + std::strerror(errno) + ")";
    Progress progress(size, progress_min_bytes);
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t want = std::min(chunk_size, bytes.size() - done);
        const std::size_t got = std::fread(bytes.data() + done, 1, want, file);
        done += got;
        progress.show("reading", done, bytes.size());
        if (got != want) break;
    }
    const bool failed = std::ferror(file) != 0 || done != bytes.size();
    std::fclose(file);
    if (failed) {
        bytes.clear();
        return "cannot read it (a read error, or it changed size while being read)";
    }
    return {};
}
