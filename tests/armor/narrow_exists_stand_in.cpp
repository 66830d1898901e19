// The narrow existence test, until the loose-file test of redirect/ is here:
// present when the file system knows the path, decoded in the ANSI code page.
#include <windows.h>

#include <string>
#include <string_view>

bool loose_file_exists(std::string_view narrow_path) noexcept {
    if (narrow_path.empty()) return false;
    const std::string path(narrow_path);
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
