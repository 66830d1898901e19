#include "image/input_file.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

// The checks that need no opened file, with their one-line answers.
std::string check_path(const std::filesystem::path& path, std::uint64_t max_size, std::uint64_t& size) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return "no such file";
    if (std::filesystem::is_directory(status)) return "a directory, not a file";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    size = std::filesystem::file_size(path, error);
    if (error) return "cannot read it (" + error.message() + ")";
    if (size > max_size) return "absurd file size " + std::to_string(size) + " bytes";
    return {};
}

// The step of MappedFile::load.
constexpr std::size_t load_step = 8u << 20;

// Reads one byte of each page of the step, which the system answers by
// mapping the page (and its neighbours).
void touch_pages(const std::uint8_t* data, std::size_t size) {
    const volatile std::uint8_t* bytes = data;
    std::uint8_t sink = 0;
    for (std::size_t at = 0; at < size; at += 4096) sink = static_cast<std::uint8_t>(sink + bytes[at]);
    static_cast<void>(sink);
}

#ifdef _WIN32
std::string system_message(DWORD code) { return std::system_category().message(static_cast<int>(code)); }
#endif

}  // namespace

void MappedFile::load(Progress& progress) const {
    for (std::size_t done = 0; done < size_;) {
        const std::size_t step = std::min(load_step, size_ - done);
#if defined(MADV_POPULATE_READ)
        // One call maps the step's pages without a fault for each.
        if (madvise(const_cast<std::uint8_t*>(data_ + done), step, MADV_POPULATE_READ) != 0) touch_pages(data_ + done, step);
#else
        touch_pages(data_ + done, step);
#endif
        done += step;
        progress.show("reading", done, size_);
    }
}

#ifdef _WIN32

std::string MappedFile::open(const std::filesystem::path& path, std::uint64_t max_size) {
    std::uint64_t expected = 0;
    const std::string problem = check_path(path, max_size, expected);
    if (!problem.empty()) return problem;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot open it (" + system_message(GetLastError()) + ")";
    file_ = file;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return "cannot read it (" + system_message(GetLastError()) + ")";
    if (static_cast<std::uint64_t>(size.QuadPart) > max_size) {
        return "absurd file size " + std::to_string(size.QuadPart) + " bytes";
    }
    if (size.QuadPart == 0) return {};
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return "cannot map it (" + system_message(GetLastError()) + ")";
    mapping_ = mapping;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return "cannot map it (" + system_message(GetLastError()) + ")";
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = static_cast<std::size_t>(size.QuadPart);
    return {};
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != nullptr) CloseHandle(file_);
}

#else

std::string MappedFile::open(const std::filesystem::path& path, std::uint64_t max_size) {
    std::uint64_t expected = 0;
    const std::string problem = check_path(path, max_size, expected);
    if (!problem.empty()) return problem;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open it (") + std::strerror(errno) + ")";
    struct stat info {};
    std::string result;
    if (fstat(fd, &info) != 0) {
        result = std::string("cannot read it (") + std::strerror(errno) + ")";
    } else if (!S_ISREG(info.st_mode)) {
        result = "not a regular file";
    } else if (static_cast<std::uint64_t>(info.st_size) > max_size) {
        result = "absurd file size " + std::to_string(info.st_size) + " bytes";
    } else if (info.st_size > 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            result = std::string("cannot map it (") + std::strerror(errno) + ")";
        } else {
            data_ = static_cast<const std::uint8_t*>(view);
            size_ = size;
        }
    }
    ::close(fd);
    return result;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
}

#endif
