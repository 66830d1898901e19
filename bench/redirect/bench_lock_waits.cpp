// Whether a game thread ever sleeps a timer tick in the plugin's locks, and
// what the locks' waits cost, with Windows' price on every sleep.
//
// Game threads load loose files through the MHR detours (loadFile, and
// inside it CheckFileInPak, as the game does) while another thread deletes
// and re-creates those files, so that loads record new entries and checks
// forget vanished ones: the path registry is taken exclusively all the time,
// and the plugin's heap serves each new entry. The whole process runs on 2
// processors, with 16 game threads, then 2.
//
// Each configuration runs in rounds of two runs: one in which every sleep of
// 1 ms or more the locks make costs 16 ms, as a sleep of one timer tick does
// on Windows (15.6 ms) when the game has not raised the timer's resolution,
// and one with the platform's own sleep. The counts are of requests during
// which the requesting thread slept in the plugin; the throughput ratio is
// the first run's against the second's, per round, and the median of the
// rounds is shown.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/support/median.h"
#include "bench/support/seconds_now.h"
#include "plugin/hook_plan.h"
#include "redirect/mhr_detours.h"
#include "redirect/rw_spin_lock.h"
#include "scan/signatures.h"

namespace {

// ---- the stand-in game ------------------------------------------------------

std::unordered_set<PathHash> pak;  // hashes of the packed paths; fixed before the runs

PathHash game_PathToHash(GamePath path, void*, void*, void*) {
    PathHash hash = 0xcbf29ce484222325ULL;
    for (const wchar_t* unit = path; *unit != L'\0'; ++unit) {
        hash = (hash ^ static_cast<PathHash>(*unit)) * 0x100000001b3ULL;
    }
    return hash;
}

std::int32_t game_CheckFileInPak(void*, PathHash hash) { return pak.count(hash) != 0 ? 1 : not_in_pak; }

// The game asks whether the file is packed on its way through loadFile; the
// hook sends that question to the detour.
void* game_loadFile(void* object, GamePath path, std::int32_t) {
    detour_CheckFileInPak(object, game_PathToHash(path, nullptr, nullptr, nullptr));
    return object;
}

template <typename Function>
void* code_address(Function* function) {
    return reinterpret_cast<void*>(function);
}

// ---- the sleeps ---------------------------------------------------------------

// This thread's count of sleeps of 1 ms or more in the locks (plain data).
thread_local unsigned long long sleeps_here = 0;

void tick_sleep(unsigned long milliseconds) {
    if (milliseconds == 0) {
        Sleep(0);
        return;
    }
    ++sleeps_here;
    Sleep(16);
}

// The semaphore waits of the locks, all threads together.
std::atomic<long long> semaphore_waits{0};
void (*platform_wait)(void*) = nullptr;

void counted_wait(void* semaphore) {
    semaphore_waits.fetch_add(1, std::memory_order_relaxed);
    platform_wait(semaphore);
}

void platform_sleep_counted(unsigned long milliseconds) {
    if (milliseconds != 0) ++sleeps_here;
    Sleep(milliseconds);
}

// ---- one run ----------------------------------------------------------------

constexpr int file_count = 64;
std::vector<std::wstring> files;

void make_file(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

struct RunResult {
    double requests_per_second = 0;
    long long requests = 0;
    long long requests_that_slept = 0;
    double longest_that_slept_ms = 0;
    long long waits = 0;  // semaphore waits in the locks
};

RunResult run(int threads, double span) {
    semaphore_waits = 0;
    std::atomic<bool> go{false}, stop{false};
    struct PerThread {
        long long requests = 0, slept = 0;
        double longest_slept = 0;
    };
    std::vector<PerThread> per_thread(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            PerThread& mine = per_thread[static_cast<std::size_t>(t)];
            while (!go.load()) std::this_thread::yield();
            long long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                GamePath path = files[static_cast<std::size_t>((t * 7 + n++) % file_count)].data();
                const unsigned long long sleeps_before = sleeps_here;
                const double start = seconds_now();
                detour_loadFile(&files, path, 0);
                if (sleeps_here != sleeps_before) {
                    ++mine.slept;
                    mine.longest_slept = std::max(mine.longest_slept, seconds_now() - start);
                }
                ++mine.requests;
            }
        });
    }
    // The files come and go meanwhile, as fast as the disk lets them.
    std::thread churner([&] {
        while (!go.load()) std::this_thread::yield();
        for (unsigned step = 0; !stop.load(); ++step) {
            const std::wstring& path = files[(step / 2 * 13) % file_count];
            if (step % 2 == 0) {
                DeleteFileW(path.c_str());
            } else {
                make_file(path);
            }
        }
    });
    const double start = seconds_now();
    go = true;
    Sleep(static_cast<DWORD>(span * 1000));
    stop = true;
    for (std::thread& worker : workers) worker.join();
    const double elapsed = seconds_now() - start;
    churner.join();
    for (const std::wstring& path : files) make_file(path);

    RunResult result;
    for (const PerThread& mine : per_thread) {
        result.requests += mine.requests;
        result.requests_that_slept += mine.slept;
        result.longest_that_slept_ms = std::max(result.longest_that_slept_ms, mine.longest_slept * 1000);
    }
    result.requests_per_second = static_cast<double>(result.requests) / elapsed;
    result.waits = semaphore_waits.load();
    return result;
}

}  // namespace

