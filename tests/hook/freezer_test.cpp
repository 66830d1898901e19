// The thread freezer on a live process: threads that start while a freeze
// is being made are held too, and nothing runs until the thaw.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "hook/freezer.h"
#include "hook/thread_list.h"

namespace {

constexpr int max_spinners = 300;
std::atomic<long long> progress[max_spinners];
std::atomic<int> started{0};
std::atomic<bool> stop{false};

std::atomic<int> next_spinner{0};

DWORD WINAPI spinner(void* arg) {
    const int i = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
    while (!stop.load()) {
        progress[i].fetch_add(1);
        Sleep(1);
    }
    return 0;
}

// Starts spinners one after another, as fast as it can, until told to stop
// or all are started. Several starters make it likely that one starts a
// thread after the freeze has asked it to stop but before it has stopped.
DWORD WINAPI starter(void*) {
    while (!stop.load()) {
        const int i = next_spinner.fetch_add(1);
        if (i >= max_spinners) break;
        HANDLE h = CreateThread(nullptr, 64 * 1024, spinner, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), 0, nullptr);
        if (h == nullptr) break;
        CloseHandle(h);
        started.fetch_add(1);
    }
    return 0;
}

constexpr int starter_count = 6;

// Nothing may allocate while threads are held: a held thread may own the
// heap's lock. So the readings go into fixed arrays.
struct Reading {
    int count = 0;
    long long progress[max_spinners] = {};
};

void read_into(Reading& r) {
    r.count = started.load();
    for (int i = 0; i < max_spinners; ++i) r.progress[i] = progress[i].load();
}

Reading before;
Reading after;

// A thread held before it could start may keep a freeze from finishing; the
// freezer then lets everything run again and is called anew, as the engine does.
freezer::Result freeze_with_retries(freezer::Frozen& frozen) {
    freezer::Result result = freezer::Result::not_answering;
    for (int attempt = 0; attempt < 8 && result != freezer::Result::held; ++attempt) {
        result = freezer::freeze(frozen);
        if (result != freezer::Result::held) Sleep(1);
    }
    return result;
}

TEST(Freezer, ThreadsStartedWhileTheFreezeIsMadeAreHeldTooAndNothingRunsUntilTheThaw) {
    HANDLE starters[starter_count];
    for (HANDLE& h : starters) {
        h = CreateThread(nullptr, 0, starter, nullptr, 0, nullptr);
        ASSERT_NE(h, nullptr);
    }
    while (started.load() < 20) Sleep(1);

    freezer::Frozen frozen;
    frozen.threads.resize(1024);
    ASSERT_EQ(freeze_with_retries(frozen), freezer::Result::held);
    read_into(before);
    Sleep(200);
    read_into(after);
    std::size_t held = 0;
    for (std::size_t i = 0; i < frozen.count; ++i) held += frozen.threads[i].handle != nullptr ? 1 : 0;
    const std::size_t frozen_count = frozen.count;
    freezer::thaw(frozen);

    EXPECT_EQ(after.count, before.count) << "the starter went on starting threads";
    for (int i = 0; i < max_spinners; ++i)
        EXPECT_EQ(after.progress[i], before.progress[i]) << "spinner " << i << " ran while frozen";
    // Every spinner is held (threads that were ending, such as a starter done
    // with its work or a reader given up by an earlier attempt, cannot be).
    EXPECT_GE(held, static_cast<std::size_t>(before.count));
    EXPECT_LE(held, frozen_count);

    // And everything runs again.
    const long long mark = progress[0].load();
    while (progress[0].load() == mark) Sleep(1);
    stop = true;
    for (HANDLE h : starters) {
        WaitForSingleObject(h, 30000);
        CloseHandle(h);
    }
}

TEST(Freezer, ATableTooSmallIsReportedWithEveryThreadRunningAgain) {
    stop = false;
    std::atomic<long long> count{0};
    std::atomic<bool> quit{false};
    std::vector<HANDLE> threads;
    struct Arg {
        std::atomic<long long>* count;
        std::atomic<bool>* quit;
    } arg{&count, &quit};
    for (int i = 0; i < 4; ++i) {
        threads.push_back(CreateThread(
            nullptr, 0,
            [](void* p) -> DWORD {
                Arg* a = static_cast<Arg*>(p);
                while (!a->quit->load()) a->count->fetch_add(1);
                return 0;
            },
            &arg, 0, nullptr));
    }
    freezer::Frozen frozen;
    frozen.threads.resize(2);
    EXPECT_EQ(freezer::freeze(frozen), freezer::Result::table_too_small);
    EXPECT_EQ(frozen.count, 0u);
    const long long mark = count.load();
    while (count.load() < mark + 1000) Sleep(1);
    quit = true;
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
        CloseHandle(t);
    }
}

TEST(Freezer, AWatchdogThatHasEndedIsReplacedBeforeTheNextFreeze) {
    ASSERT_TRUE(freezer::start());
    const DWORD id = freezer::watchdog_thread_id();
    ASSERT_NE(id, 0u);
    HANDLE h = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, id);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(TerminateThread(h, 0));
    ASSERT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    CloseHandle(h);

    freezer::Frozen frozen;
    frozen.threads.resize(1024);
    EXPECT_EQ(freeze_with_retries(frozen), freezer::Result::held);
    EXPECT_NE(freezer::watchdog_thread_id(), id);
    EXPECT_NE(freezer::watchdog_thread_id(), 0u);
    freezer::thaw(frozen);
}

// The system's list, read as the freezer reads it while threads are held,
// names this thread and a thread just started, and no longer names a
// thread once it has ended.
TEST(ThreadList, NamesEveryLiveThreadOfTheProcessAndNoEndedOne) {
    auto listed = [](DWORD id) {
        thread_list::View view;
        LONG status = 0;
        EXPECT_TRUE(thread_list::prepare());
        EXPECT_EQ(thread_list::read(view, status), thread_list::Read::ok) << std::hex << status;
        for (std::size_t i = 0; i < view.count; ++i)
            if (thread_list::thread_id(view, i) == id) return !thread_list::terminated(view, i);
        return false;
    };
    HANDLE ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0, [](void* e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), 30000); }, ending, 0,
        &id);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(listed(GetCurrentThreadId()));
    EXPECT_TRUE(listed(id));
    SetEvent(ending);
    ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_FALSE(listed(id));
    CloseHandle(ending);
}

}  // namespace
