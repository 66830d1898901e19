#include "linux_archives.h"

#include <algorithm>
#include <filesystem>

namespace linux_archives {
namespace {

std::vector<std::string> in_directory(std::initializer_list<const char*> names) {
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(std::string(directory) + "/" + name);
    return paths;
}

}  // namespace

std::vector<std::string> all() {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind("lib", 0) == 0 && entry.path().extension() == ".a") {
            paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> required_set() { return in_directory({"libc.a", "libmvec.a"}); }

std::vector<std::string> optional_set() { return in_directory({"libcrypto.a", "libgcrypt.a"}); }

}  // namespace linux_archives
