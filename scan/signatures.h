#pragma once
// The game functions the plugin looks for, their byte signatures, and the
// load method that the ones found decide. Platform-neutral but for
// scan_signatures, which searches this process's main module (Windows).
#include <cstddef>
#include <cstdint>

// Address of the first byte of each located game function; 0 until located.
// Filled at most once, never cleared.
struct GameFunctions {
    std::uint64_t PathToHash = 0;
    std::uint64_t LookForPathInPAK = 0;
    std::uint64_t CheckFileInPak = 0;
    std::uint64_t loadFile = 0;
    std::uint64_t _CloseHandle = 0;  // only a condition of the MHR method
    std::uint64_t reqPlayer = 0;
    std::uint64_t loadFile_step2 = 0;  // located and logged, used by no method
    // Bit r set: row r of the signature table filled its slot with a place
    // where another library had already hooked the function (a jump over its
    // first bytes, the rest intact). Set together with the slot.
    std::uint64_t hooked_rows = 0;
};

// The most rows a table searched by detection may have: one bit each in
// GameFunctions::hooked_rows.
inline constexpr std::size_t max_table_rows = 64;

// The strategy by which the game is made to load loose files.
enum class LoadMethod : std::int32_t {
    None = 0,     // not chosen yet
    Mhr = 1,      // path registry fed by loadFile, answered in CheckFileInPak
    Dmc5 = 3,     // LookForPathInPAK reports loose files as not packed
    MhrAlt2 = 4,  // PathToHash gives loose files a hash no archive holds
};

// One row of the signature table.
struct Signature {
    const char* name;                       // slot name, also written to the log
    const char* text;                       // signature text, logged as written
    std::uint64_t GameFunctions::*slot;     // the slot a unique match fills
};

// Rows of the signature table.
inline constexpr std::size_t signature_count = 9;

// The signature table, in scan order. The three CheckFileInPak rows are
// alternatives: once one of them fills the slot the others are skipped.
extern const Signature signature_table[signature_count];

// Written only by the worker thread during detection, before any hook exists;
// only read afterwards.
extern GameFunctions game_functions;
extern LoadMethod load_method;
extern bool mhr_extras_found;

// One detection attempt over this process's main module into the globals
// above: scans for every signature whose slot is still empty, chooses the
// load method from the slots, writes the attempt's lines to the log and
// flushes it. True once a method has been chosen. Windows only.
bool scan_signatures();
