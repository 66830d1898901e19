#pragma once
// The file version and product version of an executable, from the fixed
// part of its version resource, as Explorer's properties show them.
#include <cstdint>
#include <string>

#include "scan/memory_source.h"

struct VersionInfo {
    bool present = false;        // the image has a version resource with its fixed part
    std::string file_version;    // "1.2.3.4"
    std::string product_version;
};

// Reads the version resource of the image at base in memory (a laid-out
// file or the memory of the running game): its resource directory, the first
// version entry, and its VS_FIXEDFILEINFO. Nothing present when any part is
// missing, unreadable or damaged.
VersionInfo read_version_info(const MemorySource& memory, std::uint64_t base);
