/*
 * Keeps the module's own TLS callbacks from running at the end of the process, while every other
 * notification still reaches them. guard_tls_callbacks first has the loader's shutdown query
 * looked up, then saves the callbacks and puts guarded_tls_callback in their place. Once
 * process_is_ending recognises the final detach, that callback sets the flag which
 * process_is_shutting_down reads before it asks the loader.
 */
#include "plugin/process_end.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using ShutdownQuery = BOOLEAN(NTAPI*)();

// Set at process attach, read afterwards. Plain data: nothing here is ever
// destroyed.
std::atomic<ShutdownQuery> dll_shutdown_in_progress{nullptr};
std::atomic<bool> process_ending{false};
constexpr std::size_t max_callbacks = 16;
PIMAGE_TLS_CALLBACK original_callbacks[max_callbacks] = {};
std::size_t original_count = 0;

void NTAPI guarded_tls_callback(PVOID module, DWORD reason, PVOID reserved) {
    if (process_is_ending(reason, reserved)) {
        note_process_end();
        return;
    }
    for (std::size_t i = 0; i < original_count; ++i) original_callbacks[i](module, reason, reserved);
}

ShutdownQuery find_shutdown_query() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    const FARPROC found = GetProcAddress(ntdll, "RtlDllShutdownInProgress");
    ShutdownQuery query = nullptr;
    static_assert(sizeof query == sizeof found);
    // The two function pointer types differ, so the bits are copied; a missing export gives a null
    // query, which callers take as not shutting down.
    std::memcpy(&query, &found, sizeof query);
    return query;
}

}  // namespace

void watch_process_end() {
    // A failed lookup leaves null here, so a later call tries again.
    if (dll_shutdown_in_progress.load(std::memory_order_relaxed) == nullptr) {
        dll_shutdown_in_progress.store(find_shutdown_query(), std::memory_order_relaxed);
    }
}

void note_process_end() noexcept { process_ending.store(true, std::memory_order_relaxed); }

bool process_is_shutting_down() noexcept {
    // Our own detach may come after another module's, whose exit code can
    // call the game: the loader's flag is set before it tells any module.
    if (process_ending.load(std::memory_order_relaxed)) return true;
    const ShutdownQuery query = dll_shutdown_in_progress.load(std::memory_order_relaxed);
    return query != nullptr && query() != FALSE;
}

bool process_is_ending(DWORD reason, void* reserved) {
    if (reason != DLL_PROCESS_DETACH) return false;
    if (reserved != nullptr) return true;
    const ShutdownQuery query = dll_shutdown_in_progress.load(std::memory_order_relaxed);
    return query != nullptr && query() != FALSE;
}

bool guard_tls_callbacks(HMODULE module) {
    watch_process_end();
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (entry.VirtualAddress == 0 || entry.Size < sizeof(IMAGE_TLS_DIRECTORY)) return true;  // no callbacks at all
    const auto* tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + entry.VirtualAddress);
    // AddressOfCallBacks is an absolute address, already relocated by the loader, so base is not
    // added as it is for VirtualAddress.
    auto* callbacks = reinterpret_cast<PIMAGE_TLS_CALLBACK*>(static_cast<std::uintptr_t>(tls->AddressOfCallBacks));
    if (callbacks == nullptr || callbacks[0] == nullptr) return true;
    // Taking over twice would save our callback as an original, and it would then call itself
    // without end.
    if (callbacks[0] == &guarded_tls_callback) return true;  // taken over already
    std::size_t count = 0;
    while (callbacks[count] != nullptr) {
        // Sixteen callbacks still fit, as the null after them ends the loop; a seventeenth gives
        // up before anything is written.
        if (count == max_callbacks) return false;
        ++count;
    }
    // Ours first, then the end of the list: the loader reads the list anew
    // at every notification.
    DWORD old = 0;
    // Two slots are enough for any count: with a single callback, slot 1 is the list's own closing
    // null.
    if (!VirtualProtect(callbacks, 2 * sizeof *callbacks, PAGE_READWRITE, &old)) return false;
    for (std::size_t i = 0; i < count; ++i) original_callbacks[i] = callbacks[i];
    original_count = count;
    callbacks[0] = &guarded_tls_callback;
    callbacks[1] = nullptr;
    DWORD was = 0;
    VirtualProtect(callbacks, 2 * sizeof *callbacks, old, &was);
    return true;
}
