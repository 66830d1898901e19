#pragma once
// The end of the process. When the process ends (ExitProcess), every other
// thread has been killed wherever it was, perhaps inside the heap or holding
// another lock, before the modules are told to detach. A module's runtime
// teardown then (thread-local cleanup, freeing its thread records, running
// its static destructors) can wait for ever on a lock that a dead thread
// holds. So at that moment the module's runtime is left as it is: the
// process's memory goes with it. An ordinary unload (FreeLibrary) tears
// down as usual.
#include <windows.h>

// Finds how to ask the loader whether the process is shutting down. Call
// once at process attach, before any hook goes live.
void watch_process_end();

// Marks the process as ending, at the detach of an ending process.
void note_process_end() noexcept;

// True once the process has begun to end: ExitProcess has killed every other
// thread (wherever it was: inside the heap, holding a lock of ours) and the
// loader now tells the modules. The replacement functions then call the
// game's own function and nothing else. Lock-free and cheap: it reads a flag
// of ours and, until that is set, the loader's own.
bool process_is_shutting_down() noexcept;

// True for the detach of a process that is ending: reserved is not null, or
// (for TLS callbacks, which some loaders pass no reserved pointer) the
// loader says that the process is shutting down.
bool process_is_ending(DWORD reason, void* reserved);

// Puts one callback of ours in place of the module's TLS callbacks. It calls
// them, in their order, for every notification but the detach of an ending
// process. Call at process attach, under the loader lock. False when the
// module's callbacks could not be taken over (they stay as they were).
bool guard_tls_callbacks(HMODULE module);
