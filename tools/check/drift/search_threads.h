#pragma once
// How many threads the check's searches for candidates and proposals take.
#include "scan/memory_source.h"

// One per 32 MiB of memory, at most the processor's hardware threads and 8;
// at least one.
unsigned search_threads(const MemorySource& memory);
