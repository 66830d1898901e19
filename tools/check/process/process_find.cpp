/*
 * Lists processes from system snapshots, matches them against a name or path the user gave, and
 * words the message for when none fits. Text is held as UTF-8 and widened for comparisons of names
 * and paths, which ignore case. The full listing joins three sources by process id: the snapshot,
 * the visible windows and the loaded modules. Suggestions are ranked from that listing, first by
 * how much a process looks like a game, then by closeness of name.
 */
#include "process/process_find.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "process/text_encoding.h"

namespace {

// The comparison ignores case and does not depend on the locale. A failed call returns 0, which is
// not CSTR_EQUAL, so it counts as different.
bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A path with one kind of slash, for comparing.
std::wstring backslashed(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Looks for backslashes alone, so callers pass the path through backslashed first. A bare file
// name gives an empty folder.
std::wstring folder_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A path that ends in a backslash gives an empty name, which the matching functions take as no
// match.
std::wstring file_name_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Asks for the limited query right, which Windows grants for more processes than the full one.
// Empty when the process cannot be opened or asked.
std::string executable_path(std::uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    std::wstring path(32768, L'\0');
    // Goes in as the buffer's capacity and comes back as the length without the terminator, hence
    // the resize below.
    DWORD length = static_cast<DWORD>(path.size());
    const bool ok = QueryFullProcessImageNameW(process, 0, path.data(), &length) != 0;
    CloseHandle(process);
    if (!ok) return {};
    path.resize(length);
    return utf8_text(path);
}

// The letters and digits of a name, in lower case, without ".exe"; other
// bytes of UTF-8 text are kept as they are.
std::string name_letters(std::string name) {
    // The ending must go before the dots do, or "exe" would stay as three letters of the name.
    // "My-Game 2.EXE" becomes "mygame2".
    if (name.size() >= 4) {
        std::string end = name.substr(name.size() - 4);
        for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (end == ".exe") name.resize(name.size() - 4);
    }
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80) out += c;
    }
    return out;
}

// Levenshtein's distance, over at most a path's length of each.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // Keeps one row of the table, where row[j] is the cost of turning the part of x read so far
    // into the first j bytes of y. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the
    // distance is 1.
    const std::string x = a.substr(0, 260), y = b.substr(0, 260);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            // The old value is saved before it is overwritten, since the next column needs it as
            // its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// Games first: those with REFramework or the plugin, then those with a window.
int tier(const RunningProcess& p) { return p.has_host || p.has_plugin ? 0 : p.has_window ? 1 : 2; }

std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string listed_text(const RunningProcess& p) {
    std::string text = p.exe_name;
    if (p.has_host) text += " (REFramework loaded)";
    else if (p.has_plugin) text += " (Brambleclock.dll loaded)";
    else if (!p.window_title.empty()) {
        std::string title = p.window_title;
        // A longer title is cut to 37 bytes plus three dots, 40 in all.
        if (title.size() > 40) title = title.substr(0, 37) + "...";
        text += " (window \"" + title + "\")";
    } else if (p.has_window) {
        text += " (window)";
    }
    return text;
}

struct WindowSearch {
    std::map<DWORD, std::wstring> titles;  // by process id; empty for an untitled window
};

BOOL CALLBACK note_window(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowSearch*>(context);
    // Hidden windows and those owned by another window, as dialogs often are, do not count.
    // Returning TRUE keeps the enumeration going.
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t title[256] = {};
    const int length = GetWindowTextW(window, title, 256);
    // The lookup creates the entry even for an untitled window, and that entry is what later sets
    // has_window. Of several windows, the first with a title gives it.
    std::wstring& kept = search.titles[pid];
    if (kept.empty() && length > 0) kept.assign(title, static_cast<std::size_t>(length));
    return TRUE;
}

