/*
 * Saves a block of bytes to a file by way of a temporary file that takes the target's name once it
 * is complete. save_target_problem() judges the target, and save_image() asks it again before
 * writing. One error variable carries the first failure through writing, closing and renaming, so
 * a single block at the end tidies up and words the message.
 */
#include "process/save_image.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace {

// The size is 64-bit but WriteFile takes a 32-bit count, so the bytes go out in pieces: 40 MiB
// makes writes of 16, 16 and 8 MiB.
constexpr std::size_t chunk_bytes = 16u << 20;

std::string system_message(DWORD code) {
    std::string text = std::system_category().message(static_cast<int>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string save_target_problem(const std::filesystem::path& file, const std::string& file_text, bool force) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    // Any failure to get the attributes counts as no file there; a missing parent folder therefore
    // shows only when save_image() creates its file.
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    // Tested before force, which lets a file be replaced but not a folder.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "cannot save the image to " + file_text + ": it is a folder";
    if (!force) return "cannot save the image to " + file_text + ": the file exists (give --force to replace it)";
    return {};
}

std::string save_image(const std::uint8_t* bytes, std::uint64_t size, const std::filesystem::path& file,
                       const std::string& file_text, bool force) {
    const std::string problem = save_target_problem(file, file_text, force);
    if (!problem.empty()) return problem;
    std::filesystem::path partial = file;
    // The process id keeps two runs from sharing a temporary file: image.bin becomes
    // image.bin.partial-1234 in run 1234.
    partial += L".partial-" + std::to_wstring(GetCurrentProcessId());
    HANDLE out = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return "cannot save the image to " + file_text + " (" + system_message(GetLastError()) + ")";
    }
    DWORD error = 0;
    for (std::uint64_t done = 0; done < size && error == 0;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, size - done));
        DWORD written = 0;
        if (!WriteFile(out, bytes + done, static_cast<DWORD>(count), &written, nullptr) || written != count) {
            error = GetLastError();
            if (error == 0) error = ERROR_WRITE_FAULT;
        }
        done += count;
    }
    // The file was opened without sharing, so it must be closed before it can be renamed. It is
    // closed after a failed write too, and the earlier error is kept.
    if (!CloseHandle(out) && error == 0) error = GetLastError();
    // Without force the move itself refuses a target that has appeared since the check above.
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
