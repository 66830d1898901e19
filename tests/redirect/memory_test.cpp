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
thread_local long heap_calls_under_registry = 0;  // allocations and frees while it is held exclusively

// Counts (and, when asked, fails) the heap allocations of this thread made
// while it lives.
class HeapWatch {
public:
    explicit HeapWatch(bool fail) {
        allocations = 0;
        heap_calls_under_registry = 0;
        failing = fail;
        watching = true;
    }
    ~HeapWatch() {
        watching = false;
        failing = false;
    }
    long allocations_made() const { return allocations; }
    long heap_calls_under_registry_made() const { return heap_calls_under_registry; }
};

}  // namespace

struct PathRegistryLockForTests {
    static bool held_exclusively() { return path_registry.lock_.held_exclusively(); }
};

void* operator new(std::size_t size) {
    if (watching) {
        ++allocations;
        if (PathRegistryLockForTests::held_exclusively()) ++heap_calls_under_registry;
        if (failing) throw std::bad_alloc();
    }
    if (void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    if (watching && block != nullptr && PathRegistryLockForTests::held_exclusively()) ++heap_calls_under_registry;
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

class DetourMemory : public testing::Test {
protected:
    void SetUp() override { install_fake_game(); }
};

TEST_F(DetourMemory, requests_allocate_only_to_record_a_new_file_or_for_a_path_past_the_inline_buffer) {
    // 300 units fit the detours' inline buffers of 512; 600 do not.
    const std::wstring unrecorded = long_path(300, L"none.tex");
    const std::wstring loose = long_path(300, L"loose_once.tex");
    const std::wstring past_buffer = long_path(600, L"none.tex");
    make_file(loose);
    pack({unrecorded, loose, past_buffer});
    set_load_checks_inside(false);

    // In this order: a case may rely on the ones before it.
    struct Request {
        const char* what;
        const std::wstring& path;
        bool load;        // loadFile; else CheckFileInPak on the path's hash
        long allocations; // -1: at least one
    };
    const Request requests[] = {
        {"a load with no loose file", unrecorded, true, 0},
        {"a check of a hash never recorded", unrecorded, false, 0},
        {"the first load of a loose file records it", loose, true, -1},
        {"a load of a loose file recorded already", loose, true, 0},
        {"a check of a recorded loose file", loose, false, 0},
        // Its narrow path, and the UTF-16 form that the disk query takes.
        {"a load of a path past the inline buffer", past_buffer, true, 2},
    };
    for (const Request& request : requests) {
        std::wstring buffer = request.path;
        long made = 0;
        {
            const HeapWatch watch(false);
            if (request.load) {
                detour_loadFile(request_object(), buffer.data(), request_value);
            } else {
                detour_CheckFileInPak(request_object(), fake_hash(buffer.c_str()));
            }
            made = watch.allocations_made();
        }
        if (request.allocations < 0) {
            EXPECT_GT(made, 0) << request.what;
        } else {
            EXPECT_EQ(made, request.allocations) << request.what;
        }
    }
}

// Other game threads wait while the registry is held exclusively: none of
// its changes makes them wait for the heap too.
TEST_F(DetourMemory, the_registry_is_never_held_exclusively_across_an_allocation_or_a_free) {
    const std::string long_path_text(200, 'x');  // past any inline room of a string
    long made = 0, under_registry = 0;
    {
        const HeapWatch watch(false);
        path_registry.record(0x5151, "short.tex");                   // a new entry
        path_registry.record(0x5151, long_path_text + "_a.tex");     // a new path for it
        path_registry.record(0x5151, long_path_text + "_b.tex");     // and another, the old one freed
        std::uint64_t stamp = 0;
        EXPECT_TRUE(path_registry.look_up(0x5151, &stamp).has_value());
        path_registry.remove(0x5151, stamp);                         // its node freed
        path_registry.record(0x5252, long_path_text + "_c.tex");
        path_registry.remove(0x5252);
        made = watch.allocations_made();
        under_registry = watch.heap_calls_under_registry_made();
    }
    EXPECT_GT(made, 3);
    EXPECT_EQ(under_registry, 0);
    EXPECT_EQ(path_registry.look_up(0x5151), std::nullopt);
    EXPECT_EQ(path_registry.look_up(0x5252), std::nullopt);
}

TEST_F(DetourMemory, with_the_heap_exhausted_the_game_still_gets_its_call_and_its_own_answer) {
    // Past the inline buffers, so that the narrow path needs the heap too.
    std::wstring path = long_path(600, L"loose_file.tex");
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
