#include "save_image.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "scan/multi_scan.h"

namespace {

constexpr std::size_t chunk_bytes = 4u << 20;

std::string system_message(DWORD code) {
    std::string text = std::system_category().message(static_cast<int>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// The bytes [address, address + size) of the image into `into`: what the
// regions hold, page by page where a whole read is refused, zeros elsewhere.
void read_image_bytes(const MemorySource& memory, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    std::fill(into, into + size, std::uint8_t{0});
    const std::uint64_t end = address + size;
    for (const ScanRegion& region : memory.regions) {
        const std::uint64_t region_end = region.address + region_extent(region);
        const std::uint64_t from = std::max(address, region.address);
        const std::uint64_t to = std::min(end, region_end);
        if (from >= to) continue;
        std::uint8_t* target = into + (from - address);
        const auto count = static_cast<std::size_t>(to - from);
        if (region.data != nullptr) {
            std::copy(region.data + (from - region.address), region.data + (to - region.address), target);
        } else if (memory.read == nullptr || !memory.read(memory.context, from, target, count)) {
            for (std::uint64_t page = from; page < to;) {
                const std::uint64_t page_end = std::min(to, (page / unreadable_page + 1) * unreadable_page);
                const auto piece = static_cast<std::size_t>(page_end - page);
                std::uint8_t* at = into + (page - address);
                if (memory.read == nullptr || !memory.read(memory.context, page, at, piece)) std::fill(at, at + piece, 0);
                page = page_end;
            }
        }
    }
}

}  // namespace

std::string save_target_problem(const std::filesystem::path& file, const std::string& file_text, bool force) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "cannot save the image to " + file_text + ": it is a folder";
    if (!force) return "cannot save the image to " + file_text + ": the file exists (give --force to replace it)";
    return {};
}

std::string save_image(const MemorySource& memory, std::uint64_t base, std::uint64_t size,
                       const std::filesystem::path& file, const std::string& file_text, bool force) {
    const std::string problem = save_target_problem(file, file_text, force);
    if (!problem.empty()) return problem;
    std::filesystem::path partial = file;
    partial += L".partial-" + std::to_wstring(GetCurrentProcessId());
    HANDLE out = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return "cannot save the image to " + file_text + " (" + system_message(GetLastError()) + ")";
    }
    std::vector<std::uint8_t> buffer(chunk_bytes);
    DWORD error = 0;
    for (std::uint64_t done = 0; done < size && error == 0;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, size - done));
        read_image_bytes(memory, base + done, buffer.data(), count);
        DWORD written = 0;
        if (!WriteFile(out, buffer.data(), static_cast<DWORD>(count), &written, nullptr) || written != count) {
            error = GetLastError();
            if (error == 0) error = ERROR_WRITE_FAULT;
        }
        done += count;
    }
    if (!CloseHandle(out) && error == 0) error = GetLastError();
    if (error == 0 && !MoveFileExW(partial.c_str(), file.c_str(), force ? MOVEFILE_REPLACE_EXISTING : 0)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(partial.c_str());
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            return "cannot save the image to " + file_text + ": the file exists (give --force to replace it)";
        }
        return "cannot save the image to " + file_text + " (" + system_message(error) +
               "); nothing was left of the partial file";
    }
    return {};
}
