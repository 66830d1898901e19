#include "image/unwind_table.h"

#include <algorithm>
#include <cstring>

#include "image/image_directory.h"

namespace {

// One RUNTIME_FUNCTION: begin, end and unwind information, each an RVA.
constexpr std::size_t entry_size = 12;
// SizeOfImage, from the start of the optional header.
constexpr std::size_t size_of_image_field = 56;
// Entries read at a time.
constexpr std::size_t chunk_entries = 4096;

struct Entry {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t unwind = 0;
};

Entry entry_at(const std::uint8_t* bytes) {
    Entry e;
    std::memcpy(&e.begin, bytes, 4);
    std::memcpy(&e.end, bytes + 4, 4);
    std::memcpy(&e.unwind, bytes + 8, 4);
    return e;
}

// The begin of the first entry of the function that e belongs to: e's own
// when its unwind information is not chained, the end of its chain's
// otherwise; false when the chain leaves the image, cannot be read, or is
// longer than max_chain_depth.
//
//   UNWIND_INFO at e.unwind:
//     +0 version (bits 0-2), flags (bits 3-7)   +1 prologue size
//     +2 count of unwind codes                  +3 frame register and offset
//     +4 the codes, 2 bytes each, their count rounded up to even
//     then, when chained, the RUNTIME_FUNCTION of the entry continued
bool chain_root(const MemorySource& memory, std::uint64_t base, std::uint64_t image_size, Entry e, std::uint32_t& root) {
    for (std::size_t depth = 0; depth <= max_chain_depth; ++depth) {
        if (e.unwind == 0 || e.unwind >= image_size) return false;
        std::uint32_t header = 0;
        if (!read_value(memory, base + e.unwind, header)) return false;
        const std::uint8_t flags = static_cast<std::uint8_t>((header & 0xFF) >> 3);
        if ((flags & unwind_flag_chained) == 0) {
            root = e.begin;
            return true;
        }
        const std::uint32_t codes = (header >> 16) & 0xFF;
        const std::uint64_t parent = std::uint64_t{e.unwind} + 4 + 2 * ((codes + 1) & ~1u);
        std::uint8_t bytes[entry_size];
        std::vector<std::uint8_t> scratch;
        if (parent + entry_size > image_size) return false;
        const std::span<const std::uint8_t> read = bytes_at(memory, base + parent, entry_size, scratch);
        if (read.size() < entry_size) return false;
        std::memcpy(bytes, read.data(), entry_size);
        e = entry_at(bytes);
        if (e.begin == 0 || e.end <= e.begin || e.end > image_size) return false;
    }
    return false;
}

}  // namespace

UnwindTable read_unwind_table(const MemorySource& memory, std::uint64_t base) {
    UnwindTable table;
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    const std::uint64_t optional = pe32_plus_optional_header(memory, base);
    std::uint32_t image_size = 0;
    if (optional == 0 || !read_value(memory, optional + size_of_image_field, image_size) ||
        !image_data_directory(memory, base, exception_directory, rva, size) || rva >= image_size) {
        return table;
    }
    table.entries = std::min<std::uint64_t>(size, image_size - rva) / entry_size;

    // Each entry with the begin of its function's first entry (itself for
    // a first entry), or 0 for one that is left out.
    struct Read {
        FunctionExtent range;
        std::uint32_t root = 0;
    };
    std::vector<Read> read;
    // The directory read in chunks: one that claims more than the file
    // holds (zeros in the laid-out image) costs no more than a chunk.
    std::vector<std::uint8_t> scratch;
    for (std::size_t first = 0; first < table.entries && read.size() < max_functions; first += chunk_entries) {
        const std::size_t count = std::min(chunk_entries, table.entries - first);
        const std::span<const std::uint8_t> bytes = bytes_at(memory, base + rva + first * entry_size, count * entry_size, scratch);
        if (bytes.size() < count * entry_size) {
            table.dropped += table.entries - first;
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Entry e = entry_at(bytes.data() + i * entry_size);
            std::uint32_t root = 0;
            if (e.begin == 0 || e.end <= e.begin || e.end > image_size) {
                ++table.dropped;
                continue;
            }
            // An entry whose chain cannot be followed is still code of some
            // function, but begins none.
            if (!chain_root(memory, base, image_size, e, root)) root = 0;
            read.push_back({{e.begin, e.end}, root});
        }
    }
    // The table is sorted in a well-formed image: sort only when it is not.
    auto by_begin = [](const Read& a, const Read& b) {
        if (a.range.begin != b.range.begin) return a.range.begin < b.range.begin;
        return (a.root == a.range.begin) > (b.root == b.range.begin);  // a first entry before a part
    };
    if (!std::is_sorted(read.begin(), read.end(), by_begin)) std::sort(read.begin(), read.end(), by_begin);
    std::uint64_t kept_end = 0;
    for (Read r : read) {
        if (r.range.begin < kept_end) {
            ++table.dropped;
            continue;
        }
        // An entry spans no more than a function is taken to: one that
        // claims the rest of the image hides no entry far after it.
        r.range.end = std::min(r.range.end, r.range.begin + max_function_bytes);
        kept_end = r.range.end;
        if (r.root == r.range.begin) table.functions.push_back(r.range);
        else table.parts.push_back({r.range, r.root});
    }
    return table;
}
