/*
 * Opens one running process for reading and hands out views of its memory. open() comes first: it
 * turns the given text into a process id, opens a handle and fills info_ with the main module's
 * base and size, from which memory() takes its range. The other readers go through the same
 * handle, which the destructor closes, so a MemorySource made here must not outlive its object.
 * Failures travel as one-line texts, an empty one meaning success.
 */
#include "process/process_source.h"

#include <windows.h>
#include <psapi.h>

#include <system_error>
#include <vector>

#include "process/process_find.h"
#include "process/text_encoding.h"
#include "scan/region_walk.h"

namespace {

// Line breaks, spaces and full stops are trimmed from the end because the text goes inside
// parentheses in a longer line: a text ending in ".\r\n" loses all three characters.
std::string system_message(DWORD code) {
    std::string text = std::system_category().message(static_cast<int>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// Gives "process 1234 (game.exe)", or just "process 1234" while the name is still unknown, as when
// a process given by its id cannot be opened.
std::string process_text(std::uint32_t pid, const std::string& name) {
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

std::string file_name_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return utf8_text(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The main module: the first the loader lists. The list is read from the
// process's own memory, so a process still starting may not have one yet;
// the loader's list is tried a few times before giving up.
std::string find_main_module(HANDLE process, ProcessInfo& info) {
    // One slot is enough: the call fills what fits, still succeeds, and reports the size of the
    // whole list in needed.
    HMODULE modules[1] = {};
    DWORD needed = 0;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (EnumProcessModulesEx(process, modules, sizeof modules, &needed, LIST_MODULES_DEFAULT) && needed > 0) {
            error = 0;
            break;
        }
        // The error is taken before the wait below, which may change it. Zero is replaced, since
        // the test after the loop reads a zero error as success.
        error = GetLastError();
        if (error == 0) error = ERROR_MOD_NOT_FOUND;
        // The wait is both the pause between tries and the test for an ended process. Five tries
        // take about half a second at most; if the process ends, the loop stops early with error
        // still set.
        if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) break;
    }
    if (error != 0 || modules[0] == nullptr) {
        return "the main module of " + process_text(info.pid, info.name) + " cannot be found (" +
               system_message(error != 0 ? error : ERROR_MOD_NOT_FOUND) + ")";
    }
    MODULEINFO module{};
    if (!GetModuleInformation(process, modules[0], &module, sizeof module)) {
        return "the main module of " + process_text(info.pid, info.name) + " cannot be found (" +
               system_message(GetLastError()) + ")";
    }
    info.base = reinterpret_cast<std::uintptr_t>(module.lpBaseOfDll);
    info.size = module.SizeOfImage;
    // A path that cannot be had does not fail the opening: length is then 0 and module_path stays
    // empty, while base and size are already set. A name found earlier is kept.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameExW(process, modules[0], path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    info.module_path = utf8_text(path);
    if (info.name.empty()) info.name = file_name_of(path);
    return {};
}

}  // namespace

std::string open_failure_message(unsigned long error, std::uint32_t pid, const std::string& name) {
    if (error == ERROR_ACCESS_DENIED) {
        return "access denied to " + process_text(pid, name) +
               ": the game may run elevated (as administrator); then run the check elevated too";
    }
    // This is the error OpenProcess gives for an id that belongs to no process.
    if (error == ERROR_INVALID_PARAMETER) return "no such process: no process has the id " + std::to_string(pid);
    return "cannot open " + process_text(pid, name) + " (" + system_message(error) + ")";
}

std::string several_processes_message(const std::string& given, const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& entry : entries) list += (list.empty() ? "" : ", ") + entry;
    return std::to_string(entries.size()) + (is_path(given) ? " processes run " : " processes are named ") + given + ": " + list +
           "; choose one with --process PID";
}

GameProcess::~GameProcess() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

// The steps go from text to id, then handle, then name, so that each later message can name the
// process. The handle is stored as soon as it is open; a failure after that leaves it to the
// destructor.
std::string GameProcess::open(const std::string& given) {
    if (is_process_id(given)) {
        // Ten digits at most cannot overflow the 64-bit value, but can exceed a 32-bit id. Without
        // the next test 4294967300 would be cut down to 4 and another process opened.
        const unsigned long long pid = std::stoull(given);
        if (pid > 0xFFFFFFFFull) return "no such process: no process has the id " + given;
        info_.pid = static_cast<std::uint32_t>(pid);
    } else {
        const std::vector<FoundProcess> found = find_processes_named(given);
        if (found.empty()) return not_running_message(given, running_processes());
        if (found.size() > 1) {
            std::vector<std::string> entries;
            for (const FoundProcess& p : found) {
                entries.push_back(std::to_string(p.pid) + " (started " + (p.started.empty() ? "at an unknown time" : p.started) + ")");
            }
            return several_processes_message(given, entries);
        }
        info_.pid = found.front().pid;
        info_.name = found.front().exe_name;
    }
    // SYNCHRONIZE is needed by the waits that test for the end of the process, here and in
    // has_exited(); the other two rights are needed to list its modules and read its memory.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, info_.pid);
    if (process == nullptr) return open_failure_message(GetLastError(), info_.pid, info_.name);
    handle_ = process;
    if (info_.name.empty()) {
        // Given by its id: its name from the system, which knows it before the loader has run.
        std::wstring image(32768, L'\0');
        DWORD length = static_cast<DWORD>(image.size());
        if (QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
            image.resize(length);
            info_.name = file_name_of(image);
        }
    }
    // A process that has ended can still be opened while someone holds a handle to it, so a
    // successful OpenProcess does not show that it runs. A timeout of zero only asks and does not
    // wait.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        return "no such process: " + process_text(info_.pid, info_.name) + " has ended";
    }
    BOOL wow64 = FALSE;
    if (IsWow64Process(process, &wow64) && wow64) {
        return process_text(info_.pid, info_.name) +
               " is a 32-bit process; the plugin and the check are for 64-bit games only";
    }
    return find_main_module(process, info_);
}

