#pragma once
// Reading a file's bytes, and fixed-size values out of them, bounds checked.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the whole file at path into file; false, saying why in error, when
// it cannot be opened.
inline bool read_file(const std::string& path, std::vector<std::uint8_t>& file, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Copies the T at offset into value; false, with value unchanged, when the
// file ends before the whole value.
template <typename T>
bool read_at(const std::vector<std::uint8_t>& file, std::uint64_t offset, T& value) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}
