#pragma once
// Facts of this build of the stand-in, fixed by its variant's defines.

// The variant's name, as its executable and output call it.
extern const char* const variant_name;

// True when the game looks its files up the DMC5 way (LookForPathInPAK on
// the path), false for the MHR way (PathToHash, then CheckFileInPak).
extern const bool family_dmc5;

// True when some entry is scrambled in the file and must be restored.
extern const bool has_scrambled_entries;
