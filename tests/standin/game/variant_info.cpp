// What differs between the stand-in variants on the C++ side: the entries
// this build holds, and how the game looks its files up.
#include "game/variant.h"

#include <iterator>

#include "game/entries.h"
#include "game/variant_info.h"

namespace {

// One row per entry: its name, its address and the form it was built in. The first seven are in
// every build; decoys, the data copy and the twin join only when their macros ask, so two decoys
// alone give nine rows. The data copy is listed as FORM_SIGNATURE whatever STANDIN_FORM_REQPLAYER
// says.
const GameEntry entries[] = {
    {"PathToHash", reinterpret_cast<const void*>(&standin_PathToHash), STANDIN_FORM_PATHTOHASH},
    {"LookForPathInPAK", reinterpret_cast<const void*>(&standin_LookForPathInPAK), STANDIN_FORM_LOOKFORPATHINPAK},
    {"CheckFileInPak", reinterpret_cast<const void*>(&standin_CheckFileInPak), STANDIN_FORM_CHECKFILEINPAK},
    {"loadFile", reinterpret_cast<const void*>(&standin_loadFile), STANDIN_FORM_LOADFILE},
    {"_CloseHandle", reinterpret_cast<const void*>(&standin__CloseHandle), STANDIN_FORM_CLOSEHANDLE},
    {"reqPlayer", reinterpret_cast<const void*>(&standin_reqPlayer), STANDIN_FORM_REQPLAYER},
    {"loadFile_step2", reinterpret_cast<const void*>(&standin_loadFile_step2), STANDIN_FORM_LOADFILE_STEP2},
#if STANDIN_CHECKFILEINPAK_DECOYS >= 1
    {"CheckFileInPak_decoy1", reinterpret_cast<const void*>(&standin_CheckFileInPak_decoy1),
     STANDIN_FORM_CHECKFILEINPAK_DECOY},
#endif
#if STANDIN_CHECKFILEINPAK_DECOYS >= 2
    {"CheckFileInPak_decoy2", reinterpret_cast<const void*>(&standin_CheckFileInPak_decoy2),
     STANDIN_FORM_CHECKFILEINPAK_DECOY},
#endif
#if STANDIN_REQPLAYER_IN_DATA
    {"reqPlayer_data", standin_reqPlayer_data, FORM_SIGNATURE},
#endif
#if STANDIN_REQPLAYER_TWIN
    {"reqPlayer_twin", reinterpret_cast<const void*>(&standin_reqPlayer_twin), STANDIN_FORM_REQPLAYER},
#endif
};

}  // namespace

// Taken from the array itself, so the range follows the rows the macros leave in.
GameEntries game_entries() { return {std::begin(entries), std::end(entries)}; }

// A const at namespace scope is local to its file unless declared extern, so these three need
// variant_info.h included here to be linked from elsewhere.
const char* const variant_name = STANDIN_VARIANT;
const bool family_dmc5 = STANDIN_FAMILY_DMC5 != 0;
// Looks at the form of PathToHash alone, the entry whose signature length STANDIN_SCRAMBLED_SIZE
// gives.
const bool has_scrambled_entries = STANDIN_FORM_PATHTOHASH == FORM_SCRAMBLED;
