#pragma once
// The system calls by which the engine holds threads, reads and sets where
// they stand, and changes the protection of code: process-wide pointers that
// lead to the system's own functions. A test puts its own in their place to
// refuse a call for one thread, as Windows may (a thread's security
// descriptor or a driver can refuse any of them; Wine refuses none). Only
// tests change them, and only while no hook is being applied.
#include <windows.h>

namespace system_calls {

using OpenThreadFn = HANDLE(WINAPI*)(DWORD access, BOOL inherit, DWORD thread_id);
using SuspendThreadFn = DWORD(WINAPI*)(HANDLE thread);
using GetThreadContextFn = BOOL(WINAPI*)(HANDLE thread, CONTEXT* context);
using SetThreadContextFn = BOOL(WINAPI*)(HANDLE thread, const CONTEXT* context);
// ntdll's NtGetNextThread: the thread after thread (the first one when
// null) of process, opened with access.
using NtGetNextThreadFn = LONG(WINAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                         ULONG flags, PHANDLE next);
using VirtualProtectFn = BOOL(WINAPI*)(void* address, SIZE_T size, DWORD protect, DWORD* old);

extern OpenThreadFn open_thread;
extern SuspendThreadFn suspend_thread;
extern GetThreadContextFn get_thread_context;
extern SetThreadContextFn set_thread_context;
// Null where the system has no NtGetNextThread.
extern NtGetNextThreadFn next_thread;
extern VirtualProtectFn virtual_protect;

// The system's NtGetNextThread, null where there is none.
NtGetNextThreadFn system_next_thread();

// Puts the system's own functions back in every pointer.
void reset();

}  // namespace system_calls
