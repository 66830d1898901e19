#include "hook/system_calls.h"

#include <cstring>

namespace system_calls {
namespace {

template <typename Fn>
Fn ntdll_function(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC p = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    Fn f = nullptr;
    static_assert(sizeof f == sizeof p);
    if (p != nullptr) std::memcpy(&f, &p, sizeof f);
    return f;
}

HANDLE WINAPI system_open_thread(DWORD access, BOOL inherit, DWORD thread_id) {
    return OpenThread(access, inherit, thread_id);
}
DWORD WINAPI system_suspend_thread(HANDLE thread) { return SuspendThread(thread); }
BOOL WINAPI system_get_thread_context(HANDLE thread, CONTEXT* context) { return GetThreadContext(thread, context); }
BOOL WINAPI system_set_thread_context(HANDLE thread, const CONTEXT* context) {
    return SetThreadContext(thread, context);
}
BOOL WINAPI system_virtual_protect(void* address, SIZE_T size, DWORD protect, DWORD* old) {
    return VirtualProtect(address, size, protect, old);
}

}  // namespace

NtGetNextThreadFn system_next_thread() {
    static const NtGetNextThreadFn fn = ntdll_function<NtGetNextThreadFn>("NtGetNextThread");
    return fn;
}

OpenThreadFn open_thread = system_open_thread;
SuspendThreadFn suspend_thread = system_suspend_thread;
GetThreadContextFn get_thread_context = system_get_thread_context;
SetThreadContextFn set_thread_context = system_set_thread_context;
NtGetNextThreadFn next_thread = system_next_thread();
VirtualProtectFn virtual_protect = system_virtual_protect;

void reset() {
    open_thread = system_open_thread;
    suspend_thread = system_suspend_thread;
    get_thread_context = system_get_thread_context;
    set_thread_context = system_set_thread_context;
    next_thread = system_next_thread();
    virtual_protect = system_virtual_protect;
}

}  // namespace system_calls
