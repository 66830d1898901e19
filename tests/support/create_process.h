#pragma once
// CreateProcessW for tests that start programs under Wine. On a loaded
// machine Wine now and then refuses a start with ERROR_INTERNAL_ERROR (or
// runs out of a resource for a moment); the program itself is fine, and a
// second start a moment later works. Anything else is answered at once.
#include <windows.h>

inline bool create_process_retrying(wchar_t* command, BOOL inherit_handles, DWORD flags, const wchar_t* directory,
                                    STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessW(nullptr, command, nullptr, nullptr, inherit_handles, flags, nullptr, directory, startup,
                           info) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool passing = error == ERROR_INTERNAL_ERROR || error == ERROR_NOT_ENOUGH_MEMORY ||
                             error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_OUTOFMEMORY;
        if (!passing || attempt == 4) {
            SetLastError(error);
            return false;
        }
        Sleep(200);
    }
}

// The same for a program whose standard handles are these (inherited;
// null for none), started in directory.
inline bool start_with_handles(wchar_t* command, const wchar_t* directory, HANDLE input, HANDLE output, HANDLE error,
                               PROCESS_INFORMATION* info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    return create_process_retrying(command, TRUE, 0, directory, &startup, info);
}
