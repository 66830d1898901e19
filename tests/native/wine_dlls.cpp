#include "wine_dlls.h"

#include <algorithm>
#include <filesystem>

namespace wine_dlls {

std::vector<std::string> all() {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".dll") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> test_set() {
    static const char* const names[] = {
        "mshtml.dll", "wined3d.dll", "shell32.dll", "msxml3.dll",  "windowscodecs.dll",
        "msi.dll",    "kernelbase.dll", "ole32.dll", "actxprxy.dll", "comctl32.dll",
    };
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(std::string(directory) + "/" + name);
    return paths;
}

}  // namespace wine_dlls
