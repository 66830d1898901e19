#include "function_starts.h"

#include <algorithm>
#include <cstring>

#include "memory_bytes.h"

namespace {

// PE32+ header fields, from the start of the optional header.
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::size_t directory_count_field = 108;
constexpr std::size_t first_directory = 112;
constexpr std::size_t exception_directory = 3;
// One RUNTIME_FUNCTION: begin, end and unwind information, each an RVA.
constexpr std::size_t entry_size = 12;

template <typename T>
bool read(const MemorySource& memory, std::uint64_t address, T& value) {
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> bytes = bytes_at(memory, address, sizeof value, scratch);
    if (bytes.size() < sizeof value) return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

}  // namespace

std::vector<std::uint64_t> function_starts(const MemorySource& memory, std::uint64_t base) {
    std::uint16_t mz = 0;
    std::uint32_t pe_at = 0;
    std::uint32_t signature = 0;
    std::uint16_t magic = 0;
    std::uint32_t directories = 0;
    if (!read(memory, base, mz) || mz != 0x5A4D || !read(memory, base + 0x3C, pe_at)) return {};
    const std::uint64_t optional = base + pe_at + 24;
    if (!read(memory, base + pe_at, signature) || signature != 0x00004550 || !read(memory, optional, magic) ||
        magic != pe32_plus_magic || !read(memory, optional + directory_count_field, directories) ||
        directories <= exception_directory) {
        return {};
    }
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    const std::uint64_t directory = optional + first_directory + 8 * exception_directory;
    if (!read(memory, directory, rva) || !read(memory, directory + 4, size) || rva == 0) return {};
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> table = bytes_at(memory, base + rva, size, scratch);
    const std::size_t entries = std::min<std::size_t>(size, table.size()) / entry_size;
    std::vector<std::uint64_t> starts;
    starts.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        std::uint32_t begin = 0;
        std::memcpy(&begin, table.data() + i * entry_size, sizeof begin);
        if (begin != 0) starts.push_back(begin);
    }
    // The table is sorted in a well-formed image: sort only when it is not.
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

bool is_function_start(const std::vector<std::uint64_t>& starts, std::uint64_t offset) {
    return std::binary_search(starts.begin(), starts.end(), offset);
}
