#pragma once
// The PE32+ headers of an image as it lies in a scan's memory (a laid-out
// file, a dump, a running game): the optional header and the data
// directories that the check's own looks at an image start from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/memory_bytes.h"

// The most functions an image is taken to have: of its exception directory's
// entries, and of those its code shows, the first so many. (A 35 MB MSVC
// library lists 69,000; this many would take an executable of about 500 MB.)
inline constexpr std::size_t max_functions = std::size_t{1} << 20;

// The data directories read.
inline constexpr std::size_t export_directory = 0;
inline constexpr std::size_t import_directory = 1;
inline constexpr std::size_t resource_directory = 2;
inline constexpr std::size_t exception_directory = 3;

// Reads the bytes of memory from address for size bytes in turn, at most
// chunk bytes at a time and never more in scratch, so that a table as large
// as its header claims (in a file, over zeros that take none of its bytes)
// costs no more memory than a chunk: each(bytes) is given the bytes from the
// first not yet used on and returns how many it used (whole entries of a
// table); 0, or memory that cannot be read, ends the reading.
template <typename Each>
void for_each_chunk(const MemorySource& memory, std::uint64_t address, std::uint64_t size, std::size_t chunk,
                    std::vector<std::uint8_t>& scratch, Each&& each) {
    while (size != 0) {
        const std::size_t want = static_cast<std::size_t>(size < chunk ? size : chunk);
        const std::span<const std::uint8_t> bytes = bytes_at(memory, address, want, scratch);
        const std::size_t used = bytes.empty() ? 0 : each(bytes);
        if (used == 0) return;
        address += used;
        size -= used;
    }
}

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

// The RVA and size of the image's data directory of that index, the size cut
// at the image's end; false when the headers are not a PE32+ image's, or it
// has no such directory (an RVA of 0, or one past the image).
bool image_data_directory(const MemorySource& memory, std::uint64_t base, std::size_t index, std::uint32_t& rva,
                          std::uint32_t& size);
