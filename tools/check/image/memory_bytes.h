#pragma once
// Small reads of a scan's memory for the check's own look at the bytes, in
// place where a region lies in memory and through the source's reader where
// it does not (a laid-out image reads its zero-filled stretches that way).
#include <cstdint>
#include <span>
#include <vector>

#include "scan/memory_source.h"

// The bytes from address on, at most size of them and no further than the end
// of the region holding address: in place when that region's bytes are, else
// copied into scratch. Empty when no region holds address or the reader
// refuses.
std::span<const std::uint8_t> bytes_at(const MemorySource& memory, std::uint64_t address, std::size_t size,
                                       std::vector<std::uint8_t>& scratch);

// The region holding address, or null.
const ScanRegion* region_holding(const MemorySource& memory, std::uint64_t address);
