/*
 * Calls loadFile once with a path held in read-only memory, then reports the path that arrived,
 * its source and whose buffer carried it. Whatever differs from what was passed is reported as a
 * mismatch, and the result line is still said afterwards.
 */
#include "game/armor_commands.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "game/entries.h"
#include "game/game.h"
#include "game/output.h"
#include "game/records.h"

namespace {

constexpr wchar_t guard_unit = 0xBEEF;
constexpr std::size_t guard_units = 16;
constexpr std::int32_t load_value = 0x2A;

std::uint64_t raw(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

void cmd_load_shadow(const std::string& argument) {
    const std::wstring path = widen(argument);
    // The + 1 takes in the terminating NUL: a path of 33 units fills 34, and the guards make it
    // 50.
    std::vector<wchar_t> content(path.c_str(), path.c_str() + path.size() + 1);
    content.resize(content.size() + guard_units, guard_unit);

    // The game's buffer is read-only while the game loads from it: a write
    // into it, or past its end, faults and ends the game.
    const std::size_t bytes = content.size() * sizeof(wchar_t);
    auto* buffer = static_cast<wchar_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    std::memcpy(buffer, content.data(), bytes);
    DWORD old = 0;
    // Must follow the copy, as this function cannot write to the pages from here on.
    VirtualProtect(buffer, bytes, PAGE_READONLY, &old);

    FileObject object{};
    void* result = standin_loadFile(&object, buffer, load_value);
    const CallRecord& record = last_call(GameFunction::loadFile);

    if (record.args[0] != raw(&object)) say_mismatch("loadFile received another object");
    if (record.args[2] != static_cast<std::uint32_t>(load_value)) say_mismatch("loadFile received another value");
    if (result != &object) say_mismatch("loadFile returned another pointer than its object");
    if (std::memcmp(buffer, content.data(), bytes) != 0) say_mismatch("the game's path buffer was changed");
    // Compares addresses, so equal text in another buffer still counts as the plugin's.
    const char* buffer_used = record.args[1] == raw(buffer) ? "the game's buffer" : "a buffer of the plugin";
    // MEM_RELEASE demands a size of 0 and gives back the whole reservation.
    VirtualFree(buffer, 0, MEM_RELEASE);
    say("load-shadow " + argument + " -> " + (record.path_present ? utf8(record.path()) : "(null)") + " from " +
        source_name(record.source) + ", in " + buffer_used);
}
