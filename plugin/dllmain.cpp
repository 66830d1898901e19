// The library's Windows entry function.
#include <windows.h>

#include <thread>

#include "plugin/process_end.h"
#include "plugin/worker.h"

namespace {

// The hooks and the worker live in this library's code, so it must stay
// mapped for the life of the process even when the host frees it.
void pin_module() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pin_module), &self);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    // Before any hook can go live: the replacement functions ask it.
    watch_process_end();
    try {
        // The worker does all the work off the loader's lock; nobody waits for it.
        std::thread(worker_main).detach();
    } catch (...) {
        // No thread (std::system_error) or no memory for it (std::bad_alloc):
        // without its worker the plugin could do nothing, so refuse the load
        // rather than sit inert in the game. Nothing may reach the loader.
        return FALSE;
    }
    // Game threads run in our code until the process ends: its end must not
    // wait on them (plugin/process_end.h).
    guard_tls_callbacks(module);
    pin_module();
    return TRUE;
}

#if defined(__MINGW32__)
// mingw-w64's entry of a DLL: sets the C runtime up, calls DllMain, and at
// detach runs the runtime's teardown (the atexit list, with the static
// destructors, under the runtime's lock, then frees it).
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// The library's entry point (the link names it): the runtime's, except at
// the detach of an ending process, where there is nothing left to tear down
// that the process's end does not take with it.
extern "C" BOOL WINAPI brambleclock_entry(HANDLE module, DWORD reason, LPVOID reserved) {
    if (process_is_ending(reason, reserved)) {
        note_process_end();
        return TRUE;
    }
    return DllMainCRTStartup(module, reason, reserved);
}
#endif
