/* Which form each stand-in game function takes in this build. Shared by the
   assembly entries and the C++ game, so it holds preprocessor macros only.
   A variant's build defines the macros that differ from the full MHR game. */
#pragma once

/* Forms of a function's entry code. */
#define FORM_PLAIN 0     /* same work, entry bytes that match no signature */
#define FORM_SIGNATURE 1 /* entry bytes begin with the function's signature */
#define FORM_SCRAMBLED 2 /* signature bytes XORed in the file, restored at run time */
#define FORM_3A 3        /* CheckFileInPak entries: one of the three alternatives */
#define FORM_3B 4
#define FORM_3C 5

#ifndef STANDIN_VARIANT
#define STANDIN_VARIANT "mhr"
#endif
#ifndef STANDIN_FORM_PATHTOHASH
#define STANDIN_FORM_PATHTOHASH FORM_SIGNATURE
#endif
#ifndef STANDIN_FORM_LOOKFORPATHINPAK
#define STANDIN_FORM_LOOKFORPATHINPAK FORM_SIGNATURE
#endif
#ifndef STANDIN_FORM_CHECKFILEINPAK
#define STANDIN_FORM_CHECKFILEINPAK FORM_3A
#endif
/* Further functions in one CheckFileInPak form (0 to 2 of them), doing the
   same work; the game itself calls only the main one. */
#ifndef STANDIN_CHECKFILEINPAK_DECOYS
#define STANDIN_CHECKFILEINPAK_DECOYS 0
#endif
#ifndef STANDIN_FORM_CHECKFILEINPAK_DECOY
#define STANDIN_FORM_CHECKFILEINPAK_DECOY FORM_3A
#endif
#ifndef STANDIN_FORM_LOADFILE
#define STANDIN_FORM_LOADFILE FORM_SIGNATURE
#endif
#ifndef STANDIN_FORM_CLOSEHANDLE
#define STANDIN_FORM_CLOSEHANDLE FORM_SIGNATURE
#endif
#ifndef STANDIN_FORM_REQPLAYER
#define STANDIN_FORM_REQPLAYER FORM_SIGNATURE
#endif
/* A second reqPlayer in the same form (0 or 1). */
#ifndef STANDIN_REQPLAYER_TWIN
#define STANDIN_REQPLAYER_TWIN 0
#endif
/* A copy of reqPlayer's signature form in read-only data (0 or 1). */
#ifndef STANDIN_REQPLAYER_IN_DATA
#define STANDIN_REQPLAYER_IN_DATA 0
#endif
/* loadFile_step2 in an execute-only section (0 or 1). */
#ifndef STANDIN_STEP2_EXECUTE_ONLY
#define STANDIN_STEP2_EXECUTE_ONLY 0
#endif
#ifndef STANDIN_FORM_LOADFILE_STEP2
#define STANDIN_FORM_LOADFILE_STEP2 FORM_SIGNATURE
#endif
/* 1: the game looks its files up the DMC5 way (LookForPathInPAK on the path);
   0: the MHR way (PathToHash, then CheckFileInPak on the hash). */
#ifndef STANDIN_FAMILY_DMC5
#define STANDIN_FAMILY_DMC5 0
#endif

/* The XOR key of scrambled entry bytes. */
#define STANDIN_SCRAMBLE_KEY 0xA5
/* Bytes of a scrambled entry: the length of PathToHash's signature. */
#define STANDIN_SCRAMBLED_SIZE 13
