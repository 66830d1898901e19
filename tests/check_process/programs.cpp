/*
 * Starts child processes with their standard handles redirected, and follows them through files
 * and a pipe. Output goes to files, which can be read again and again while the child still writes
 * them; the polling loops rely on that to see when a child has reached its waiting point. Standard
 * input is a pipe whose write end stays here, so closing it is the signal that lets a child go on
 * or end. Each started process is waited for, and killed when it overruns, before its handle is
 * closed.
 */
#include "programs.h"

#include <sstream>
#include <thread>

#include "support/command_line.h"
#include "support/create_process.h"

namespace fs = std::filesystem;

namespace {

// The handle must be inheritable for the child to write through it, and the sharing flags let
// file_bytes open the file meanwhile. CREATE_ALWAYS empties a file left under the same name.
HANDLE inheritable_file(const fs::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string without_cr(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

// Output files get names of their own for each run.
fs::path output_file(const char* what) {
    // The process id keeps test programs running at once apart, the counter the files within one:
    // run_1234_1.out, then run_1234_2.err.
    static int runs = 0;
    return fs::absolute(fs::path("run_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++runs) + "." + what));
}

}  // namespace

fs::path built_check() { return test_build_root() / "tools" / "check" / "brambleclock-check.exe"; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline still counts, and a final newline adds no empty line:
    // "a\r\n\r\nb" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string file_bytes(const fs::path& path) {
    // Sharing for writing is needed to open a file that a child still holds open for writing. A
    // failed open gives an empty text, which the polling callers take as nothing written yet.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
}

WaitingGame::WaitingGame(const std::string& folder, const std::string& variant, const std::string& exe_name,
                         const std::vector<std::string>& steps, WithPlugin plugin) {
    const fs::path dir = fs::absolute(fs::path("games") / folder);
    // Clears what an earlier run left, so that no old Brambleclock.dll stays beside a game meant
    // to run without it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    exe = dir / exe_name;
    const fs::path source = test_build_root() / "tests" / "standin" / ("standin_" + variant + ".exe");
    if (!CopyFileW(source.c_str(), exe.c_str(), FALSE)) {
        problem = "cannot copy " + source.string();
        return;
    }
    std::vector<std::string> args;
    if (plugin == WithPlugin::no) {
        args.push_back("--no-plugin");
    } else {
        const fs::path dll = test_build_root() / "plugin" / "Brambleclock.dll";
        if (!CopyFileW(dll.c_str(), (dir / "Brambleclock.dll").c_str(), FALSE)) {
            problem = "cannot copy " + dll.string();
            return;
        }
    }
    args.insert(args.end(), steps.begin(), steps.end());
    // The wait step goes last, after the options and the caller's steps: --no-plugin,
    // --foreign-hook, wait.
    args.push_back("wait");
    std::wstring command = command_line(exe, args);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!CreatePipe(&read_end, &input_, &inherit, 0)) {
        problem = "no pipe";
        return;
    }
    // CreatePipe made both ends inheritable. If the game inherited the write end too, closing ours
    // in end() would not end its input, and it would go on waiting.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    const fs::path out_path = dir / "stdout.txt";
    HANDLE out = inheritable_file(out_path);
    PROCESS_INFORMATION info{};
    const std::wstring directory = dir.wstring();
    const bool started = start_with_handles(command.data(), directory.c_str(), read_end, out, out, &info);
    CloseHandle(read_end);
    CloseHandle(out);
    if (!started) {
        problem = "cannot start " + exe.string() + ": error " + std::to_string(GetLastError());
        return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid = info.dwProcessId;
    // Its output says when it waits; a game that never does fails the test
    // after a minute, whatever the machine's load.
    for (int round = 0; round < 6000; ++round) {
        lines = lines_of(file_bytes(out_path));
        for (const std::string& line : lines) {
            if (line.rfind("waiting ", 0) == 0) {
                ready = true;
                return;
            }
        }
        // This wait is also the pause between two looks: 6000 rounds of 10 ms make the minute. A
        // game that has ended stops the loop at once.
        if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) break;
    }
    problem = "the game did not wait; its output:\n" + file_bytes(out_path);
}

std::uint64_t WaitingGame::number_after(const std::string& prefix, const std::string& word) const {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        // For "unpacked 7 signatures at 4096" with the word "at", the search finds " at " and
        // skips its 4 characters to read 4096. A line with the prefix but not the word is passed
        // over; 0 also stands for nothing found.
        const std::size_t at = line.find(" " + word + " ");
        if (at != std::string::npos) return std::strtoull(line.c_str() + at + word.size() + 2, nullptr, 10);
    }
    return 0;
}

// The input must be closed before the wait, since that is what the game waits for. Both handles
// are set to null, so the destructor may call this again after a test did, or after a constructor
// that gave up early.
void WaitingGame::end() {
    if (input_ != nullptr) {
        CloseHandle(input_);
        input_ = nullptr;
    }
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, INFINITE);
        }
        CloseHandle(process_);
        process_ = nullptr;
    }
}

