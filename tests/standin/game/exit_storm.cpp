#include "game/exit_storm.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/entries.h"
#include "game/game.h"
#include "game/output.h"

namespace {

constexpr int file_count = 8;
constexpr long requests_before_exit = 200;
const wchar_t* const exit_folder = L"natives\\STM\\exit";

std::atomic<long> ready{0};
// "disk": each request first asks the disk for its file, as a game that
// reads loose files itself would (the file system calls take the system's
// own locks).
bool ask_disk = false;

std::vector<std::wstring> paths;

// Loads, checks, look-ups and hashes of packed paths, half of them loose
// too. The game itself allocates nothing here: each request gets its path
// in a buffer of the thread's own, so that a thread killed at the exit
// holds no lock of the heap unless the plugin took it.
// A plain Windows thread: the game's own thread library plays no part.
DWORD WINAPI request_forever(void* thread_number) {
    const long thread = static_cast<long>(reinterpret_cast<std::intptr_t>(thread_number));
    wchar_t path[MAX_PATH];
    for (long n = 0;; ++n) {
        const std::wstring& name = paths[static_cast<std::size_t>((thread + n) % file_count)];
        name.copy(path, MAX_PATH - 1);
        path[name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1] = L'\0';
        if (ask_disk) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            GetFileAttributesExW(path, GetFileExInfoStandard, &data);
        }
        switch (n % 4) {
            case 0: {
                FileObject object{};
                standin_loadFile(&object, path, 1);
                break;
            }
            case 1: standin_CheckFileInPak(&pak_manager, game_path_hash(path)); break;
            case 2: standin_LookForPathInPAK(nullptr, path, nullptr, nullptr); break;
            default: standin_PathToHash(path, nullptr, nullptr, nullptr); break;
        }
        if (n == requests_before_exit) ready.fetch_add(1);
    }
}

}  // namespace

void run_exit_storm(const std::string& argument) {
    char* rest = nullptr;
    long threads = std::strtol(argument.c_str(), &rest, 10);
    if (threads <= 0) threads = 8;
    ask_disk = rest != nullptr && std::string(rest).find("disk") != std::string::npos;

    CreateDirectoryW(L"natives", nullptr);
    CreateDirectoryW(L"natives\\STM", nullptr);
    CreateDirectoryW(exit_folder, nullptr);
    for (int i = 0; i < file_count; ++i) {
        paths.push_back(std::wstring(exit_folder) + L"\\file_" + std::to_wstring(i) + L".tex.719");
        pak_add(paths.back());
        if (i % 2 == 0) {
            const HANDLE file = CreateFileW(paths.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
    }
    for (long t = 0; t < threads; ++t) {
        const HANDLE thread = CreateThread(nullptr, 0, request_forever, reinterpret_cast<void*>(std::intptr_t{t}), 0, nullptr);
        if (thread == nullptr) {
            say_mismatch("exit-storm: no thread");
            std::exit(3);
        }
        CloseHandle(thread);
    }
    while (ready.load() < threads) Sleep(1);
    // For a debugger to attach to a run that never ends.
    say("exit-storm: process " + std::to_string(GetCurrentProcessId()));
    say("exit-storm: exiting");
    ExitProcess(0);
}
