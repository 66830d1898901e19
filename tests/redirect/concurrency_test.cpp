// Many game threads requesting files while the files come and go on disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "redirect/disk.h"
#include "redirect/fake_game.h"
#include "redirect/mhr_detours.h"

namespace {

constexpr int file_count = 16;
constexpr int thread_count = 8;
constexpr int requests_per_thread = 10000;

std::wstring file_name(int index) { return L"churn/file_" + std::to_wstring(index) + L".tex"; }

// Each file's change counter: odd while the file is being created or deleted,
// and a multiple of 4 while it is absent (it starts absent), 2 more while present.
std::array<std::atomic<unsigned>, file_count> changes{};

bool stable_present(unsigned change) { return change % 4 == 2; }

struct Verdicts {
    std::atomic<long> judged_present{0}, judged_absent{0};
    std::mutex lock;
    std::vector<std::string> wrong;

    void add_wrong(const char* what, int file, unsigned change) {
        const std::lock_guard<std::mutex> guard(lock);
        if (wrong.size() < 20) {
            char line[160];
            std::snprintf(line, sizeof line, "%s on file %d while it stayed %s", what, file,
                          stable_present(change) ? "present" : "absent");
            wrong.emplace_back(line);
        }
    }
};

TEST(Concurrency, every_answer_fits_the_files_state_during_the_call_while_files_come_and_go) {
    install_fake_game();
    std::array<std::wstring, file_count> paths;
    for (int i = 0; i < file_count; ++i) {
        paths[static_cast<std::size_t>(i)] = file_name(i);
        remove_entry(paths[static_cast<std::size_t>(i)]);
        pack(paths[static_cast<std::size_t>(i)]);
        changes[static_cast<std::size_t>(i)] = 0;
    }
    make_directory(L"churn");

    std::atomic<bool> stop{false};
    std::thread churner([&] {
        for (unsigned round = 0; !stop.load(); ++round) {
            const std::size_t i = round % file_count;
            const bool create = !stable_present(changes[i].load());
            changes[i].fetch_add(1);
            if (create) {
                make_file(paths[i]);
            } else {
                while (!DeleteFileW(paths[i].c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) Sleep(0);
            }
            changes[i].fetch_add(1);
            SwitchToThread();
        }
    });

    Verdicts verdicts;
    std::vector<std::thread> game_threads;
    for (int t = 0; t < thread_count; ++t) {
        game_threads.emplace_back([&, t] {
            for (int n = 0; n < requests_per_thread; ++n) {
                const int file = (t * 5 + n) % file_count;
                const std::size_t i = static_cast<std::size_t>(file);
                std::wstring path = paths[i];
                const unsigned before = changes[i].load();
                bool to_disk = false;
                const char* what = "";
                bool judge_present = true;  // a present file must be read from disk
                switch (n % 4) {
                    case 0:
                    case 1:
                        what = "MHR load";
                        to_disk = request_mhr(path.data()) == Source::disk;
                        break;
                    case 2:
                        // A check alone may find no entry for a present file.
                        what = "MHR check";
                        to_disk = detour_CheckFileInPak(request_object(), fake_hash(path.c_str())) == not_in_pak;
                        judge_present = false;
                        break;
                    default:
                        what = n % 8 == 3 ? "DMC5 look-up" : "MHR alt2 hash";
                        to_disk = (n % 8 == 3 ? request_dmc5(path.data()) : request_mhr_alt2(path.data())) ==
                                  Source::disk;
                        break;
                }
                const unsigned after = changes[i].load();
                if (before != after || before % 2 != 0) continue;  // changed during the call: either answer fits
                if (stable_present(before)) {
                    if (!judge_present) continue;
                    ++verdicts.judged_present;
                    if (!to_disk) verdicts.add_wrong(what, file, before);
                } else {
                    ++verdicts.judged_absent;
                    if (to_disk) verdicts.add_wrong(what, file, before);
                }
            }
        });
    }
    for (std::thread& thread : game_threads) thread.join();
    stop = true;
    churner.join();

    for (const std::string& line : verdicts.wrong) ADD_FAILURE() << line;
    EXPECT_TRUE(verdicts.wrong.empty());
    // Both states were really met with the file standing still.
    EXPECT_GT(verdicts.judged_present.load(), 0);
    EXPECT_GT(verdicts.judged_absent.load(), 0);
}

}  // namespace
