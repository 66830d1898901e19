#pragma once
// The hooks in the copy of the running game's main module, undone where the
// bytes they replaced are known for certain: Brambleclock's own from the
// record it keeps (process/plugin_record.h), another library's from its
// trampoline (process/trampoline_proof.h). What is searched after the
// plugin's detection (candidates, the reference) and what --save-image
// writes is then the module as it was before the hooks. Platform-neutral.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "process/plugin_record.h"
#include "process/trampoline_proof.h"
#include "scan/memory_source.h"

// Whose jump stands at a hooked place.
enum class Hooker : std::uint8_t { none, brambleclock, another_library };

// "Brambleclock" or "another library" ("" for none).
const char* hooker_name(Hooker hooker);

struct HookedPlace {
    std::uint64_t address = 0;
    std::string name;           // the function's name (the record's or the row's found there); empty when unknown
    Hooker by = Hooker::none;   // whose jump stood there as the game was read
    Hooker under = Hooker::none;  // whose jump that hook had been written over, where that is known
    bool restored = false;      // the copy now holds the bytes from before every hook there
    std::string why_not;        // when not restored
};

// The game around its main module, as the undoing reads it.
struct GameMemory {
    // Any of the game's memory (where hooks' jumps lead), never faulting.
    ReadMemory read = nullptr;
    IsExecutable executable = nullptr;
    void* context = nullptr;
    // Brambleclock.dll's module; both 0 when it is not loaded.
    std::uint64_t plugin_begin = 0;
    std::uint64_t plugin_end = 0;
};

// A place that the plugin's detection found hooked, with its row's name.
struct KnownHook {
    std::uint64_t address = 0;
    std::string name;
};

// Who hooked the place at address, from the jumps that start there (in the
// module's bytes as read, image from base, then in the game's memory): a
// chain of jumps that reaches Brambleclock.dll is Brambleclock's hook, any
// other jump another library's; none when address does not start with a
// hook's jump.
Hooker hooker_at(std::span<const std::uint8_t> image, std::uint64_t base, std::uint64_t address, const GameMemory& game);

// Undoes in image (the module's bytes from base, as read; the module spans
// module_size of them) what can be undone: each hook of the record first,
// exactly, the bytes of the instructions its jump covers put back; then
// each place a trampoline proves (also where the record's bytes were
// another library's jump). Names every place found hooked: those of the
// record, those proved, and the known ones, which stay hooked where nothing
// proves their bytes. In ascending order of address.
std::vector<HookedPlace> undo_hooks(std::span<std::uint8_t> image, std::uint64_t base, std::uint64_t module_size,
                                    const GameMemory& game, const PluginRecord& record,
                                    const std::vector<JumpBack>& backs, const std::vector<KnownHook>& known);
