// A module whose exit code calls the game, as another library loaded into
// the game may: at the detach of an ending process it runs the call that
// its host gave it.
#include <windows.h>

namespace {

void (*exit_call)() = nullptr;

}  // namespace

extern "C" __declspec(dllexport) void set_exit_call(void (*call)()) { exit_call = call; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr && exit_call != nullptr) exit_call();
    return TRUE;
}
