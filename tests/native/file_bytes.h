#pragma once
// Reading fixed-size values out of a file's bytes, bounds checked.
#include <cstdint>
#include <cstring>
#include <vector>

// Copies the T at offset into value; false, with value unchanged, when the
// file ends before the whole value.
template <typename T>
bool read_at(const std::vector<std::uint8_t>& file, std::uint64_t offset, T& value) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}
