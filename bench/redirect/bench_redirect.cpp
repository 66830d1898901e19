// What the loose-file detours cost on top of the game's own functions and the
// one attribute query each must make, per call and across threads.
//
// Per call, on the same path: the stand-in game function alone, the detour
// (the trampoline pointing at that game function), and one bare
// GetFileAttributesW. The overhead is what the detour adds beyond the game
// function and the query, as a share of the query.
//
// Throughput: 1, 2, 4 and 8 threads each loading paths of their own through
// the loadFile detour, whose game function asks CheckFileInPak (detoured) as
// the game does, beside the same threads making only the attribute queries
// those loads make (two per load of a loose file).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "plugin/hook_plan.h"
#include "redirect/direct_detours.h"
#include "redirect/mhr_detours.h"
#include "scan/signatures.h"

namespace {

// ---- the stand-in game ------------------------------------------------------

std::unordered_set<PathHash> pak;  // hashes of the packed paths
std::atomic<bool> load_checks_inside{false};

PathHash game_PathToHash(GamePath path, void*, void*, void*) {
    PathHash hash = 0xcbf29ce484222325ULL;
    for (const wchar_t* unit = path; *unit != L'\0'; ++unit) {
        hash = (hash ^ static_cast<PathHash>(*unit)) * 0x100000001b3ULL;
    }
    return hash;
}

std::int32_t game_CheckFileInPak(void*, PathHash hash) { return pak.count(hash) != 0 ? 1 : not_in_pak; }

std::int32_t game_LookForPathInPAK(void* a1, GamePath path, void*, void*) {
    return game_CheckFileInPak(a1, game_PathToHash(path, nullptr, nullptr, nullptr));
}

// The game asks whether the file is packed on its way through loadFile; the
// hook would send that question to the detour.
std::int32_t (*volatile check_from_load)(void*, PathHash) = &game_CheckFileInPak;

void* game_loadFile(void* object, GamePath path, std::int32_t) {
    if (load_checks_inside.load(std::memory_order_relaxed)) {
        check_from_load(object, game_PathToHash(path, nullptr, nullptr, nullptr));
    }
    return object;
}

template <typename Function>
void* code_address(Function* function) {
    return reinterpret_cast<void*>(function);
}

void install_game() {
    trampoline_loadFile = code_address(&game_loadFile);
    trampoline_CheckFileInPak = code_address(&game_CheckFileInPak);
    trampoline_LookForPathInPAK = code_address(&game_LookForPathInPAK);
    trampoline_PathToHash = code_address(&game_PathToHash);
    game_functions.PathToHash = reinterpret_cast<std::uintptr_t>(&game_PathToHash);
}

// ---- files ------------------------------------------------------------------

void make_file(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// ---- timing -----------------------------------------------------------------

double seconds_now() {
    static const double period = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * period;
}

volatile std::uintptr_t sink;

// Nanoseconds per call of body, the best of several rounds.
template <typename Body>
double ns_per_call(Body body) {
    constexpr int calls = 4000;
    constexpr int rounds = 7;
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const double start = seconds_now();
        for (int i = 0; i < calls; ++i) sink = static_cast<std::uintptr_t>(body());
        best = std::min(best, (seconds_now() - start) * 1e9 / calls);
    }
    return best;
}

struct PerCall {
    const char* function;
    const char* path_kind;
    double game, hooked, query;
};

void print_per_call(const std::vector<PerCall>& rows) {
    std::printf("per call, ns (best of 7 rounds of 4000 calls)\n");
    std::printf("%-18s %-22s %9s %9s %9s %12s %10s\n", "function", "path", "game", "hooked", "query",
                "added-game", "overhead");
    for (const PerCall& row : rows) {
        const double added = row.hooked - row.game;
        std::printf("%-18s %-22s %9.0f %9.0f %9.0f %12.0f %9.0f%%\n", row.function, row.path_kind, row.game,
                    row.hooked, row.query, added, 100.0 * (added - row.query) / row.query);
    }
    std::printf("overhead = (hooked - game - query) / query; goal <= 30%% where the detour makes a query\n");
}

// ---- throughput -------------------------------------------------------------

// Runs body(thread, i) on each of threads threads for a fixed time; calls/s overall.
template <typename Body>
double rate(int threads, Body body) {
    constexpr double span = 0.3;
    std::atomic<bool> go{false}, stop{false};
    std::vector<long long> done(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            long long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 64; ++k) body(t, n++);
            }
            done[static_cast<std::size_t>(t)] = n;
        });
    }
    const double start = seconds_now();
    go = true;
    Sleep(static_cast<DWORD>(span * 1000));
    stop = true;
    for (std::thread& worker : workers) worker.join();
    const double elapsed = seconds_now() - start;
    long long total = 0;
    for (long long n : done) total += n;
    return static_cast<double>(total) / elapsed;
}

}  // namespace

