// A DLL that uses its own copy of the engine from DllMain, where the loader
// lock is held: at process attach (the engine is initialised there too, so
// its watchdog thread cannot start until the lock is released) and at the
// attach of a later thread (the watchdog runs by then).
#include <windows.h>

#include <atomic>

#include "hook/hook_api.h"
#include "hook/shapes.h"

namespace {

ShapeFn originals[4];
std::atomic<int> hits[4];

template <int I>
std::int64_t detour(std::int64_t a, std::int64_t b) {
    hits[I].fetch_add(1);
    return originals[I](a, b);
}

MH_STATUS create_and_queue(ShapeFn target, ShapeFn to, int i) {
    void* original = nullptr;
    const MH_STATUS st = MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(to), &original);
    originals[i] = reinterpret_cast<ShapeFn>(original);
    return st != MH_OK ? st : MH_QueueEnableHook(reinterpret_cast<void*>(target));
}

}  // namespace

extern "C" {

// What the calls made under the loader lock answered.
__declspec(dllexport) int process_attach_statuses[5] = {99, 99, 99, 99, 99};
__declspec(dllexport) int thread_attach_statuses[4] = {99, 99, 99, 99};
// Set by the test before it starts the thread whose attach hooks.
__declspec(dllexport) volatile LONG hook_at_next_thread_attach = 0;

__declspec(dllexport) int apply_now() { return MH_ApplyQueued(); }
__declspec(dllexport) int hits_of(int i) { return hits[i].load(); }
// Calls the hooked shapes: plain_prologue and jmp_short_moved (hooked at
// process attach), rip_mov and rip_lea (at thread attach).
__declspec(dllexport) std::int64_t call_shape(int i, std::int64_t a, std::int64_t b) {
    const ShapeFn shapes[4] = {plain_prologue, jmp_short_moved, rip_mov, rip_lea};
    return shapes[i](a, b);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        process_attach_statuses[0] = MH_Initialize();
        process_attach_statuses[1] = create_and_queue(plain_prologue, detour<0>, 0);
        process_attach_statuses[2] = MH_ApplyQueued();
        process_attach_statuses[3] = create_and_queue(jmp_short_moved, detour<1>, 1);
        process_attach_statuses[4] = MH_ApplyQueued();
    } else if (reason == DLL_THREAD_ATTACH && InterlockedExchange(&hook_at_next_thread_attach, 0) != 0) {
        thread_attach_statuses[0] = create_and_queue(rip_mov, detour<2>, 2);
        thread_attach_statuses[1] = MH_ApplyQueued();
        thread_attach_statuses[2] = create_and_queue(rip_lea, detour<3>, 3);
        thread_attach_statuses[3] = MH_ApplyQueued();
    }
    return TRUE;
}

}  // extern "C"
