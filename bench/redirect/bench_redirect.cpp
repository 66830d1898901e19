// What the loose-file detours cost on top of the game's own functions and the
// one attribute query each must make, per call and across threads.
//
// Per call, on the same path: the stand-in game function alone, the detour
// called directly (its trampoline pointing at that game function), the game
// function called through real hooks (when the hooking engine can make
// them), and one bare GetFileAttributesW. The overhead is what the detour
// adds beyond the game function and the query, as a share of the query.
//
// Throughput: 1, 2, 4 and 8 threads each loading paths of their own through
// the loadFile detour, whose game function asks CheckFileInPak (detoured) as
// the game does, beside the same threads making only the attribute queries
// those loads make (two per load of a loose file). Each ratio is taken
// within one round and the median of the rounds is shown.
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
#include "hook/hook_api.h"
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

// The copy that the alt2 hook takes; the MHR detour hashes with the one above.
PathHash game_PathToHash_alt2(GamePath path, void* a2, void* a3, void* a4) {
    return game_PathToHash(path, a2, a3, a4) ^ reinterpret_cast<std::uintptr_t>(a4);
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
    trampoline_PathToHash = code_address(&game_PathToHash_alt2);
    game_functions.PathToHash = reinterpret_cast<std::uintptr_t>(&game_PathToHash);
}

// ---- real hooks -------------------------------------------------------------

// The game's entries as the game calls them; after hooking, through the hooks.
void* (*volatile entry_loadFile)(void*, GamePath, std::int32_t) = &game_loadFile;
std::int32_t (*volatile entry_CheckFileInPak)(void*, PathHash) = &game_CheckFileInPak;
std::int32_t (*volatile entry_LookForPathInPAK)(void*, GamePath, void*, void*) = &game_LookForPathInPAK;
PathHash (*volatile entry_PathToHash)(GamePath, void*, void*, void*) = &game_PathToHash_alt2;

// Hooks the four game functions as the plugin would (each method hooks only
// its own, but they do not meet here: the MHR detour hashes with the other
// PathToHash). False, with the reason printed, when the engine cannot.
bool hook_game() {
    const MH_STATUS init = MH_Initialize();
    if (init != MH_OK) {
        std::printf("real hooks: not available (MH_Initialize: %s)\n", MH_StatusToString(init));
        return false;
    }
    struct Hook {
        const char* name;
        void* target;
        void* detour;
        void** trampoline;
    } hooks[] = {
        {"loadFile", code_address(&game_loadFile), code_address(&detour_loadFile), &trampoline_loadFile},
        {"CheckFileInPak", code_address(&game_CheckFileInPak), code_address(&detour_CheckFileInPak),
         &trampoline_CheckFileInPak},
        {"LookForPathInPAK", code_address(&game_LookForPathInPAK), code_address(&detour_LookForPathInPAK),
         &trampoline_LookForPathInPAK},
        {"PathToHash", code_address(&game_PathToHash_alt2), code_address(&detour_PathToHash),
         &trampoline_PathToHash},
    };
    for (const Hook& hook : hooks) {
        MH_STATUS status = MH_CreateHook(hook.target, hook.detour, hook.trampoline);
        if (status == MH_OK) status = MH_QueueEnableHook(hook.target);
        if (status != MH_OK) {
            std::printf("real hooks: not available (%s: %s)\n", hook.name, MH_StatusToString(status));
            install_game();
            return false;
        }
    }
    const MH_STATUS applied = MH_ApplyQueued();
    if (applied != MH_OK) {
        std::printf("real hooks: not available (MH_ApplyQueued: %s)\n", MH_StatusToString(applied));
        install_game();
        return false;
    }
    return true;
}

// ---- files ------------------------------------------------------------------

void make_file(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// ---- timing -----------------------------------------------------------------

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
    double game, detour, hooked, query;  // hooked < 0: no real hooks
    bool asks_disk;                      // false: the detour makes no query here
};

double overhead(double with, double game, double query) { return 100.0 * (with - game - query) / query; }

