#pragma once
// A small reader of x86-64 PE images on disk: sections and the function
// table of the exception directory (.pdata), enough to find the code of
// every function for the decoder's sweeps.
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

// One RUNTIME_FUNCTION entry: the function's code is [begin, end) and its
// unwind information at unwind, as RVAs.
struct Function {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t unwind = 0;
};

struct Section {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t characteristics = 0;
};

// A PE32+ file read whole into memory.
struct Image {
    std::vector<std::uint8_t> file;
    std::vector<Section> sections;
    std::vector<Function> functions;

    // The file bytes of [rva, rva + size), or nullptr where the range is not
    // entirely backed by one section's raw data.
    const std::uint8_t* bytes_at(std::uint32_t rva, std::uint32_t size) const;
};

// Loads the file at path; on failure returns false and says why in error.
bool load_image(const std::string& path, Image& image, std::string& error);

}  // namespace pe
