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

// True for the detach of a process that is ending: reserved is not null, or
// (for TLS callbacks, which some loaders pass no reserved pointer) the
// loader says that the process is shutting down.
bool process_is_ending(DWORD reason, void* reserved);

// Puts one callback of ours in place of the module's TLS callbacks. It calls
// them, in their order, for every notification but the detach of an ending
// process. Call at process attach, under the loader lock. False when the
// module's callbacks could not be taken over (they stay as they were).
bool guard_tls_callbacks(HMODULE module);
