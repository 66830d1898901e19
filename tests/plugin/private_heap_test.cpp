// Every form of operator new and delete goes to the library's own heap, so
// that no thread inside the library holds the C runtime's heap lock.
#include "plugin/private_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// The heap's own block holding p (an over-aligned block's start lies before
// p). Only while no other thread allocates: the heap takes no lock of its own.
bool in_private_heap(const void* p) {
    PROCESS_HEAP_ENTRY entry{};
    bool found = false;
    while (HeapWalk(private_heap(), &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
        const auto* start = static_cast<const char*>(entry.lpData);
        const auto* at = static_cast<const char*>(p);
        if (at >= start && at < start + entry.cbData) found = true;
    }
    return found;
}

struct alignas(256) OverAligned {
    char bytes[256];
};

TEST(PrivateHeap, EveryFormOfNewTakesTheLibrarysHeapAndDeleteGivesItBack) {
    ASSERT_NE(private_heap(), nullptr);
    ASSERT_NE(private_heap(), GetProcessHeap());

    auto* one = new int(7);
    auto* many = new int[100];
    auto* quiet = new (std::nothrow) int(8);
    auto* aligned = new OverAligned;
    auto* aligned_many = new OverAligned[3];
    auto* empty = ::operator new(0);
    for (const void* p : {static_cast<void*>(one), static_cast<void*>(many), static_cast<void*>(quiet),
                          static_cast<void*>(aligned), static_cast<void*>(aligned_many), empty}) {
        EXPECT_TRUE(in_private_heap(p)) << p;
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned_many) % 256, 0u);
    const std::string text(1000, 'x');  // the standard library's containers too
    EXPECT_TRUE(in_private_heap(text.data()));

    delete one;
    delete[] many;
    delete quiet;
    delete aligned;
    delete[] aligned_many;
    ::operator delete(empty);
    ::operator delete(nullptr);
    EXPECT_TRUE(HeapValidate(private_heap(), 0, nullptr));
}

TEST(PrivateHeap, AnImpossibleSizeIsOutOfMemory) {
    volatile std::size_t asked = SIZE_MAX - 16;  // known only at run time
    const std::size_t huge = asked;
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(huge, std::align_val_t{64}, std::nothrow), nullptr);
    EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
    EXPECT_THROW(static_cast<void>(::operator new(huge, std::align_val_t{64})), std::bad_alloc);
}

TEST(PrivateHeap, ThreadsMakeAndShareOneHeap) {
    std::vector<std::thread> threads;
    std::vector<HANDLE> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = private_heap();
            for (int n = 0; n < 2000; ++n) {
                auto block = std::make_unique<std::vector<int>>(static_cast<std::size_t>(n % 64 + 1));
                (*block)[0] = n;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const HANDLE h : seen) EXPECT_EQ(h, private_heap());
    EXPECT_TRUE(HeapValidate(private_heap(), 0, nullptr));
}

}  // namespace
