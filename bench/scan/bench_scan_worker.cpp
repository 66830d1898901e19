// The worker's cost while no load method can be found. First, one attempt
// over 256 MiB of the image in which every row of the table is there twice
// (some as places another library hooked), which is decided as soon as the
// second copies are read, against a one-pass read of the same memory. Then
// the real worker thread (worker_main) over a main module of more than
// 512 MiB in which no signature occurs, for a minute: its CPU time as a
// share of one core, beside the time one attempt takes.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/median.h"
#include "plugin/pacing.h"
#include "plugin/worker.h"
#include "scan/detection.h"
#include "scan/hooked_match.h"
#include "scan/module_scan.h"
#include "scan/multi_scan.h"
#include "scan/pattern.h"
#include "scan/signatures.h"

namespace {

// Part of this executable's image: the main module the worker scans.
alignas(4096) std::uint8_t image_data[512u << 20];

double seconds_of(const FILETIME& kernel, const FILETIME& user) {
    auto value = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return value(kernel) + value(user);
}

double thread_cpu_seconds(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
    return seconds_of(kernel, user);
}

double thread_cpu_seconds() { return thread_cpu_seconds(GetCurrentThread()); }

// The part of the image where the rows are there twice.
constexpr std::size_t twice_size = 256u << 20;

// The reads of this process's memory, through the plugin's reader.
struct ReadCount {
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
};

bool counted_read(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    auto* count = static_cast<ReadCount*>(context);
    ++count->calls;
    count->bytes += size;
    return read_own_memory(nullptr, address, into, size);
}

// The plugin's view of [begin, begin + size): its region walk, cut to the
// range, read through counted_read.
MemorySource counted_memory(std::uintptr_t begin, std::size_t size, ReadCount& count) {
    MemorySource memory = readable_memory(begin, begin + size);
    for (ScanRegion& region : memory.regions) {
        if (region.address + region.size > begin + size) region.size = begin + size - region.address;
    }
    memory.read = counted_read;
    memory.context = &count;
    return memory;
}

// Writes a copy of the row's pattern at place: intact, or behind another
// library's jump to this program's code (the jump's operand and the padding
// filled in, the rest intact). Returns the bytes it replaced.
std::vector<std::uint8_t> plant(std::uint8_t* place, std::size_t row, int form) {
    const Pattern pattern = parse_pattern(signature_table[row].text);
    Pattern bytes = pattern;
    const std::uint64_t target = reinterpret_cast<std::uintptr_t>(&counted_read);
    const auto address = reinterpret_cast<std::uintptr_t>(place);
    if (form != 0) {
        ForeignJump jump = form == 1 ? ForeignJump::rel32 : ForeignJump::absolute;
        Pattern hooked = hooked_pattern(pattern, instruction_boundaries(pattern), jump);
        if (hooked.empty()) {
            jump = ForeignJump::rel32;
            hooked = hooked_pattern(pattern, instruction_boundaries(pattern), jump);
        }
        bytes = hooked;
        if (jump == ForeignJump::rel32) {
            const auto displacement = static_cast<std::int32_t>(static_cast<std::int64_t>(target - (address + 5)));
            std::memcpy(bytes.data() + 1, &displacement, sizeof displacement);
        } else {
            std::memcpy(bytes.data() + 6, &target, sizeof target);
        }
    }
    std::vector<std::uint8_t> replaced(place, place + bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != wildcard_byte) place[i] = bytes[i];
    }
    return replaced;
}

struct Figures {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of the calling thread
    ReadCount reads;
};

// One detection attempt on fresh slots over the part, with the given limit.
void attempt_over(std::uintptr_t begin, std::size_t limit, ReadCount& reads) {
    const MemorySource memory = counted_memory(begin, twice_size, reads);
    GameFunctions functions;
    const AttemptOutcome outcome = run_detection_attempt(functions, memory, limit);
    if (outcome.method != LoadMethod::None) std::printf("  (a method was found: the planting went wrong)\n");
}

// A read of the whole part in chunks of the scan's size, searching nothing.
void one_pass_read(std::uintptr_t begin, ReadCount& reads) {
    const MemorySource memory = counted_memory(begin, twice_size, reads);
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (const ScanRegion& region : memory.regions) {
        for (std::uint64_t at = 0; at < region.size; at += buffer.size()) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), region.size - at));
            memory.read(memory.context, region.address + at, buffer.data(), size);
        }
    }
}

// The cost of one call of f(reads): wall and thread CPU time over enough
// calls for half a second at least (the thread's times advance in
// ticks of the system timer), per call, and the reads of one call.
template <typename F>
Figures cost_of(F f) {
    Figures figures;
    auto start = std::chrono::steady_clock::now();
    f(figures.reads);
    const double once = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int calls = std::max(1, static_cast<int>(0.5 / std::max(once, 1e-6)));
    ReadCount ignored;
    const double cpu = thread_cpu_seconds();
    start = std::chrono::steady_clock::now();
    for (int call = 0; call < calls; ++call) f(ignored);
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
    figures.cpu = (thread_cpu_seconds() - cpu) / calls;
    return figures;
}

