/*
 * Undoes the XOR on each entry whose form is FORM_SCRAMBLED, in place and one entry at a time. XOR
 * is its own inverse, so this must run just once: a second run would scramble the entries again.
 */
#include "game/late.h"

#include <windows.h>

#include <cstdint>

#include "game/entries.h"
#include "game/output.h"
#include "game/variant.h"

void restore_scrambled_entries() {
    const GameEntries entries = game_entries();
    for (const GameEntry* entry = entries.begin; entry != entries.end; ++entry) {
        if (entry->form != FORM_SCRAMBLED) continue;
        void* code = const_cast<void*>(entry->address);
        DWORD old_protection = 0;
        // Executable as well as writable: the page may hold the code that runs now.
        if (!VirtualProtect(code, STANDIN_SCRAMBLED_SIZE, PAGE_EXECUTE_READWRITE, &old_protection)) {
            say(std::string("restore failed for ") + entry->name + ": error " + std::to_string(GetLastError()));
            // One entry that cannot be made writable does not keep the others from being restored.
            continue;
        }
        auto* bytes = static_cast<std::uint8_t*>(code);
        for (int i = 0; i < STANDIN_SCRAMBLED_SIZE; ++i) bytes[i] ^= STANDIN_SCRAMBLE_KEY;
        DWORD unused = 0;
        VirtualProtect(code, STANDIN_SCRAMBLED_SIZE, old_protection, &unused);
        // Keeps the processor from running stale instructions at this address.
        FlushInstructionCache(GetCurrentProcess(), code, STANDIN_SCRAMBLED_SIZE);
        say(std::string("restored ") + entry->name);
    }
}
