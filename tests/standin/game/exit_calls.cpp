#include "game/exit_calls.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "game/entries.h"
#include "game/game.h"
#include "game/output.h"
#include "game/records.h"

namespace {

// Plain data: the path outlives every static object.
wchar_t exit_path[MAX_PATH] = {};

// At the end of the process: no runtime lock on the way to the output.
void say_raw(const char* line) {
    DWORD written = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(out, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    WriteFile(out, "\n", 1, &written, nullptr);
}

void say_pair(const char* function, unsigned long long game, unsigned long long entry) {
    char line[160];
    std::snprintf(line, sizeof line, "exit %s game %llu entry %llu", function, game, entry);
    say_raw(line);
}

void at_exit() {
    const wchar_t* path = exit_path;
    const std::uint64_t hash = game_path_hash(path);
    say_pair("CheckFileInPak", static_cast<unsigned long long>(standin_CheckFileInPak_impl(&pak_manager, hash)),
             static_cast<unsigned long long>(standin_CheckFileInPak(&pak_manager, hash)));
    say_pair("LookForPathInPAK",
             static_cast<unsigned long long>(standin_LookForPathInPAK_impl(nullptr, path, nullptr, nullptr)),
             static_cast<unsigned long long>(standin_LookForPathInPAK(nullptr, path, nullptr, nullptr)));
    say_pair("PathToHash", standin_PathToHash_impl(path, nullptr, nullptr, nullptr),
             standin_PathToHash(path, nullptr, nullptr, nullptr));
    FileObject object{};
    standin_loadFile(&object, path, 1);
    char line[160];
    std::snprintf(line, sizeof line, "exit load -> %s", source_name(static_cast<FileSource>(object.source)));
    say_raw(line);
}

}  // namespace

void cmd_exit_calls(const std::string& argument) {
    const std::wstring path = widen(argument);
    if (path.size() >= MAX_PATH) {
        say("exit calls: the path is too long");
        return;
    }
    path.copy(exit_path, MAX_PATH - 1);
    exit_path[path.size()] = L'\0';
    const HMODULE module = LoadLibraryW(L"exit_caller.dll");
    const FARPROC set = module != nullptr ? GetProcAddress(module, "set_exit_call") : nullptr;
    if (set == nullptr) {
        say("exit calls: no exit_caller.dll in the game folder");
        return;
    }
    reinterpret_cast<void (*)(void (*)())>(reinterpret_cast<void*>(set))(&at_exit);
    say("exit calls armed");
    // Straight to the end, with the game's objects (its PAK among them) as
    // they are, as at ExitProcess anywhere in a game.
    ExitProcess(0);
}
