// A game that ends while a thread that ended held the path registry, and
// whose other module then calls every replaced function from its exit code.
//   exit_game.exe exclusive|shared <exit_caller.dll>
// Before the end it prints "before <function> game <answer> detour <answer>"
// for each function (but for loadFile and reqPlayer, whose detours always
// give the game's answer, the detour's differs: a loose file is there);
// then one thread takes the registry (exclusively or shared) and ends, and
// the game calls ExitProcess(7). From the other module's detach it prints
// "exit <function> game <answer> detour <answer>", then "exit allocations
// <n>", the heap allocations the detours made meanwhile.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "armor/full_set.h"
#include "plugin/hook_plan.h"
#include "plugin/process_end.h"
#include "redirect/direct_detours.h"
#include "redirect/fake_game.h"
#include "redirect/mhr_detours.h"
#include "redirect/path_registry.h"
#include "scan/signatures.h"

std::atomic<bool> exit_began{false};
std::atomic<long> exit_allocations{0};

void* operator new(std::size_t size) {
    if (exit_began.load()) ++exit_allocations;
    if (void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

struct PathRegistryLockForTests {
    static void hold(bool exclusive) {
        if (exclusive) {
            path_registry.lock_.lock();
        } else {
            path_registry.lock_.lock_shared();
        }
    }
};

namespace {

// Written straight to the handle: no runtime lock on the way.
void say(const char* line) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, nullptr);
}

void say_pair(const char* when, const char* function, unsigned long long game, unsigned long long detour) {
    char line[200];
    std::snprintf(line, sizeof line, "%s %s game %llu detour %llu", when, function, game, detour);
    say(line);
}

const std::wstring recorded = L"exit_game\\recorded.tex";  // loaded once, so in the registry
const std::wstring fresh = L"exit_game\\fresh.tex";        // never loaded before the end
int armor_request_tag;

void* game_reqPlayer(void* a1, void*, void*) { return a1; }

template <typename Function>
unsigned long long widened(Function answer) {
    if constexpr (std::is_pointer_v<Function>) {
        return reinterpret_cast<std::uintptr_t>(answer);
    } else {
        return static_cast<unsigned long long>(answer);
    }
}

// Each replaced function beside the game's own, on paths with loose files.
void compare_all(const char* when) {
    void* const object = request_object();
    GamePath recorded_path = const_cast<wchar_t*>(recorded.c_str());
    GamePath fresh_path = const_cast<wchar_t*>(fresh.c_str());
    const PathHash recorded_hash = fake_hash(recorded_path);
    // loadFile of a file never loaded: its record takes the registry
    // exclusively. Its answer is the game's either way.
    say_pair(when, "loadFile", widened(as_function<loadFile_fn>(trampoline_loadFile)(object, fresh_path, 1)),
             widened(detour_loadFile(object, fresh_path, 1)));
    say_pair(when, "CheckFileInPak",
             widened(as_function<CheckFileInPak_fn>(trampoline_CheckFileInPak)(object, recorded_hash)),
             widened(detour_CheckFileInPak(object, recorded_hash)));
    say_pair(when, "LookForPathInPAK",
             widened(as_function<LookForPathInPAK_fn>(trampoline_LookForPathInPAK)(object, recorded_path, nullptr,
                                                                                  nullptr)),
             widened(detour_LookForPathInPAK(object, recorded_path, nullptr, nullptr)));
    say_pair(when, "PathToHash",
             widened(as_function<PathToHash_fn>(trampoline_PathToHash)(recorded_path, nullptr, nullptr, nullptr)),
             widened(detour_PathToHash(recorded_path, nullptr, nullptr, nullptr)));
    say_pair(when, "reqPlayer", widened(game_reqPlayer(&armor_request_tag, nullptr, nullptr)),
             widened(detour_reqPlayer(&armor_request_tag, nullptr, nullptr)));
}

void at_exit() {
    exit_began = true;
    compare_all("exit");
    char line[80];
    std::snprintf(line, sizeof line, "exit allocations %ld", exit_allocations.load());
    say(line);
}

DWORD WINAPI take_registry_and_end(void* exclusive) {
    PathRegistryLockForTests::hold(exclusive != nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "exclusive") != 0 && std::strcmp(argv[1], "shared") != 0)) {
        say("usage: exit_game exclusive|shared <exit_caller.dll>");
        return 2;
    }
    watch_process_end();
    install_fake_game();
    trampoline_reqPlayer = reinterpret_cast<void*>(&game_reqPlayer);
    pack({recorded, fresh});
    CreateDirectoryW(L"exit_game", nullptr);
    for (const std::wstring& path : {recorded, fresh}) {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    detour_loadFile(request_object(), const_cast<wchar_t*>(recorded.c_str()), 1);
    compare_all("before");
    path_registry.remove(fake_hash(fresh.c_str()));  // fresh again at the end

    const HMODULE module = LoadLibraryA(argv[2]);
    const FARPROC set = module != nullptr ? GetProcAddress(module, "set_exit_call") : nullptr;
    if (set == nullptr) {
        say("no exit_caller.dll");
        return 3;
    }
    reinterpret_cast<void (*)(void (*)())>(reinterpret_cast<void*>(set))(&at_exit);

    const bool exclusive = std::strcmp(argv[1], "exclusive") == 0;
    const HANDLE thread =
        CreateThread(nullptr, 0, &take_registry_and_end, exclusive ? &armor_request_tag : nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    say("registry held by a thread that ended");
    ExitProcess(7);
}
