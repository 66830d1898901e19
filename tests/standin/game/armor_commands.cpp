#include "game/armor_commands.h"

#include <cstdint>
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
    std::vector<wchar_t> buffer(path.c_str(), path.c_str() + path.size() + 1);
    buffer.resize(buffer.size() + guard_units, guard_unit);

    FileObject object{};
    void* result = standin_loadFile(&object, buffer.data(), load_value);
    const CallRecord& record = last_call(GameFunction::loadFile);

    if (record.args[0] != raw(&object)) say_mismatch("loadFile received another object");
    if (record.args[2] != static_cast<std::uint32_t>(load_value)) say_mismatch("loadFile received another value");
    if (result != &object) say_mismatch("loadFile returned another pointer than its object");
    for (std::size_t i = path.size() + 1; i < buffer.size(); ++i) {
        if (buffer[i] != guard_unit) {
            say_mismatch("the path buffer was written past its end");
            break;
        }
    }
    const char* buffer_used = record.args[1] == raw(buffer.data()) ? "the game's buffer" : "a buffer of the plugin";
    say("load-shadow " + argument + " -> " + (record.path_present ? utf8(record.path) : "(null)") + " from " +
        source_name(record.source) + ", in " + buffer_used);
}
