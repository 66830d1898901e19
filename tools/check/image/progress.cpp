#include "image/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define brambleclock_isatty _isatty
#define brambleclock_fileno _fileno
#else
#include <unistd.h>
#define brambleclock_isatty isatty
#define brambleclock_fileno fileno
#endif

Progress::Progress(std::uint64_t work_bytes, std::uint64_t min_bytes)
    : active_(work_bytes >= min_bytes && brambleclock_isatty(brambleclock_fileno(stderr)) != 0) {}

Progress::~Progress() { finish(); }

void Progress::show(const std::string& what, std::uint64_t done, std::uint64_t total) {
    if (!active_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == last_percent_ && what == last_what_) return;
    last_percent_ = percent;
    last_what_ = what;
    // Padded rather than cleared with an escape sequence, which not every
    // Windows console understands.
    std::fprintf(stderr, "\r%-60.60s %3d%%", what.c_str(), percent);
    std::fflush(stderr);
}

void Progress::say(const std::string& what) {
    if (!active_) return;
    last_percent_ = 0;
    last_what_ = what;
    std::fprintf(stderr, "\r%-65.65s", what.c_str());
    std::fflush(stderr);
}

void Progress::finish() {
    if (!active_ || last_percent_ < 0) return;
    std::fprintf(stderr, "\r%66s\r", "");
    std::fflush(stderr);
    last_percent_ = -1;
}
