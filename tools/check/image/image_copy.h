#pragma once
// The running game's main module read once, region by region, into memory
// of the check's own: every search of the check then runs over the copy,
// and --save-image writes the copy, so that what is searched and what is
// saved are the same bytes, read at one time, at the cost of one read.
#include <cstdint>
#include <memory>

#include "image/progress.h"
#include "scan/memory_source.h"

class ImageCopy {
public:
    // Reads each region of source (as the region walk gave them) through its
    // reader, in large steps; a step the reader refuses is read page by page,
    // and the pages it refuses are gaps, as in the plugin's scan. The copy
    // covers [base, base + size) and any region reaching past it; outside
    // the regions and in the gaps it holds zeros.
    ImageCopy(const MemorySource& source, std::uint64_t base, std::uint64_t size, Progress& progress);

    // The copy's regions, in place (local), split where pages were refused;
    // where jumps lead is still asked of the source.
    const MemorySource& memory() const { return memory_; }

    // The copy's bytes from base, size() of them (at least the size asked).
    const std::uint8_t* bytes() const { return bytes_.get(); }
    // The same, to change in place (the hooks undone): memory() reads them there.
    std::uint8_t* bytes() { return bytes_.get(); }
    std::uint64_t size() const { return size_; }

    // Bytes the reader refused, within the regions.
    std::uint64_t refused() const { return refused_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint64_t size_ = 0;
    std::uint64_t refused_ = 0;
    MemorySource memory_;
};
