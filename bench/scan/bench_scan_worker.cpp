// The worker's cost while no load method can be found: the real worker
// thread (worker_main) over a main module of more than 512 MiB in which no
// signature occurs, for a minute. Reports its CPU time as a share of one
// core, beside the time one attempt takes.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "plugin/worker.h"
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

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (std::size_t i = 0; i < sizeof image_data; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(image_data + i, &state, 8);
    }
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
