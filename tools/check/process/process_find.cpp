#include "process/process_find.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

#include "process/text_encoding.h"

bool is_process_id(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool process_name_matches(const std::string& listed, const std::string& given) {
    const std::wstring name = wide_text(listed);
    // A path to the executable names it by its file name.
    std::wstring wanted = wide_text(given);
    const std::size_t slash = wanted.find_last_of(L"\\/");
    if (slash != std::wstring::npos) wanted.erase(0, slash + 1);
    const auto same = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_EQUAL;
    };
    return !wanted.empty() && (same(name, wanted) || same(name, wanted + L".exe"));
}

std::string process_start_time(std::uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    SYSTEMTIME utc{}, local{};
    if (!ok || !FileTimeToSystemTime(&created, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
    return text;
}

std::vector<FoundProcess> find_processes_named(const std::string& given) {
    std::vector<FoundProcess> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const std::string name = utf8_text(entry.szExeFile);
        if (!process_name_matches(name, given)) continue;
        found.push_back({entry.th32ProcessID, name, process_start_time(entry.th32ProcessID)});
    }
    CloseHandle(snapshot);
    return found;
}
