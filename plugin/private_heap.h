#pragma once
// The library's own heap. Every operator new and delete of the library goes
// to a heap that only this library uses, not to the C runtime's: a game
// thread killed at the end of the process while inside one of our
// replacement functions then holds no lock of the runtime's, whose own
// teardown at that moment would wait on it for ever. The heap is made on
// first use and never destroyed (the library stays mapped until the
// process ends). It is serialised by a lock of the library's own.
#include <windows.h>

// The heap, made on the first call; null only when the system could not
// make one (then every allocation fails as out of memory).
HANDLE private_heap();
