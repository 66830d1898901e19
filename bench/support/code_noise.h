#pragma once
// Bytes that look like code to a scan (no byte more common than another),
// the same every run: a xorshift sequence.
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<std::uint8_t> code_noise(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, bytes.size() - i < 8 ? bytes.size() - i : 8);
    }
    return bytes;
}
