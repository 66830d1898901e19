#include "image/image_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scan/multi_scan.h"

namespace {

// Large steps, so that few calls cross into the other process.
constexpr std::uint64_t read_step = 16u << 20;

// One read of the copy: offsets from the base, in one region of the source.
struct Step {
    std::size_t region = 0;
    std::uint64_t from = 0;
    std::uint64_t size = 0;
    bool read = false;
};

}  // namespace

ImageCopy::ImageCopy(const MemorySource& source, std::uint64_t base, std::uint64_t size, Progress& progress) {
    memory_.read = nullptr;
    memory_.context = source.context;
    memory_.executable = source.executable;
    memory_.local = true;
    std::uint64_t end = base + size;
    std::vector<Step> steps;
    for (std::size_t r = 0; r < source.regions.size(); ++r) {
        const ScanRegion& region = source.regions[r];
        if (region.address < base) continue;
        end = std::max(end, region.address + region_extent(region));
        for (std::uint64_t at = 0; at < region_extent(region); at += read_step) {
            steps.push_back({r, region.address - base + at, std::min(read_step, region_extent(region) - at)});
        }
    }
    size_ = end - base;
    bytes_.reset(new std::uint8_t[static_cast<std::size_t>(size_)]);
    std::uint8_t* const copy = bytes_.get();

    // One thread: under Wine every read from another process goes through
    // its single-threaded server, and more threads made it slower.
    std::uint64_t total = 0, done = 0;
    for (const Step& step : steps) total += step.size;
    for (Step& step : steps) {
        const ScanRegion& region = source.regions[step.region];
        std::uint8_t* into = copy + step.from;
        if (region.data != nullptr) {
            std::memcpy(into, region.data + (base + step.from - region.address), static_cast<std::size_t>(step.size));
            step.read = true;
        } else if (source.read != nullptr) {
            step.read = source.read(source.context, base + step.from, into, static_cast<std::size_t>(step.size));
        }
        done += step.size;
        progress.show("reading", done, total);
    }

    // The runs of copied bytes as regions: a step's runs merge with the
    // last inside one region of the source, never across two, as an
    // occurrence never crosses from one of those into the next. A step
    // read whole is one run; one refused whole is read page by page, and a
    // refused page ends the run before it.
    std::uint64_t zeroed_to = 0;
    std::size_t last_region = SIZE_MAX;
    bool joins = false;
    const auto add_run = [&](std::uint64_t from, std::uint64_t to) {
        if (joins && !memory_.regions.empty()) {
            memory_.regions.back().size += to - from;
        } else {
            memory_.regions.push_back({base + from, to - from, copy + from});
        }
        joins = true;
    };
    for (const Step& step : steps) {
        if (step.region != last_region) {
            std::memset(copy + zeroed_to, 0, static_cast<std::size_t>(step.from - zeroed_to));
            last_region = step.region;
            joins = false;
        }
        const std::uint64_t step_end = step.from + step.size;
        if (step.read) {
            add_run(step.from, step_end);
        } else {
            for (std::uint64_t page = step.from; page < step_end;) {
                const std::uint64_t page_end =
                    std::min(step_end, ((base + page) / unreadable_page + 1) * unreadable_page - base);
                const auto piece = static_cast<std::size_t>(page_end - page);
                if (source.read != nullptr && source.read(source.context, base + page, copy + page, piece)) {
                    add_run(page, page_end);
                } else {
                    std::memset(copy + page, 0, piece);
                    refused_ += piece;
                    joins = false;
                }
                page = page_end;
            }
        }
        zeroed_to = step_end;
    }
    std::memset(copy + zeroed_to, 0, static_cast<std::size_t>(size_ - zeroed_to));
}
