#include "hook/thread_list.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>

namespace thread_list {
namespace {

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG information_class, void* buffer, ULONG size, ULONG* needed);

constexpr ULONG system_process_information = 5;
constexpr LONG status_info_length_mismatch = static_cast<LONG>(0xC0000004);
constexpr LONG status_buffer_too_small = static_cast<LONG>(0xC0000023);
constexpr ULONG thread_state_terminated = 4;

// The 64-bit layout of the list, as the system gives it: a chain of process
// entries, each followed by the entries of its threads.
//
//   process entry (0x100 bytes)         thread entry (0x50 bytes)
//   0x00 offset of the next entry       0x28 CLIENT_ID: process id
//   0x04 number of threads              0x30            thread id
//   0x50 process id                     0x44 thread state
constexpr std::size_t process_entry_size = 0x100;
constexpr std::size_t process_threads_at = 0x04;
constexpr std::size_t process_id_at = 0x50;
constexpr std::size_t thread_entry_size = 0x50;
constexpr std::size_t thread_id_at = 0x30;
constexpr std::size_t thread_state_at = 0x44;
static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == thread_entry_size);
static_assert(offsetof(SYSTEM_THREAD_INFORMATION, ClientId) + offsetof(CLIENT_ID, UniqueThread) == thread_id_at);
static_assert(offsetof(SYSTEM_THREAD_INFORMATION, ThreadState) == thread_state_at);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId) == process_id_at);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, NumberOfThreads) == process_threads_at);

constexpr std::size_t granule = 64 * 1024;

std::uint8_t* buffer = nullptr;
std::size_t buffer_size = 0;
std::size_t wanted = 0;  // what the last read that did not fit asked for

NtQuerySystemInformationFn query_fn() {
    static const NtQuerySystemInformationFn fn = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC p = ntdll != nullptr ? GetProcAddress(ntdll, "NtQuerySystemInformation") : nullptr;
        NtQuerySystemInformationFn f = nullptr;
        static_assert(sizeof f == sizeof p);
        if (p != nullptr) std::memcpy(&f, &p, sizeof f);
        return f;
    }();
    return fn;
}

template <typename T>
T field(const std::uint8_t* entry, std::size_t at) {
    T value;
    std::memcpy(&value, entry + at, sizeof value);
    return value;
}

}  // namespace

bool prepare() {
    NtQuerySystemInformationFn query = query_fn();
    if (query == nullptr) return false;
    // A buffer that held the last list is kept: a list that has outgrown it
    // says so when it is read, and the next call makes it larger.
    if (buffer != nullptr && wanted <= buffer_size) return true;
    ULONG needed = 0;
    query(system_process_information, nullptr, 0, &needed);
    std::size_t want = needed > wanted ? needed : wanted;
    // Room for threads and processes that start before the list is read.
    want = want + want / 2 + granule;
    want = (want + granule - 1) / granule * granule;
    if (buffer_size >= want) return true;
    void* fresh = VirtualAlloc(nullptr, want, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (fresh == nullptr) return buffer != nullptr;
    if (buffer != nullptr) VirtualFree(buffer, 0, MEM_RELEASE);
    buffer = static_cast<std::uint8_t*>(fresh);
    buffer_size = want;
    return true;
}

Read read(View& view, LONG& status) {
    view = {};
    status = 0;
    NtQuerySystemInformationFn query = query_fn();
    if (query == nullptr || buffer == nullptr) {
        status = static_cast<LONG>(0xC0000002);  // STATUS_NOT_IMPLEMENTED
        return Read::failed;
    }
    ULONG needed = 0;
    const ULONG size = buffer_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(buffer_size);
    status = query(system_process_information, buffer, size, &needed);
    if (status == status_info_length_mismatch || status == status_buffer_too_small) {
        wanted = needed != 0 ? needed : buffer_size * 2;
        return Read::too_small;
    }
    if (status < 0) return Read::failed;
    const std::uint64_t self = GetCurrentProcessId();
    for (std::size_t at = 0; at + process_entry_size <= buffer_size;) {
        const std::uint8_t* entry = buffer + at;
        if (reinterpret_cast<std::uint64_t>(field<HANDLE>(entry, process_id_at)) == self) {
            const std::size_t threads = field<ULONG>(entry, process_threads_at);
            if (at + process_entry_size + threads * thread_entry_size > buffer_size) break;
            view.first = entry + process_entry_size;
            view.count = threads;
            return Read::ok;
        }
        const ULONG next = field<ULONG>(entry, 0);
        if (next == 0) break;
        at += next;
    }
    // A list without this process cannot be right.
    status = static_cast<LONG>(0xC0000225);  // STATUS_NOT_FOUND
    return Read::failed;
}

DWORD thread_id(const View& view, std::size_t i) {
    return static_cast<DWORD>(
        reinterpret_cast<std::uint64_t>(field<HANDLE>(view.first + i * thread_entry_size, thread_id_at)));
}

bool terminated(const View& view, std::size_t i) {
    return field<ULONG>(view.first + i * thread_entry_size, thread_state_at) == thread_state_terminated;
}

}  // namespace thread_list
