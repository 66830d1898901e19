#include "image/function_starts.h"

#include <algorithm>
#include <cstring>

#include "image/image_directory.h"

namespace {

// One RUNTIME_FUNCTION: begin, end and unwind information, each an RVA.
constexpr std::size_t entry_size = 12;
// The entries read at once.
constexpr std::size_t entry_chunk = entry_size * 4096;

}  // namespace

std::vector<std::uint64_t> function_starts(const MemorySource& memory, std::uint64_t base) {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    if (!image_data_directory(memory, base, exception_directory, rva, size)) return {};
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint64_t> starts;
    for_each_chunk(memory, base + rva, size, entry_chunk, scratch, [&](std::span<const std::uint8_t> table) {
        const std::size_t entries = table.size() / entry_size;
        for (std::size_t i = 0; i < entries; ++i) {
            std::uint32_t begin = 0;
            std::memcpy(&begin, table.data() + i * entry_size, sizeof begin);
            if (begin != 0) starts.push_back(begin);
        }
        return starts.size() < max_functions ? entries * entry_size : 0;
    });
    // The table is sorted in a well-formed image: sort only when it is not.
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

bool is_function_start(const std::vector<std::uint64_t>& starts, std::uint64_t offset) {
    return std::binary_search(starts.begin(), starts.end(), offset);
}