// Until open() has succeeded, base and size are both 0 and the range asked for is empty.
MemorySource GameProcess::memory() const {
    return readable_memory_of(handle_, static_cast<std::uintptr_t>(info_.base),
                              static_cast<std::uintptr_t>(info_.base + info_.size));
}

std::vector<GameProcess::Module> GameProcess::modules_named(const std::string& name) const {
    std::vector<Module> found;
    if (handle_ == nullptr) return found;
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (;;) {
        const auto bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!EnumProcessModulesEx(handle_, modules.data(), bytes, &needed, LIST_MODULES_DEFAULT)) return found;
        if (needed <= bytes) break;
        // The list did not fit, so it grows to the size reported, plus 16 slots for modules loaded
        // before the next call. With 8-byte handles, 256 slots hold 2048 bytes; if 2400 are
        // needed, that is 300 modules and the next try has 316 slots.
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    // Drops the unused slots, so that the loop below meets only handles the system filled in.
    modules.resize(needed / sizeof(HMODULE));
    const std::wstring wanted = wide_text(name);
    for (HMODULE module : modules) {
        wchar_t file[MAX_PATH] = {};
        const DWORD length = GetModuleBaseNameW(handle_, module, file, MAX_PATH);
        if (length == 0 || CompareStringOrdinal(file, static_cast<int>(length), wanted.c_str(),
                                                static_cast<int>(wanted.size()), TRUE) != CSTR_EQUAL) {
            continue;
        }
        MODULEINFO info{};
        // A module may be unloaded after it was listed; it is left out and the others are still
        // reported.
        if (!GetModuleInformation(handle_, module, &info, sizeof info)) continue;
        found.push_back({reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll), info.SizeOfImage});
    }
    return found;
}

MemorySource GameProcess::memory_of(std::uint64_t begin, std::uint64_t end) const {
    return readable_memory_of(handle_, static_cast<std::uintptr_t>(begin), static_cast<std::uintptr_t>(end));
}

MemorySource GameProcess::code_outside_modules() const {
    // The reader and its context of the process, with no region yet.
    MemorySource memory = readable_memory_of(handle_, 0, 0);
    const DWORD executable = PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    auto cursor = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
    const auto top = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
    // Without a handle the loop does not run and the result has no regions.
    while (handle_ != nullptr && cursor < top) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQueryEx(handle_, reinterpret_cast<const void*>(cursor), &region, sizeof region) == 0) break;
        const auto begin = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        const std::uintptr_t end = begin + region.RegionSize;
        // The walk must move forward each time; a region whose end wraps round or does not pass
        // the cursor would otherwise repeat it forever.
        if (end <= cursor) break;
        // MEM_IMAGE marks memory mapped from modules, which is not wanted here. Guard and
        // no-access pages are passed over because reading them fails.
        if (region.State == MEM_COMMIT && region.Type != MEM_IMAGE && (region.Protect & executable) != 0 &&
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0) {
            memory.regions.push_back({begin, end - begin, nullptr});
        }
        cursor = end;
    }
    return memory;
}

// An object that never opened a process counts as exited, so a caller waiting for the end does not
// wait on nothing.
bool GameProcess::has_exited() const {
    if (handle_ == nullptr) return true;
    return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
}