// Its modules, where the system lets this process read them: whether the
// plugin and REFramework are among them.
void look_at_modules(RunningProcess& p) {
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    // The snapshot fails now and then while the process loads a module.
    for (int attempt = 0; attempt < 3 && snapshot == INVALID_HANDLE_VALUE; ++attempt) {
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, p.pid);
        // Only ERROR_BAD_LENGTH is tried again, three attempts in all. With any other error, such
        // as a refusal, the process stays listed with both flags unset.
        if (snapshot == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH) return;
    }
    if (snapshot == INVALID_HANDLE_VALUE) return;
    MODULEENTRY32W module{};
    // The size must be set before the first call, or Module32FirstW fails.
    module.dwSize = sizeof module;
    std::string exe = p.path;
    for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module)) {
        const std::string path = utf8_text(module.szExePath);
        if (exe.empty()) exe = path;  // the first module listed is the executable
        if (is_plugin_module(utf8_text(module.szModule))) p.has_plugin = true;
        if (is_host_module(path, exe)) p.has_host = true;
    }
    CloseHandle(snapshot);
    // Fills in the path where executable_path got none, so that path messages can still name the
    // process.
    if (p.path.empty()) p.path = exe;
}

}  // namespace

bool is_process_id(const std::string& text) {
    // Ten digits is the length of 4294967295, the largest 32-bit value; the form is judged here,
    // not the range.
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_path(const std::string& given) { return given.find_first_of("\\/") != std::string::npos; }

bool process_name_matches(const std::string& listed, const std::string& given) {
    const std::wstring name = wide_text(listed);
    // A path to the executable names it by its file name.
    const std::wstring wanted = file_name_of(backslashed(wide_text(given)));
    // The ending may be left out: "C:/Games/foo" and "foo" both match a listed "foo.exe".
    return !wanted.empty() && (same_text(name, wanted) || same_text(name, wanted + L".exe"));
}

bool process_path_matches(const std::string& listed_path, const std::string& given_path) {
    const std::wstring listed = backslashed(wide_text(listed_path));
    const std::wstring given = backslashed(wide_text(given_path));
    // The given path is compared as it stands, so a relative one must go through full_path first.
    // A process whose path could not be read is listed with an empty path and never matches.
    return !given.empty() && !file_name_of(given).empty() && (same_text(listed, given) || same_text(listed, given + L".exe"));
}

std::string full_path(const std::string& given) {
    const std::wstring wide = wide_text(given);
    // The first call returns the size with the terminator, the second the length without it. A
    // length not below size means the result did not fit, and the path is returned as given, as on
    // any other failure.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return given;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return given;
    full.resize(length);
    return utf8_text(full);
}

std::string process_start_time(std::uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    SYSTEMTIME utc{}, local{};
    // The creation time comes in UTC and is turned into local time for display; if any step fails
    // the text is empty.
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
    const std::string wanted_path = is_path(given) ? full_path(given) : std::string();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const std::string name = utf8_text(entry.szExeFile);
        // The name is tested first, so that only processes of the right name are opened for their
        // path and start time.
        if (!process_name_matches(name, given)) continue;
        if (!wanted_path.empty() && !process_path_matches(executable_path(entry.th32ProcessID), wanted_path)) continue;
        found.push_back({entry.th32ProcessID, name, process_start_time(entry.th32ProcessID)});
    }
    CloseHandle(snapshot);
    return found;
}

bool is_plugin_module(const std::string& module_name) {
    return same_text(wide_text(module_name), L"Brambleclock.dll");
}

bool is_host_module(const std::string& module_path, const std::string& exe_path) {
    const std::wstring module = backslashed(wide_text(module_path));
    const std::wstring game = folder_of(backslashed(wide_text(exe_path)));
    // Without a game folder the tests below would compare against an empty folder and a path with
    // no root.
    if (game.empty()) return false;
    const std::wstring folder = folder_of(module);
    // Windows has a dinput8.dll of its own in its system folder, so the name counts only beside
    // the executable. In the plugins folder any module counts, but not in folders below it.
    return (same_text(file_name_of(module), L"dinput8.dll") && same_text(folder, game)) ||
           same_text(folder, game + L"\\reframework\\plugins");
}