void print_per_call(const std::vector<PerCall>& rows) {
    std::printf("per call, ns (best of 7 rounds of 4000 calls)\n");
    std::printf("%-17s %-20s %8s %8s %8s %8s %10s %10s\n", "function", "path", "game", "detour", "hooked",
                "query", "overhead", "(hooked)");
    for (const PerCall& row : rows) {
        std::printf("%-17s %-20s %8.0f %8.0f ", row.function, row.path_kind, row.game, row.detour);
        if (row.hooked >= 0) {
            std::printf("%8.0f", row.hooked);
        } else {
            std::printf("%8s", "-");
        }
        std::printf(" %8.0f", row.query);
        if (!row.asks_disk) {
            std::printf(" %10s added %.0f ns", "-", row.detour - row.game);
            if (row.hooked >= 0) std::printf(" (hooked %.0f ns)", row.hooked - row.game);
            std::printf(", no query\n");
            continue;
        }
        std::printf(" %9.0f%%", overhead(row.detour, row.game, row.query));
        if (row.hooked >= 0) std::printf(" %9.0f%%", overhead(row.hooked, row.game, row.query));
        std::printf("\n");
    }
    std::printf("overhead = (detour or hooked - game - query) / query; goal <= 30%% where the detour makes a query\n");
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
    CreateDirectoryW(L"bench_files\\threads", nullptr);

    std::wstring loose = L"bench_files\\natives\\loose_file.tex.28";
    std::wstring absent = L"bench_files\\natives\\packed_only.tex.28";
    make_file(loose);
    DeleteFileW(absent.c_str());
    pak.insert(game_PathToHash(loose.data(), nullptr, nullptr, nullptr));
    pak.insert(game_PathToHash(absent.data(), nullptr, nullptr, nullptr));

    // Each thread of the throughput test loads 32 loose files of its own.
    constexpr int max_threads = 8;
    constexpr int files_per_thread = 32;
    std::vector<std::vector<std::wstring>> files(max_threads);
    for (int t = 0; t < max_threads; ++t) {
        for (int f = 0; f < files_per_thread; ++f) {
            std::wstring name = L"bench_files\\threads\\t" + std::to_wstring(t) + L"_f" + std::to_wstring(f) + L".tex";
            make_file(name);
            pak.insert(game_PathToHash(name.data(), nullptr, nullptr, nullptr));
            files[static_cast<std::size_t>(t)].push_back(name);
        }
    }

    // One row per function and path: the game alone and the detour first,
    // then (after hooking, which changes the game's entries) through the hooks.
    struct Subject {
        const char* function;
        std::wstring* path;
        const char* kind;
    };
    const Subject subjects[] = {
        {"loadFile", &loose, "loose file"},
        {"CheckFileInPak", &loose, "recorded loose file"},
        {"LookForPathInPAK", &loose, "loose file"},
        {"PathToHash", &loose, "loose file"},
        {"loadFile", &absent, "no loose file"},
        {"CheckFileInPak", &absent, "never recorded"},
        {"LookForPathInPAK", &absent, "no loose file"},
        {"PathToHash", &absent, "no loose file"},
    };
    void* const object = &files;
    // The loose file's entry, which the recorded CheckFileInPak row needs.
    detour_loadFile(object, loose.data(), 0);

    auto measure = [&](const Subject& subject, int way) {  // 0 game, 1 detour, 2 through hooks
        GamePath p = subject.path->data();
        const PathHash hash = game_PathToHash(p, nullptr, nullptr, nullptr);
        const std::string function = subject.function;
        if (function == "loadFile") {
            if (way == 0) return ns_per_call([&] { return game_loadFile(object, p, 0) != nullptr; });
            if (way == 1) return ns_per_call([&] { return detour_loadFile(object, p, 0) != nullptr; });
            return ns_per_call([&] { return entry_loadFile(object, p, 0) != nullptr; });
        }
        if (function == "CheckFileInPak") {
            if (way == 0) return ns_per_call([&] { return game_CheckFileInPak(object, hash); });
            if (way == 1) return ns_per_call([&] { return detour_CheckFileInPak(object, hash); });
            return ns_per_call([&] { return entry_CheckFileInPak(object, hash); });
        }
        if (function == "LookForPathInPAK") {
            if (way == 0) return ns_per_call([&] { return game_LookForPathInPAK(nullptr, p, nullptr, nullptr); });
            if (way == 1) return ns_per_call([&] { return detour_LookForPathInPAK(nullptr, p, nullptr, nullptr); });
            return ns_per_call([&] { return entry_LookForPathInPAK(nullptr, p, nullptr, nullptr); });
        }
        if (way == 0) return ns_per_call([&] { return game_PathToHash_alt2(p, nullptr, nullptr, nullptr); });
        if (way == 1) return ns_per_call([&] { return detour_PathToHash(p, nullptr, nullptr, nullptr); });
        return ns_per_call([&] { return entry_PathToHash(p, nullptr, nullptr, nullptr); });
    };

    std::vector<PerCall> rows;
    for (const Subject& subject : subjects) {
        const wchar_t* p = subject.path->c_str();
        rows.push_back({subject.function, subject.kind, measure(subject, 0), measure(subject, 1), -1,
                        ns_per_call([&] { return GetFileAttributesW(p); }),
                        std::string(subject.kind) != "never recorded"});
    }

    // The throughput of loads as the game makes them: loadFile, and inside
    // it CheckFileInPak. Each load of a loose file asks the disk twice, so
    // the bare side makes two attribute queries per iteration.
    load_checks_inside = true;
    bool through_hooks = false;
    auto load_rate = [&](int threads) {
        return rate(threads, [&](int t, long long n) {
            GamePath p = files[static_cast<std::size_t>(t)][static_cast<std::size_t>(n % files_per_thread)].data();
            sink = reinterpret_cast<std::uintptr_t>(through_hooks ? entry_loadFile(object, p, 0)
                                                                  : detour_loadFile(object, p, 0));
        });
    };
    auto bare_rate = [&](int threads) {
        return rate(threads, [&](int t, long long n) {
            const wchar_t* p = files[static_cast<std::size_t>(t)][static_cast<std::size_t>(n % files_per_thread)].c_str();
            sink = GetFileAttributesW(p);
            sink = GetFileAttributesW(p);
        });
    };
    // Each round measures the loads and, right after, the bare queries: the
    // ratio of the two is taken per round, and the median of the rounds is
    // shown, which a burst of load elsewhere on the machine moves least.
    constexpr int rounds = 7;
    const int thread_counts[] = {1, 2, 4, 8};
    struct Column {
        std::vector<double> loads, bare, ratio;
    };
    Column detour_columns[4], hooked_columns[4];
    auto measure_round = [&](Column& column, int threads) {
        const double loads = load_rate(threads);
        const double bare = bare_rate(threads);
        column.loads.push_back(loads);
        column.bare.push_back(bare);
        column.ratio.push_back(loads / bare);
    };
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < 4; ++c) {
            check_from_load = &detour_CheckFileInPak;
            measure_round(detour_columns[c], thread_counts[c]);
        }
    }
    load_checks_inside = false;

    const bool hooked = hook_game();
    if (hooked) {
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r].hooked = measure(subjects[r], 2);
        load_checks_inside = true;
        check_from_load = entry_CheckFileInPak;
        through_hooks = true;
        for (int round = 0; round < rounds; ++round) {
            for (int c = 0; c < 4; ++c) measure_round(hooked_columns[c], thread_counts[c]);
        }
    }

    print_per_call(rows);
    std::printf("\nthroughput, loose files loaded through loadFile + CheckFileInPak, against bare query pairs\n"
                "measured right after in the same round (median of %d rounds of 0.3 s each)\n", rounds);
    std::printf("%8s %18s %8s %18s %8s %20s\n", "threads", "detour loads/s", "ratio", "hooked loads/s", "ratio",
                "bare query pairs/s");
    for (int c = 0; c < 4; ++c) {
        std::printf("%8d %18.0f %7.0f%% ", thread_counts[c], median(detour_columns[c].loads),
                    100.0 * median(detour_columns[c].ratio));
        if (hooked) {
            std::printf("%18.0f %7.0f%% ", median(hooked_columns[c].loads), 100.0 * median(hooked_columns[c].ratio));
        } else {
            std::printf("%18s %8s ", "-", "-");
        }
        std::printf("%20.0f\n", median(detour_columns[c].bare));
    }
    std::printf("goal: ratio >= 95%% at 1 thread, >= 90%% at 2, 4 and 8 threads\n");
    return 0;
}