// The attempts over 256 MiB whose rows are all there twice, the second
// copies at second_at (bytes from the part's start), against one pass.
void report_rows_twice(int runs) {
    const auto begin = reinterpret_cast<std::uintptr_t>(image_data);
    std::printf("One attempt over %zu MiB in which every row is there twice, a third of them as places another\n"
                "library hooked (median of %d runs; ratios to a one-pass read of the same memory, read as the\n"
                "plugin reads it: ReadProcessMemory in 256 KiB chunks):\n",
                twice_size >> 20, runs);
    std::printf("  %-42s %7s %9s %9s %9s %9s\n", "second copies", "reads", "wall ms", "wall/pass", "CPU ms",
                "CPU/pass");
    struct Placing {
        const char* what;
        std::size_t second_at;
        std::size_t limit;
    };
    const Placing placings[] = {
        {"in the first MiB (the plugin)", 512 * 1024, 2},
        {"at the middle (the plugin)", twice_size / 2, 2},
        {"in the first MiB, every match counted", 512 * 1024, no_match_limit},
    };
    for (const Placing& placing : placings) {
        // The first copies from 64 KiB on, the second ones from second_at, 4 KiB apart.
        std::vector<std::pair<std::uint8_t*, std::vector<std::uint8_t>>> planted;
        for (std::size_t row = 0; row < signature_count; ++row) {
            for (int copy = 0; copy < 2; ++copy) {
                std::uint8_t* place = image_data + (copy == 0 ? 65536 : placing.second_at) + row * 4096;
                // Rows 0, 3 and 6: behind an E9, an E9 and an FF 25.
                const int form = copy == 1 && row % 3 == 0 ? (row == 6 ? 2 : 1) : 0;
                planted.emplace_back(place, plant(place, row, form));
            }
        }
        std::vector<double> walls, cpus, pass_walls, pass_cpus;
        Figures attempt, pass;
        for (int run = 0; run < runs; ++run) {
            attempt = cost_of([&](ReadCount& reads) { attempt_over(begin, placing.limit, reads); });
            pass = cost_of([&](ReadCount& reads) { one_pass_read(begin, reads); });
            walls.push_back(attempt.wall);
            cpus.push_back(attempt.cpu);
            pass_walls.push_back(pass.wall);
            pass_cpus.push_back(pass.cpu);
        }
        const double wall = median(walls), cpu = median(cpus);
        const double pass_wall = median(pass_walls), pass_cpu = median(pass_cpus);
        std::printf("  %-42s %7llu %9.2f %9.4f %9.2f %9.4f\n", placing.what,
                    static_cast<unsigned long long>(attempt.reads.calls), wall * 1000, wall / pass_wall, cpu * 1000,
                    pass_cpu > 0 ? cpu / pass_cpu : 0.0);
        if (placing.second_at < twice_size / 2 && placing.limit == 2) {
            // The worker's share of a core at its pace: one attempt, then its pause.
            const auto attempt_time =
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wall));
            const double pause = std::chrono::duration<double>(pause_after_attempt(attempt_time)).count();
            std::printf("  %-42s %7llu %9.1f %9s %9.1f\n", "one-pass read (same run)",
                        static_cast<unsigned long long>(pass.reads.calls), pass_wall * 1000, "", pass_cpu * 1000);
            std::printf("  worker at this pace (each attempt, then a %.1f s pause): %.3f%% of a core in its thread;\n"
                        "  the attempt's wall time, the wine server's copying included, is %.3f%% of the time\n",
                        pause, 100 * cpu / (wall + pause), 100 * wall / (wall + pause));
        }
        for (auto& [place, bytes] : planted) std::memcpy(place, bytes.data(), bytes.size());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const double seconds = quick ? 10 : argc > 1 ? std::atof(argv[1]) : 60;
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (std::size_t i = 0; i < sizeof image_data; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(image_data + i, &state, 8);
    }
    report_rows_twice(quick ? 3 : 7);

    const auto start = std::chrono::steady_clock::now();
    const bool found = scan_signatures();
    const double attempt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found) {
        std::printf("a method was found in random memory; nothing to measure\n");
        return 1;
    }
    std::printf("While no method is found: the worker thread over a %u MiB main module for %.0f s.\n",
                static_cast<unsigned>(sizeof image_data >> 20) + 1, seconds);
    std::printf("One attempt (measured before): %.0f ms; pause after it: %.1f s.\n", attempt * 1000,
                std::chrono::duration<double>(pause_after_attempt(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(attempt))))
                    .count());
    std::fflush(stdout);

    // A thread of the system's own, as the plugin's, whose times can be asked.
    HANDLE handle = CreateThread(nullptr, 0, [](void*) -> DWORD { worker_main(); return 0; }, nullptr, 0, nullptr);
    if (handle == nullptr) return 1;
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = thread_cpu_seconds(handle);
    std::printf("worker CPU %.2f s in %.1f s: %.1f%% of one core (goal: at most 5%%)\n", cpu, wall, 100 * cpu / wall);
    std::fflush(stdout);
    // The worker never ends while no method is found; the process ends it.
    ExitProcess(0);
}
