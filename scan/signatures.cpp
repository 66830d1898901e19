/*
 * Holds the detection results and the table of signatures to search for. A row names the
 * GameFunctions slot it fills by a pointer to member, which lets several rows share one slot, as
 * the CheckFileInPak rows do. A row's index is also its bit in hooked_rows, so moving a row
 * changes which bit stands for it, and adding one means raising signature_count as well.
 */
#include "scan/signatures.h"

// The member initialisers make every slot 0, which reads as not located.
GameFunctions game_functions;
LoadMethod load_method = LoadMethod::None;
bool mhr_extras_found = false;

// clang-format off
const Signature signature_table[signature_count] = {
    {"PathToHash",       "40 55 53 41 56 48 8d ac 24 c0 f0 ff ff", &GameFunctions::PathToHash},
    {"LookForPathInPAK", "40 55 41 54 41 55 41 57 48 8D AC 24 C8 F0 FF FF", &GameFunctions::LookForPathInPAK},
    {"CheckFileInPak",   "48 89 6C 24 20 41 56 48 83 EC 20 48 83 B9 A8 00 00 00 00", &GameFunctions::CheckFileInPak},
    {"CheckFileInPak",   "48 89 6C 24 20 41 56 48 83 EC 20 45 33 C0", &GameFunctions::CheckFileInPak},
    {"CheckFileInPak",   "41 56 41 57 48 83 EC 28 48 83 B9 A8 00 00 00 00", &GameFunctions::CheckFileInPak},
    {"loadFile",         "40 53 48 83 EC 20 48 8B D9 E8 ? ? ? ? 48 8D 05 ? ? ? ? 48 89 03 33 C0 48 89 83 98 00 00 00 48 89 83 A0 00 00 00 48 89 83 A8 00 00 00 48 8B C3 48 83 C4 20 5B C3", &GameFunctions::loadFile},
    {"_CloseHandle",     "40 53 48 83 EC 20 48 8B D9 E8 ? ? ? ? 48 8B 4B 50 48 85 c9 74 0E FF 15 ? ? ? ? 48 C7 43 50 00 00 00 00 48 83 C4 20 5B C3", &GameFunctions::_CloseHandle},
    {"reqPlayer",        "4C 8B DC 49 89 5B 08 55 56 57 41 54 41 55 41 56 41 57 48 83 EC 50 48 8B 42 50 49 8B F0 4C 8B FA 48 89 44 24 40 48 8B D0 41 C6 43 18 00 4D 8D 43 18 48 8B D9 E8", &GameFunctions::reqPlayer},
    {"loadFile_step2",   "48 89 5C 24 08 48 89 6C 24 10 48 89 74 24 18 57 48 83 EC 20 48 8B F1 44 89 41 08", &GameFunctions::loadFile_step2},
};
// clang-format on
