/*
 * Makes files appear and vanish on disk while several threads ask the game functions for them, and
 * checks that the answers fit the files' state. run_storm puts each path in the pak and deletes
 * its disk copy, then starts one churn thread and the play threads. These meet through the
 * per-file counters: churn bumps a counter before and after each change, and play reads it on both
 * sides of a request. Judge gathers the results, which run_storm reads once the threads are
 * joined.
 */
#include "game/storm.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/entries.h"
#include "game/game.h"
#include "game/output.h"
#include "game/records.h"

namespace {

constexpr int file_count = 16;
const wchar_t* const storm_folder = L"natives\\STM\\storm";

// Each file's change counter: odd while the file is being created or
// deleted, a multiple of 4 while absent (files start absent), 2 more while present.
std::array<std::atomic<unsigned>, file_count> changes{};
// Counts 0, 1, 2, 3, 4 mean absent, being created, present, being deleted, absent again.
bool present(unsigned change) { return change % 4 == 2; }

struct Judge {
    std::atomic<long> present_judged{0}, absent_judged{0};
    std::mutex lock;
    int reported = 0;

    // ok: the answer fits a file that stayed in the state change shows.
    void judge(bool ok, const char* request, int file, unsigned change) {
        ++(present(change) ? present_judged : absent_judged);
        if (ok) return;
        const std::lock_guard<std::mutex> guard(lock);
        if (++reported > 20) return;
        say_mismatch(std::string("storm: ") + request + " of file " + std::to_string(file) + " while it stayed " +
                     (present(change) ? "present" : "absent"));
    }
};

void churn(const std::vector<std::wstring>& paths, const std::atomic<bool>& stop) {
    for (unsigned round = 0; !stop.load(); ++round) {
        const std::size_t i = round % file_count;
        const bool create = !present(changes[i].load());
        // Odd from here to the second increment, so a request that overlaps the disk change reads
        // an odd count or two different ones.
        changes[i].fetch_add(1);
        if (create) {
            const HANDLE file = CreateFileW(paths[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        } else {
            while (!DeleteFileW(paths[i].c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) Sleep(0);
        }
        changes[i].fetch_add(1);
        SwitchToThread();
    }
}

// One game thread: loads (which every method answers), and checks, look-ups
// and hashes (which must keep the game's answer for a file that is absent).
void play(int thread, int requests, const std::vector<std::wstring>& paths, Judge& judge) {
    for (int n = 0; n < requests; ++n) {
        // Sixteen is a multiple of four, so within one thread a file keeps meeting the same kind
        // of request; the thread number shifts which. File 0 gets a load from thread 0 (n = 0), a
        // hash from thread 1 (n = 11), a look-up from thread 2 (n = 6) and a check from thread 3
        // (n = 1).
        const int file = (thread * 5 + n) % file_count;
        const std::size_t i = static_cast<std::size_t>(file);
        std::wstring path = paths[i];
        const std::uint64_t hash = game_path_hash(path.c_str());
        const unsigned before = changes[i].load();
        const char* request = "";
        bool took_disk = false;
        bool load = false;
        switch (n % 4) {
            case 0: {
                request = "load";
                load = true;
                FileObject object{};
                standin_loadFile(&object, path.data(), 1);
                // Records are per thread, so this is the source of the load just made here,
                // whatever other threads load meanwhile.
                const FileSource source = last_call(GameFunction::loadFile).source;
                took_disk = source != FileSource::pak;
                break;
            }
            case 1:
                request = "check";
                took_disk = standin_CheckFileInPak(&pak_manager, hash) == -1;
                break;
            case 2:
                request = "look";
                took_disk = standin_LookForPathInPAK(nullptr, path.data(), nullptr, nullptr) == -1;
                break;
            default:
                request = "hash";
                took_disk = standin_PathToHash(path.data(), nullptr, nullptr, nullptr) != hash;
                break;
        }
        const unsigned after = changes[i].load();
        if (before != after || before % 2 != 0) continue;  // changed meanwhile: any answer fits
        if (present(before)) {
            // A packed file that is there on disk is loaded from disk; the other
            // requests answer for a present file only under their own method.
            if (load) judge.judge(took_disk, request, file, before);
        } else {
            judge.judge(!took_disk, request, file, before);
        }
    }
}

}  // namespace

void run_storm(const std::string& argument) {
    char* end = nullptr;
    long threads = std::strtol(argument.c_str(), &end, 10);
    // Goes on where the first number ended. An empty argument gives 0 twice and so both defaults;
    // "4" alone means 4 threads of 2000 requests.
    long requests = std::strtol(end, nullptr, 10);
    if (threads <= 0) threads = 8;
    if (requests <= 0) requests = 2000;

    CreateDirectoryW(L"natives", nullptr);
    CreateDirectoryW(L"natives\\STM", nullptr);
    CreateDirectoryW(storm_folder, nullptr);
    std::vector<std::wstring> paths;
    for (int i = 0; i < file_count; ++i) {
        paths.push_back(std::wstring(storm_folder) + L"\\file_" + std::to_wstring(i) + L".tex.719");
        // A file left by an earlier run would contradict the counter's start value, 0 for absent.
        DeleteFileW(paths.back().c_str());
        pak_add(paths.back());
        changes[static_cast<std::size_t>(i)] = 0;
    }

    std::atomic<bool> stop{false};
    std::thread churner(churn, std::cref(paths), std::cref(stop));
    Judge judge;
    std::vector<std::thread> players;
    for (int t = 0; t < threads; ++t) {
        players.emplace_back(play, t, static_cast<int>(requests), std::cref(paths), std::ref(judge));
    }
    for (std::thread& player : players) player.join();
    // Set only after the players are done, so that files keep changing during the whole storm.
    // churn holds paths and stop by reference and must be joined before they go away.
    stop = true;
    churner.join();

    // present_judged counts loads only, since play judges no other request for a present file.
    if (judge.reported == 0 && judge.present_judged > 0 && judge.absent_judged > 0) {
        say("storm: every answer fits the files' state");
    } else if (judge.reported == 0) {
        say("storm: too few answers met a file standing still to judge");
    }
}
