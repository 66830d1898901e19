#pragma once
// The PE32+ headers of an image as it lies in a scan's memory (a laid-out
// file, a dump, a running game): the optional header and the data
// directories that the check's own looks at an image start from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/memory_bytes.h"

// The data directories read.
inline constexpr std::size_t export_directory = 0;
inline constexpr std::size_t import_directory = 1;
inline constexpr std::size_t resource_directory = 2;
inline constexpr std::size_t exception_directory = 3;

// A value from memory at address; false when it cannot be read whole.
template <typename T>
bool read_value(const MemorySource& memory, std::uint64_t address, T& value) {
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = bytes_at(memory, address, sizeof value, scratch);
    if (bytes.size() < sizeof value) return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

// The address of the optional header of the image at base, or 0 when its
// headers are not a PE32+ image's.
std::uint64_t pe32_plus_optional_header(const MemorySource& memory, std::uint64_t base);

// The RVA and size of the image's data directory of that index; false when
// the headers are not a PE32+ image's, or it has no such directory (an RVA
// of 0).
bool image_data_directory(const MemorySource& memory, std::uint64_t base, std::size_t index, std::uint32_t& rva,
                          std::uint32_t& size);
