#include "plugin/process_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using ShutdownQuery = BOOLEAN(NTAPI*)();

// Set at process attach; read only afterwards. Plain data: nothing here is
// ever destroyed.
ShutdownQuery dll_shutdown_in_progress = nullptr;
constexpr std::size_t max_callbacks = 16;
PIMAGE_TLS_CALLBACK original_callbacks[max_callbacks] = {};
std::size_t original_count = 0;

void NTAPI guarded_tls_callback(PVOID module, DWORD reason, PVOID reserved) {
    if (process_is_ending(reason, reserved)) return;
    for (std::size_t i = 0; i < original_count; ++i) original_callbacks[i](module, reason, reserved);
}

ShutdownQuery find_shutdown_query() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    const FARPROC found = GetProcAddress(ntdll, "RtlDllShutdownInProgress");
    ShutdownQuery query = nullptr;
    static_assert(sizeof query == sizeof found);
    std::memcpy(&query, &found, sizeof query);
    return query;
}

}  // namespace

bool process_is_ending(DWORD reason, void* reserved) {
    if (reason != DLL_PROCESS_DETACH) return false;
    return reserved != nullptr || (dll_shutdown_in_progress != nullptr && dll_shutdown_in_progress() != FALSE);
}

bool guard_tls_callbacks(HMODULE module) {
    if (dll_shutdown_in_progress == nullptr) dll_shutdown_in_progress = find_shutdown_query();
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (entry.VirtualAddress == 0 || entry.Size < sizeof(IMAGE_TLS_DIRECTORY)) return true;  // no callbacks at all
    const auto* tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + entry.VirtualAddress);
    auto* callbacks = reinterpret_cast<PIMAGE_TLS_CALLBACK*>(static_cast<std::uintptr_t>(tls->AddressOfCallBacks));
    if (callbacks == nullptr || callbacks[0] == nullptr) return true;
    if (callbacks[0] == &guarded_tls_callback) return true;  // taken over already
    std::size_t count = 0;
    while (callbacks[count] != nullptr) {
        if (count == max_callbacks) return false;
        ++count;
    }
    // Ours first, then the end of the list: the loader reads the list anew
    // at every notification.
    DWORD old = 0;
    if (!VirtualProtect(callbacks, 2 * sizeof *callbacks, PAGE_READWRITE, &old)) return false;
    for (std::size_t i = 0; i < count; ++i) original_callbacks[i] = callbacks[i];
    original_count = count;
    callbacks[0] = &guarded_tls_callback;
    callbacks[1] = nullptr;
    DWORD was = 0;
    VirtualProtect(callbacks, 2 * sizeof *callbacks, old, &was);
    return true;
}
