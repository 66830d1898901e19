/*
 * Copies the main module's memory into a zeroed buffer, region by region, and writes it to a file
 * in one piece. Because the buffer has the size of the loaded image, an offset in the file equals
 * the offset from the module's base, even past gaps that cannot be read.
 */
#include "game/image_dump.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "game/output.h"

namespace {

// Execute-only regions are dumped too, read as the plugin reads them.
bool readable(const MEMORY_BASIC_INFORMATION& region) {
    return region.State == MEM_COMMIT && (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

}  // namespace

void cmd_dump(const std::string& file) {
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &info, sizeof info)) {
        say("dump " + file + " -> no module information");
        return;
    }
    const auto* base = static_cast<const std::uint8_t*>(info.lpBaseOfDll);
    std::vector<std::uint8_t> bytes(info.SizeOfImage, 0);
    std::size_t at = 0;
    while (at < bytes.size()) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(base + at, &region, sizeof region) == 0) break;
        // The region's end as an offset from base: a region at base + 0x1000 of size 0x3000 ends
        // at 0x4000. The next line cuts off what lies past the image.
        const std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(region.BaseAddress) - base) +
                                region.RegionSize;
        const std::size_t stop = end < bytes.size() ? end : bytes.size();
        // What cannot be read stays zeros.
        if (readable(region) && !ReadProcessMemory(GetCurrentProcess(), base + at, bytes.data() + at, stop - at, nullptr)) {
            // A failed read may have copied part of the range, so it is cleared again.
            std::memset(bytes.data() + at, 0, stop - at);
        }
        at = stop;
    }
    std::FILE* out = std::fopen(file.c_str(), "wb");
    const bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr) std::fclose(out);
    say("dump " + file + " -> " +
        (written ? "base " + std::to_string(reinterpret_cast<std::uintptr_t>(base)) + " size " +
                       std::to_string(bytes.size())
                 : std::string("not written")));
}
