// The detours' use of the heap: what they allocate on the way, and that a
// failed allocation still gives the game its own answer. This program
// replaces the global operator new to watch and to fail allocations.
#include <gtest/gtest.h>
#include <windows.h>

#include <new>
#include <string>

#include "redirect/disk.h"
#include "redirect/fake_game.h"
#include "redirect/mhr_detours.h"
#include "redirect/path_registry.h"

namespace {

thread_local bool watching = false;
thread_local bool failing = false;
thread_local long allocations = 0;

// Counts (and, when asked, fails) the heap allocations of this thread made
// while it lives.
class HeapWatch {
public:
    explicit HeapWatch(bool fail) {
        allocations = 0;
        failing = fail;
        watching = true;
    }
    ~HeapWatch() {
        watching = false;
        failing = false;
    }
    long allocations_made() const { return allocations; }
};

}  // namespace

void* operator new(std::size_t size) {
    if (watching) {
        ++allocations;
        if (failing) throw std::bad_alloc();
    }
    if (void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

class DetourMemory : public testing::Test {
protected:
    void SetUp() override { install_fake_game(); }
};

TEST_F(DetourMemory, a_request_with_no_loose_file_allocates_at_most_its_narrow_path) {
    std::wstring short_path = L"m/none.tex";  // fits a string's inline buffer
    std::wstring long_one = long_path(300, L"none.tex");
    pack({short_path, long_one});
    const PathHash unrecorded = fake_hash(long_one.c_str());
    long short_load = 0, long_load = 0, check = 0;
    {
        const HeapWatch watch(false);
        detour_loadFile(request_object(), short_path.data(), request_value);
        short_load = watch.allocations_made();
    }
    {
        const HeapWatch watch(false);
        detour_loadFile(request_object(), long_one.data(), request_value);
        long_load = watch.allocations_made();
    }
    {
        const HeapWatch watch(false);
        detour_CheckFileInPak(request_object(), unrecorded);
        check = watch.allocations_made();
    }
    EXPECT_EQ(short_load, 0);
    EXPECT_EQ(long_load, 1);
    EXPECT_EQ(check, 0);
}

TEST_F(DetourMemory, with_the_heap_exhausted_the_game_still_gets_its_call_and_its_own_answer) {
    std::wstring path = long_path(300, L"loose_file.tex");
    make_file(path);
    pack(path);
    const PathHash hash = fake_hash(path.c_str());

    // The load cannot make its narrow path: nothing is recorded.
    void* loaded = nullptr;
    {
        const HeapWatch watch(true);
        loaded = detour_loadFile(request_object(), path.data(), request_value);
        EXPECT_GT(watch.allocations_made(), 0);
    }
    EXPECT_EQ(loaded, load_result());
    EXPECT_EQ(fake_calls().loadFile.calls, 1);
    EXPECT_EQ(fake_calls().loadFile.path, path.data());
    EXPECT_EQ(path_registry.look_up(hash), std::nullopt);

    // A recorded file whose path cannot be copied out: the game's answer.
    set_load_checks_inside(false);
    detour_loadFile(request_object(), path.data(), request_value);
    ASSERT_NE(path_registry.look_up(hash), std::nullopt);
    forget_calls();
    std::int32_t answer = 0;
    {
        const HeapWatch watch(true);
        answer = detour_CheckFileInPak(request_object(), hash);
    }
    EXPECT_EQ(fake_calls().CheckFileInPak.calls, 1);
    EXPECT_NE(answer, not_in_pak);
    EXPECT_EQ(static_cast<std::uint32_t>(answer), fake_calls().CheckFileInPak.answer);
    // With the heap back the same check sees the loose file.
    EXPECT_EQ(detour_CheckFileInPak(request_object(), hash), not_in_pak);
}

}  // namespace
