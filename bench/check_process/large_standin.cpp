// A stand-in game with a 256 MiB main module, for the benchmark of the check
// reading a running game: its image holds pseudo-random bytes (zeros in its
// file, filled at start) and each signature of the plugin's table once, as
// found or, with "changed", with one byte changed. It prints
// "waiting <process id>" and runs until its standard input closes.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scan/pattern.h"
#include "scan/signatures.h"

namespace {

constexpr std::size_t image_bytes = 256u << 20;
alignas(4096) std::uint8_t image[image_bytes];

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool changed = argc > 1 && std::wstring(argv[1]) == L"changed";
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t at = 0; at < image_bytes; at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(image + at, &state, 8);
    }
    for (std::size_t i = 0; i < signature_count; ++i) {
        if (i > 0 && std::strcmp(signature_table[i].name, signature_table[i - 1].name) == 0) continue;
        std::vector<std::uint8_t> bytes = parse_pattern(signature_table[i].text);
        for (std::uint8_t& b : bytes) {
            if (b == wildcard_byte) b = 0xCC;
        }
        if (changed) bytes[bytes.size() / 2] ^= 0x5A;
        std::memcpy(image + (i + 1) * (image_bytes / 16), bytes.data(), bytes.size());
    }
    std::printf("waiting %lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    char byte = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got == 1) {
    }
    return 0;
}
