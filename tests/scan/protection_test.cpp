// The scan over real memory whose protection changes under it: regions that
// end at a page nothing may touch, and a thread that flips a page of the
// scanned range while attempts run. A fault here kills the test process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "scan/module_scan.h"
#include "scan/multi_scan.h"
#include "table_patterns.h"

namespace {

std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// Every region size up to a few vector steps, read in place by each kernel,
// ending on the last byte before a no-access page: a load past the region's
// end faults. The pattern's copy ends on that last byte.
TEST(Protection, InPlaceLoadsNeverCrossARegionsEnd) {
    const std::size_t page = page_size();
    auto* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    std::memset(base, 0x48, page);
    const Pattern pattern = {0x40, 0x3F, 0x53};
    std::uint8_t* end = base + page;
    end[-3] = 0x40;
    end[-1] = 0x53;
    const ScanKernel saved = scan_kernel;
    for (ScanKernel kernel : {ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Ssse3, ScanKernel::Avx2}) {
        scan_kernel = kernel;
        for (std::size_t size = 0; size <= 300; ++size) {
            const MemorySource memory{{{reinterpret_cast<std::uintptr_t>(end - size), size, end - size}}, nullptr, nullptr};
            const std::vector<Pattern> patterns = {pattern, {0x3F}};
            const auto found = find_patterns(patterns, memory);
            EXPECT_EQ(found[0].size(), size >= 3 ? 1u : 0u) << "size " << size;
            EXPECT_EQ(found[1].size(), size) << "size " << size;
        }
    }
    scan_kernel = saved;
    VirtualFree(base, 0, MEM_RELEASE);
}

// While another thread turns pages of the range no-access, guarded and
// readable again, each attempt finds the copies in the pages that stay
// readable, also in the page next to the flipping one.
TEST(Protection, AThreadFlippingPagesCannotMakeTheScanFaultOrMissReadablePages) {
    const std::size_t page = page_size();
    const std::size_t pages = 160;  // more than two chunks
    auto* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    std::mt19937 random(1);
    for (std::size_t i = 0; i < pages * page; ++i) base[i] = static_cast<std::uint8_t>(random());
    const std::vector<Pattern> patterns = table_patterns();
    const std::size_t flipping[] = {11, 64, 65, 130};
    auto plant = [&](std::size_t offset, const Pattern& pattern) {
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != wildcard_byte) base[offset + i] = pattern[i];
        }
    };
    plant(10 * page + page - patterns[0].size(), patterns[0]);  // ends next to flipping page 11
    plant(12 * page, patterns[1]);                             // starts right after it
    plant(100 * page + 7, patterns[5]);
    plant(11 * page + 40, patterns[7]);  // inside a flipping page: found or not, never a fault

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        const DWORD states[] = {PAGE_NOACCESS, PAGE_READWRITE | PAGE_GUARD, PAGE_READWRITE, PAGE_READONLY};
        for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            for (std::size_t p : flipping) {
                DWORD old;
                VirtualProtect(base + p * page, page, states[(n + p) % 4], &old);
            }
            if (n % 16 == 0) std::this_thread::yield();
        }
    });
    const auto begin = reinterpret_cast<std::uintptr_t>(base);
    for (int attempt = 0; attempt < 150; ++attempt) {
        const MemorySource memory = readable_memory(begin, begin + pages * page);
        const auto found = find_patterns(patterns, memory, 2);
        ASSERT_EQ(found[0], (std::vector<std::uint64_t>{begin + 11 * page - patterns[0].size()})) << "attempt " << attempt;
        ASSERT_EQ(found[1], (std::vector<std::uint64_t>{begin + 12 * page})) << "attempt " << attempt;
        ASSERT_EQ(found[5], (std::vector<std::uint64_t>{begin + 100 * page + 7})) << "attempt " << attempt;
        // The plain scan reads through the same reader and cannot fault either.
        if (attempt % 50 == 0) {
            ASSERT_EQ(find_pattern_in_range(patterns[1], begin, begin + pages * page).size(), 1u);
        }
    }
    stop = true;
    flipper.join();
    VirtualFree(base, 0, MEM_RELEASE);
}

// The real region walk of this test's own image: the one-pass scan and the
// plain scan agree on every table pattern and on bytes common in code.
TEST(Protection, TheMainModuleScanAgreesWithThePlainScan) {
    std::vector<Pattern> patterns = table_patterns();
    patterns.push_back({0x48, 0x8B});
    patterns.push_back({0xCC, 0xCC, 0xCC, 0xCC});
    patterns.push_back({0xE8, 0x3F, 0x3F, 0x3F, 0x3F, 0x48});
    const MemorySource memory = main_module_memory();
    ASSERT_GT(memory.regions.size(), 2u);
    EXPECT_EQ(find_patterns(patterns, memory), find_patterns_simple(patterns, memory));
}

}  // namespace