std::vector<RunningProcess> running_processes() {
    WindowSearch windows;
    // EnumWindows returns once all windows have been visited, so the titles are complete before
    // processes are matched to them.
    EnumWindows(note_window, reinterpret_cast<LPARAM>(&windows));
    std::vector<RunningProcess> running;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return running;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Id 0 is the system's idle entry, and the check itself is no candidate.
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
        RunningProcess p;
        p.pid = entry.th32ProcessID;
        p.exe_name = utf8_text(entry.szExeFile);
        p.path = executable_path(p.pid);
        if (const auto window = windows.titles.find(p.pid); window != windows.titles.end()) {
            p.has_window = true;
            p.window_title = utf8_text(window->second);
        }
        // Must follow the setting of path, which it uses to find the game's folder and fills in
        // when empty.
        look_at_modules(p);
        running.push_back(p);
    }
    CloseHandle(snapshot);
    return running;
}

std::size_t name_distance(const std::string& given, const RunningProcess& process) {
    const std::string wanted = name_letters(given);
    std::size_t distance = edit_distance(wanted, name_letters(process.exe_name));
    // An empty title is left out because its distance would be just the length of the wanted name,
    // which could beat a real but longer name.
    if (!process.window_title.empty()) distance = std::min(distance, edit_distance(wanted, name_letters(process.window_title)));
    return distance;
}

std::vector<RunningProcess> suggested_processes(const std::vector<RunningProcess>& running, const std::string& given,
                                                std::size_t most) {
    struct Ranked {
        // Points into the caller's list, which stays unchanged while the ranking is in use; the
        // chosen processes are copied out.
        const RunningProcess* process;
        int tier;
        std::size_t distance;
        std::string name;
    };
    std::vector<Ranked> ranked;
    for (const RunningProcess& p : running) ranked.push_back({&p, tier(p), name_distance(given, p), lower_ascii(p.exe_name)});
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        // Tier outweighs closeness: a process with REFramework at distance 9 comes before a
        // windowless one at distance 0. The name settles ties, so the order does not hang on the
        // snapshot's.
        if (a.tier != b.tier) return a.tier < b.tier;
        if (a.distance != b.distance) return a.distance < b.distance;
        return a.name < b.name;
    });
    std::vector<RunningProcess> out;
    std::vector<std::string> names;
    for (const Ranked& r : ranked) {
        if (out.size() >= most) break;
        // Several processes of one executable take one place, held by the best ranked of them.
        if (std::find(names.begin(), names.end(), r.name) != names.end()) continue;
        names.push_back(r.name);
        out.push_back(*r.process);
    }
    return out;
}

std::string not_running_message(const std::string& given, const std::vector<RunningProcess>& running) {
    std::string line = "no such process: ";
    if (is_path(given)) {
        const std::string wanted = full_path(given);
        line += "no running program has the path " + wanted + " (compared with the full path of each running program's .exe)";
        std::string elsewhere;
        for (const RunningProcess& p : running) {
            // Here the name fits but the path did not, so the user learns where the program really
            // runs from. Processes with no readable path have nothing to show.
            if (p.path.empty() || !process_name_matches(p.exe_name, given)) continue;
            elsewhere += (elsewhere.empty() ? "" : ", ") + p.path;
        }
        if (!elsewhere.empty()) line += "; a program of that name runs from " + elsewhere;
    } else {
        line += "no running program is named " + given +
                " (give the name of its .exe, as Task Manager's Details tab shows it, not the game's title; or its id)";
    }
    // Only the file name is ranked, or the letters of a long folder path would swamp the
    // distances.
    const std::string name = utf8_text(file_name_of(backslashed(wide_text(given))));
    std::string listed;
    for (const RunningProcess& p : suggested_processes(running, name)) listed += (listed.empty() ? "" : ", ") + listed_text(p);
    if (!listed.empty()) line += "; running: " + listed;
    return line + "; the check sees only the processes of its own Windows session (under Wine or Proton, of its own prefix)";
}
