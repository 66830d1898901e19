#pragma once
// The walk over a process's memory regions that decides which memory a scan
// searches (Windows). The plugin walks its own process with it and
// brambleclock-check the game's, so the two search the same regions.
#include <cstddef>
#include <cstdint>

#include "scan/memory_source.h"

// The committed regions of the process that meet [begin, end), other than
// guard and no-access ones (execute-only ones included), in ascending
// order: from begin (or the region's start) to each region's own end, also
// past end. Their bytes are read through read_process_memory and jumps are
// tested with process_memory_is_executable, both with the process handle as
// context; local is false. Walks the regions with VirtualQueryEx; stops when
// a query fails. process is a process handle with query and read rights
// (GetCurrentProcess() for this one).
MemorySource readable_memory_of(void* process, std::uintptr_t begin, std::uintptr_t end);

// Copies size bytes of the process's memory (context: its handle) at address
// into `into` with ReadProcessMemory, which reports memory that cannot be
// read instead of faulting; false unless every byte was copied.
bool read_process_memory(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size);

// True when the process's memory (context: its handle) at address is
// committed and its protection allows execution (VirtualQueryEx; never
// faults).
bool process_memory_is_executable(void* context, std::uint64_t address);
