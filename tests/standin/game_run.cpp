/*
 * Starts a game variant as a child process in a folder of its own, captures what it prints in a
 * file and turns that into lines a test can search. make_game_folder comes first, because run_game
 * expects the executable to be in the folder already. run_game creates stdout.txt, starts the
 * process and waits; only when the process has ended does it read back the output and the plugin's
 * log. The GameRun methods then search the collected lines by prefix.
 */
#include "game_run.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "support/command_line.h"
#include "support/create_process.h"

namespace fs = std::filesystem;

fs::path built_plugin() { return test_build_root() / "plugin" / "Brambleclock.dll"; }

fs::path built_variant(const std::string& variant) {
    return test_build_root() / "tests" / "standin" / ("standin_" + variant + ".exe");
}

fs::path make_game_folder(const std::string& name, const std::string& variant) {
    const fs::path folder = fs::absolute(fs::path("games") / name);
    // Clears what an earlier run left, such as its log, which run_game could otherwise take for
    // this run's.
    fs::remove_all(folder);
    fs::create_directories(folder);
    CopyFileW(built_plugin().c_str(), (folder / "Brambleclock.dll").c_str(), FALSE);
    CopyFileW(built_variant(variant).c_str(), (folder / ("standin_" + variant + ".exe")).c_str(), FALSE);
    return folder;
}

// Files are read and written through handles that no child process inherits
// (unlike the C runtime's), so that games started meanwhile hold none of them.
std::optional<std::string> read_file(const fs::path& path) {
    // Full sharing, so that a writer that still has the file open does not by itself make this
    // open fail.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    if (!ok) return std::nullopt;  // a folder, for example
    return content;
}

bool write_file(const fs::path& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A write that stops short counts as a failure too.
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

GameRun run_game(const fs::path& folder, const std::string& variant, const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout) {
    GameRun run;
    const fs::path exe = folder / ("standin_" + variant + ".exe");
    // Not const, because CreateProcessW may write into the command line buffer it is given.
    std::wstring command = command_line(exe, args);

    // The one inheritable handle, the game's stdout, exists only while its
    // own game is created, so no other game inherits it.
    static std::mutex creation_mutex;
    std::unique_lock creation(creation_mutex);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const fs::path out_path = folder / "stdout.txt";
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        run.start_error = GetLastError();
        return run;
    }
    PROCESS_INFORMATION process{};
    const std::wstring directory = folder.wstring();
    // The game gets no standard input; output and error share one handle, so both end up in
    // stdout.txt.
    run.started = start_with_handles(command.data(), directory.c_str(), nullptr, out, out, &process);
    // Read before CloseHandle, which may change the last error.
    if (!run.started) run.start_error = GetLastError();
    CloseHandle(out);
    creation.unlock();
    if (!run.started) return run;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        run.timed_out = true;
        TerminateProcess(process.hProcess, 99);
        // TerminateProcess returns before the process is gone, so wait again before its files are
        // read. A killed game reports exit code 99.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exit_code = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // Output that cannot be read gives no lines rather than an error.
    std::istringstream text(read_file(out_path).value_or(""));
    for (std::string line; std::getline(text, line);) {
        // Text-mode output on Windows ends lines with CR LF, and getline removes only the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
    }
    run.log = read_file(folder / "Brambleclock.log");
    return run;
}

std::uint64_t GameRun::address_of(const std::string& entry) const {
    // The trailing space keeps a search for reqPlayer from matching the line of reqPlayer_twin.
    const std::string prefix = "function " + entry + " ";
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

std::vector<std::string> GameRun::lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

std::vector<std::string> GameRun::driver_lines() const {
    std::vector<std::string> found;
    bool after_wait = false;
    for (const std::string& line : lines) {
        // Tested before the flag is set, so the first "method " line is left out but a later one
        // is kept: the lines "a", "method x", "b", "method y" give "b", "method y".
        if (after_wait) found.push_back(line);
        if (line.rfind("method ", 0) == 0) after_wait = true;
    }
    return found;
}