int main() {
    trampoline_loadFile = code_address(&game_loadFile);
    trampoline_CheckFileInPak = code_address(&game_CheckFileInPak);
    game_functions.PathToHash = reinterpret_cast<std::uintptr_t>(&game_PathToHash);
    platform_wait = lock_wait_calls.wait;
    lock_wait_calls.wait = &counted_wait;

    CreateDirectoryW(L"lock_files", nullptr);
    for (int f = 0; f < file_count; ++f) {
        files.push_back(L"lock_files\\file_" + std::to_wstring(f) + L".tex");
        make_file(files.back());
        pak.insert(game_PathToHash(files.back().data(), nullptr, nullptr, nullptr));
    }

    // Two processors of the machine, for every thread of the process.
    DWORD_PTR process_mask = 0, system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    DWORD_PTR two = 0;
    int taken = 0;
    for (DWORD_PTR bit = 1; bit != 0 && taken < 2; bit <<= 1) {
        if ((system_mask & bit) != 0) {
            two |= bit;
            ++taken;
        }
    }
    const bool pinned = two != 0 && SetProcessAffinityMask(GetCurrentProcess(), two) != FALSE;
    std::printf("processors: %s (mask 0x%llx of 0x%llx)\n", pinned ? "2" : "all (affinity refused)",
                static_cast<unsigned long long>(two), static_cast<unsigned long long>(system_mask));

    constexpr int rounds = 5;
    constexpr double span = 1.5;
    const int thread_counts[] = {16, 2};
    std::printf("MHR loads of %d loose files that come and go, %d rounds of %.1f s per way\n", file_count, rounds,
                span);
    std::printf("%8s %16s %16s %8s %12s %10s %12s %16s\n", "threads", "tick loads/s", "plain loads/s", "ratio",
                "slept loads", "per 10 s", "longest ms", "waits/1000 loads");
    for (const int threads : thread_counts) {
        std::vector<double> tick_rates, plain_rates, ratios;
        long long slept = 0, plain_slept = 0, waits = 0, loads = 0;
        double longest = 0;
        for (int round = 0; round < rounds; ++round) {
            lock_sleep = &tick_sleep;
            const RunResult ticks = run(threads, span);
            lock_sleep = &platform_sleep_counted;
            const RunResult plain = run(threads, span);
            tick_rates.push_back(ticks.requests_per_second);
            plain_rates.push_back(plain.requests_per_second);
            ratios.push_back(ticks.requests_per_second / plain.requests_per_second);
            slept += ticks.requests_that_slept;
            plain_slept += plain.requests_that_slept;
            longest = std::max(longest, ticks.longest_that_slept_ms);
            waits += ticks.waits + plain.waits;
            loads += ticks.requests + plain.requests;
        }
        std::printf("%8d %16.0f %16.0f %7.0f%% %12lld %10.1f %12.1f %16.2f\n", threads, median(tick_rates),
                    median(plain_rates), 100.0 * median(ratios), slept, static_cast<double>(slept) * 10.0 / (rounds * span),
                    longest, loads > 0 ? 1000.0 * static_cast<double>(waits) / static_cast<double>(loads) : 0.0);
        if (plain_slept != 0) std::printf("%8s (with the platform's sleep: %lld loads slept 1 ms or more)\n", "", plain_slept);
    }
    std::printf("slept loads: loads in which the thread slept 1 ms or more in the plugin, costing a 16 ms tick\n"
                "(all tick runs together); goal 0. ratio: tick run against plain run, median of the rounds.\n"
                "waits: the locks' semaphore waits (each ended by a release), all runs\n");
    return 0;
}
