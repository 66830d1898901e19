// Benchmark of the built-in engine under Wine: the cost of a hooked call
// against the bare call, of MH_CreateHook, and of MH_ApplyQueued with and
// without busy threads, beside one thread snapshot of the process.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/support/median.h"
#include "hook/freezer.h"
#include "hook/hook_api.h"

namespace {

using Fn = std::int64_t (*)(std::int64_t, std::int64_t);

double now_us() {
    static const double per_us = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1e6;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / per_us;
}

// Functions to hook, emitted into executable memory, 16 bytes apart:
// push rbx; lea rax, [rcx+rdx]; pop rbx; ret.
struct Targets {
    std::uint8_t* base = nullptr;
    std::size_t count = 0;
    std::size_t used = 0;
    explicit Targets(std::size_t n) : count(n) {
        base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, n * 16, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        const std::uint8_t body[] = {0x53, 0x48, 0x8D, 0x04, 0x11, 0x5B, 0xC3};
        for (std::size_t i = 0; i < n; ++i) {
            std::memset(base + i * 16, 0xCC, 16);
            std::memcpy(base + i * 16, body, sizeof body);
        }
        DWORD old = 0;
        VirtualProtect(base, n * 16, PAGE_EXECUTE_READ, &old);
        FlushInstructionCache(GetCurrentProcess(), base, n * 16);
    }
    void* next() { return used < count ? base + 16 * used++ : nullptr; }
};

Fn trampoline_of_pass = nullptr;
std::int64_t pass_detour(std::int64_t a, std::int64_t b) { return trampoline_of_pass(a, b); }
std::int64_t other_detour(std::int64_t a, std::int64_t b) { return a + b; }

double call_ns(Fn volatile const& fn, int calls) {
    std::int64_t sum = 0;
    const double start = now_us();
    for (int i = 0; i < calls; ++i) sum += fn(i, 1);
    const double us = now_us() - start;
    if (sum == 42) std::printf(" ");
    return us * 1000.0 / calls;
}

struct Busy {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit Busy(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                volatile std::uint64_t x = 1;
                while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
            });
        Sleep(50);
    }
    ~Busy() {
        stop = true;
        for (std::thread& t : threads) t.join();
    }
};

double apply_us(Targets& targets, int hooks) {
    for (int i = 0; i < hooks; ++i) {
        void* t = targets.next();
        void* original = nullptr;
        if (t == nullptr || MH_CreateHook(t, reinterpret_cast<void*>(other_detour), &original) != MH_OK) return -1;
        MH_QueueEnableHook(t);
    }
    const double start = now_us();
    const MH_STATUS st = MH_ApplyQueued();
    const double us = now_us() - start;
    return st == MH_OK ? us : -1;
}

double snapshot_us() {
    const double start = now_us();
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    const double us = now_us() - start;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return us;
}

}  // namespace

int main() {
    if (MH_Initialize() != MH_OK) return 1;
    constexpr int rounds = 25;
    Targets targets(4096);

    // A hooked call against the bare call of the same code.
    void* bare = targets.next();
    void* hooked = targets.next();
    void* original = nullptr;
    if (MH_CreateHook(hooked, reinterpret_cast<void*>(pass_detour), &original) != MH_OK) return 1;
    trampoline_of_pass = reinterpret_cast<Fn>(original);
    MH_QueueEnableHook(hooked);
    MH_ApplyQueued();
    Fn volatile bare_fn = reinterpret_cast<Fn>(bare);
    Fn volatile hooked_fn = reinterpret_cast<Fn>(hooked);
    constexpr int calls = 20'000'000;
    call_ns(bare_fn, calls / 10);
    const double bare_ns = call_ns(bare_fn, calls);
    const double hooked_ns = call_ns(hooked_fn, calls);
    std::printf("hooked call (detour calling the trampoline): %.2f ns, bare call %.2f ns, ratio %.2f\n", hooked_ns,
                bare_ns, hooked_ns / bare_ns);

    // MH_CreateHook per hook.
    constexpr int create_count = 1000;
    std::vector<void*> made;
    const double start = now_us();
    for (int i = 0; i < create_count; ++i) {
        void* t = targets.next();
        void* o = nullptr;
        if (MH_CreateHook(t, reinterpret_cast<void*>(other_detour), &o) == MH_OK) made.push_back(t);
    }
    const double create_us = (now_us() - start) / create_count;
    std::printf("MH_CreateHook: %.2f us per hook (%d hooks)\n", create_us, create_count);
    for (void* t : made) MH_QueueEnableHook(t);
    const double start_apply = now_us();
    MH_ApplyQueued();
    std::printf("MH_ApplyQueued of those %zu hooks, no busy thread: %.1f us\n", made.size(), now_us() - start_apply);

    std::printf("threads found with %s\n", freezer::enumeration_method());
    // Snapshots and applies alternate, so that both meet the same load; a
    // pause between rounds lets each apply start from a quiet engine, as the
    // plugin's single apply does.
    // Each apply is set beside the snapshot taken just before it, under the
    // same load: the ratio is what the goal (under one snapshot) is about.
    for (int busy : {0, 8}) {
        Busy load(busy);
        std::vector<double> snap;
        std::vector<double> apply[2];
        std::vector<double> ratio[2];
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                const double s = snapshot_us();
                snap.push_back(s);
                Sleep(10);
                const double a = apply_us(targets, k == 0 ? 1 : 5);
                apply[k].push_back(a);
                ratio[k].push_back(a / s);
                Sleep(10);
            }
        }
        for (int k = 0; k < 2; ++k)
            std::printf("MH_ApplyQueued, %d hook%s, %d busy threads: median %.1f us, min %.1f us; "
                        "median ratio to one thread snapshot %.2f\n",
                        k == 0 ? 1 : 5, k == 0 ? "" : "s", busy, median(apply[k]),
                        *std::min_element(apply[k].begin(), apply[k].end()), median(ratio[k]));
        std::printf("CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD), %d busy threads: median %.1f us, min %.1f us\n",
                    busy, median(snap), *std::min_element(snap.begin(), snap.end()));
    }
    return 0;
}
