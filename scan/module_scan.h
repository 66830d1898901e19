#pragma once
// The game's main executable image as the scan sees it (Windows): its
// readable regions, read through a copy that cannot fault.
#include <cstdint>
#include <vector>

#include "scan/memory_source.h"
#include "scan/pattern.h"

// The committed regions that meet [begin, end), other than guard and
// no-access ones (execute-only ones included), in ascending order, read
// through read_own_memory: from begin (or the region's start) to each
// region's own end, also past end; jumps are tested with
// own_memory_is_executable. Walks the regions with readable_memory_of
// (scan/region_walk.h) over this process; stops when a query fails.
MemorySource readable_memory(std::uintptr_t begin, std::uintptr_t end);

// The searched regions of the process's main module; no regions when there
// is no main module or its extent cannot be had.
MemorySource main_module_memory();

// True when this process's memory at address is committed and its
// protection allows execution (VirtualQuery; never faults).
bool own_memory_is_executable(void* context, std::uint64_t address);

// Copies size bytes of this process's memory at address into `into` with
// ReadProcessMemory, which reports memory that cannot be read instead of
// faulting; false unless every byte was copied.
bool read_own_memory(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size);

// Every occurrence of pattern in readable_memory(begin, end), by the plain
// byte-by-byte scan, in ascending order. An empty pattern finds nothing.
std::vector<std::uint64_t> find_pattern_in_range(const Pattern& pattern, std::uintptr_t begin,
                                                 std::uintptr_t end);

// Every occurrence of the signature text's pattern in the process's main
// module, by the plain scan. When there is exactly one, logs "Found AOB
// <text> for <name> at <decimal address>" (not flushed).
std::vector<std::uint64_t> find_pattern(const char* text, const char* name);
