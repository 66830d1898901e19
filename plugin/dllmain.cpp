// The library's Windows entry function.
#include <windows.h>

#include <thread>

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

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    try {
        // The worker does all the work off the loader's lock; nobody waits for it.
        std::thread(worker_main).detach();
    } catch (...) {
        // No thread (std::system_error) or no memory for it (std::bad_alloc):
        // without its worker the plugin could do nothing, so refuse the load
        // rather than sit inert in the game. Nothing may reach the loader.
        return FALSE;
    }
    pin_module();
    return TRUE;
}