WaitingGame::~WaitingGame() { end(); }

namespace {

// With hold set, meanwhile must not be null; it is called once, between the start of the check and
// its release.
CheckRun run(const std::vector<std::string>& args, const fs::path& folder, bool hold, void (*meanwhile)(void*),
             void* context) {
    CheckRun result;
    std::wstring command = command_line(built_check(), args);
    const fs::path out_path = output_file("out"), err_path = output_file("err");
    HANDLE out = inheritable_file(out_path);
    HANDLE err = inheritable_file(err_path);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION info{};
    // Set in this process's own environment for the check to inherit, and removed right after the
    // start so that later children are not held.
    if (hold) SetEnvironmentVariableW(L"BRAMBLECLOCK_CHECK_HOLD_BEFORE_READ", L"1");
    const std::wstring directory = folder.empty() ? fs::current_path().wstring() : fs::absolute(folder).wstring();
    result.started = start_with_handles(command.data(), directory.c_str(), read_end, out, err, &info);
    // Taken at once, before the calls below can overwrite the last error.
    if (!result.started) result.start_error = GetLastError();
    if (hold) SetEnvironmentVariableW(L"BRAMBLECLOCK_CHECK_HOLD_BEFORE_READ", nullptr);
    CloseHandle(read_end);
    CloseHandle(out);
    CloseHandle(err);
    if (!result.started) {
        CloseHandle(write_end);
        return result;
    }
    CloseHandle(info.hThread);
    if (hold) {
        for (int round = 0; round < 6000; ++round) {
            if (file_bytes(err_path).find("holding before reading") != std::string::npos) break;
            // A check that exits without ever holding ends the polling early; meanwhile is still
            // called.
            if (WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0) break;
        }
        meanwhile(context);
        DWORD written = 0;
        WriteFile(write_end, "\n", 1, &written, nullptr);
    }
    // Without hold this is all the check gets: an input that ends at once.
    CloseHandle(write_end);
    if (WaitForSingleObject(info.hProcess, 180000) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(info.hProcess, 99);
        // TerminateProcess does not wait for the end. Until then the exit code is not final and
        // the output files are still open in the child, which would keep them from being deleted
        // below.
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    CloseHandle(info.hProcess);
    result.out = without_cr(file_bytes(out_path));
    result.err = without_cr(file_bytes(err_path));
    DeleteFileW(out_path.c_str());
    DeleteFileW(err_path.c_str());
    return result;
}

}  // namespace

CheckRun run_check(const std::vector<std::string>& args, const fs::path& folder) {
    return run(args, folder, false, nullptr, nullptr);
}

CheckRun run_check_holding(const std::vector<std::string>& args, void (*meanwhile)(void*), void* context) {
    return run(args, {}, true, meanwhile, context);
}