int main() {
    install_game();
    CreateDirectoryW(L"bench_files", nullptr);
    CreateDirectoryW(L"bench_files\\natives", nullptr);

    std::wstring loose = L"bench_files\\natives\\loose_file.tex.28";
    std::wstring absent = L"bench_files\\natives\\packed_only.tex.28";
    make_file(loose);
    DeleteFileW(absent.c_str());
    pak.insert(game_PathToHash(loose.data(), nullptr, nullptr, nullptr));
    pak.insert(game_PathToHash(absent.data(), nullptr, nullptr, nullptr));

    std::vector<PerCall> rows;
    void* const object = &rows;
    for (std::wstring* path : {&loose, &absent}) {
        const char* kind = path == &loose ? "loose file" : "no loose file";
        GamePath p = path->data();
        const PathHash hash = game_PathToHash(p, nullptr, nullptr, nullptr);
        const double query = ns_per_call([&] { return GetFileAttributesW(p); });
        rows.push_back({"loadFile", kind, ns_per_call([&] { return game_loadFile(object, p, 0) != nullptr; }),
                        ns_per_call([&] { return detour_loadFile(object, p, 0) != nullptr; }), query});
        if (path == &loose) {
            // The entry is there: loadFile just made it.
            rows.push_back({"CheckFileInPak", "recorded loose file", ns_per_call([&] { return game_CheckFileInPak(object, hash); }),
                            ns_per_call([&] { return detour_CheckFileInPak(object, hash); }), query});
        } else {
            rows.push_back({"CheckFileInPak", "never recorded", ns_per_call([&] { return game_CheckFileInPak(object, hash); }),
                            ns_per_call([&] { return detour_CheckFileInPak(object, hash); }), query});
        }
        rows.push_back({"LookForPathInPAK", kind,
                        ns_per_call([&] { return game_LookForPathInPAK(nullptr, p, nullptr, nullptr); }),
                        ns_per_call([&] { return detour_LookForPathInPAK(nullptr, p, nullptr, nullptr); }), query});
        rows.push_back({"PathToHash", kind, ns_per_call([&] { return game_PathToHash(p, nullptr, nullptr, nullptr); }),
                        ns_per_call([&] { return detour_PathToHash(p, nullptr, nullptr, nullptr); }), query});
    }
    print_per_call(rows);

    // Each thread loads 32 loose files of its own, as the game does: loadFile,
    // and inside it CheckFileInPak, both detoured. Each such load asks the disk
    // twice, so the bare side makes two attribute queries per iteration.
    constexpr int max_threads = 8;
    constexpr int files_per_thread = 32;
    std::vector<std::vector<std::wstring>> files(max_threads);
    for (int t = 0; t < max_threads; ++t) {
        for (int f = 0; f < files_per_thread; ++f) {
            std::wstring name = L"bench_files\\natives\\t" + std::to_wstring(t) + L"_f" + std::to_wstring(f) + L".tex";
            make_file(name);
            pak.insert(game_PathToHash(name.data(), nullptr, nullptr, nullptr));
            files[static_cast<std::size_t>(t)].push_back(name);
        }
    }
    check_from_load = &detour_CheckFileInPak;
    load_checks_inside = true;
    std::printf("\nthroughput, loose files loaded through loadFile + CheckFileInPak detours\n");
    std::printf("%8s %16s %22s %8s\n", "threads", "hooked loads/s", "bare query pairs/s", "ratio");
    for (int threads : {1, 2, 4, 8}) {
        double hooked = 0, bare = 0;
        for (int round = 0; round < 3; ++round) {
            hooked = std::max(hooked, rate(threads, [&](int t, long long n) {
                GamePath p = files[static_cast<std::size_t>(t)][static_cast<std::size_t>(n % files_per_thread)].data();
                sink = reinterpret_cast<std::uintptr_t>(detour_loadFile(object, p, 0));
            }));
            bare = std::max(bare, rate(threads, [&](int t, long long n) {
                const wchar_t* p = files[static_cast<std::size_t>(t)][static_cast<std::size_t>(n % files_per_thread)].c_str();
                sink = GetFileAttributesW(p);
                sink = GetFileAttributesW(p);
            }));
        }
        std::printf("%8d %16.0f %22.0f %7.0f%%\n", threads, hooked, bare, 100.0 * hooked / bare);
    }
    std::printf("goal: ratio >= 75%% at every thread count\n");
    return 0;
}
