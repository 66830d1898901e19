#include "game/unpack.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "game/output.h"
#include "scan/pattern.h"
#include "scan/signatures.h"

namespace {

constexpr std::size_t page = 4096;

// Zeros in the file (.bss), pages of the main module once loaded.
alignas(4096) std::uint8_t unpacked_pages[3 * page];

// The bytes of a signature text, wildcards as 0xCC.
std::vector<std::uint8_t> bytes_of(const char* text) {
    std::vector<std::uint8_t> bytes = parse_pattern(text);
    for (std::uint8_t& b : bytes) {
        if (b == wildcard_byte) b = 0xCC;
    }
    return bytes;
}

}  // namespace

void cmd_unpack(const std::string& argument) {
    const bool gap = argument == "gap";
    std::uint8_t* hidden = unpacked_pages + page;
    // The first signature in the first page; the others after it there, or
    // with a gap beyond the hidden page.
    std::uint8_t* next = unpacked_pages;
    int written = 0;
    for (std::size_t i = 0; i < signature_count; ++i) {
        // Of CheckFileInPak's alternatives only the first, so that each slot is found once.
        if (i > 0 && std::strcmp(signature_table[i].name, signature_table[i - 1].name) == 0) continue;
        const std::vector<std::uint8_t> bytes = bytes_of(signature_table[i].text);
        std::memcpy(next, bytes.data(), bytes.size());
        next += bytes.size() + 16;
        if (written++ == 0 && gap) next = hidden + page;
    }
    DWORD old = 0;
    VirtualProtect(unpacked_pages, sizeof unpacked_pages, PAGE_EXECUTE_READ, &old);
    std::string line = "unpacked " + std::to_string(written) + " signatures at " +
                       std::to_string(reinterpret_cast<std::uintptr_t>(unpacked_pages));
    if (gap) {
        VirtualProtect(hidden, page, PAGE_NOACCESS, &old);
        line += " gap at " + std::to_string(reinterpret_cast<std::uintptr_t>(hidden));
    }
    FlushInstructionCache(GetCurrentProcess(), unpacked_pages, sizeof unpacked_pages);
    say(line);
}

void cmd_wait(const std::string&) {
    say("waiting " + std::to_string(GetCurrentProcessId()));
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char byte = 0;
    DWORD got = 0;
    while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, &byte, 1, &got, nullptr) && got == 1 &&
           byte != '\n') {
    }
    say("waited");
}
