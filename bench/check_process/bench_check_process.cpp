// brambleclock-check --process on a running stand-in game with a 256 MiB
// main module, against the check of the same image from a file (the image
// it saved, checked with --image and --base): the whole run of the check as
// a user waits for it, each way, alternated, medians of several runs and
// their ratio. Twice: every signature found (one search), and every one
// changed in one byte (the candidates' searches and the proposals' too).
// Beside them, the reads' own cost: the main module read whole from the
// game with ReadProcessMemory in the check's steps, by the benchmark itself.
//   bench_check_process [--quick]     (3 runs instead of 7)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/median.h"

namespace fs = std::filesystem;

namespace {

fs::path beside_me(const wchar_t* relative) {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return fs::path(own).parent_path() / relative;
}

// Runs the command to its end with its output thrown away; its wall time in ms, or -1.
double run_ms(std::wstring command) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    const auto begin = std::chrono::steady_clock::now();
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) != 0;
    CloseHandle(nul);
    if (!started) return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    const auto end = std::chrono::steady_clock::now();
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (code > 1) return -1;
    return std::chrono::duration<double, std::milli>(end - begin).count();
}

class LargeGame {
public:
    explicit LargeGame(bool changed) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_in = nullptr, read_out = nullptr, write_out = nullptr;
        CreatePipe(&read_in, &input_, &inherit, 0);
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        CreatePipe(&read_out, &write_out, &inherit, 0);
        SetHandleInformation(read_out, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read_in;
        startup.hStdOutput = write_out;
        startup.hStdError = write_out;
        std::wstring command = L"\"" + beside_me(L"large_standin.exe").wstring() + L"\"" + (changed ? L" changed" : L"");
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            process_ = info.hProcess;
            CloseHandle(info.hThread);
            pid = info.dwProcessId;
        }
        CloseHandle(read_in);
        CloseHandle(write_out);
        // Its one line says that its image is filled.
        char line[64] = {};
        DWORD got = 0;
        ReadFile(read_out, line, sizeof line - 1, &got, nullptr);
        ready = process_ != nullptr && std::strncmp(line, "waiting ", 8) == 0;
        CloseHandle(read_out);
    }

    // Reads its main module whole with ReadProcessMemory in the check's
    // steps, the reads' own cost; its wall time in ms, or -1.
    double read_ms() const {
        HMODULE module = nullptr;
        DWORD needed = 0;
        MODULEINFO info{};
        if (!EnumProcessModulesEx(process_, &module, sizeof module, &needed, LIST_MODULES_DEFAULT) ||
            !GetModuleInformation(process_, module, &info, sizeof info)) {
            return -1;
        }
        constexpr std::size_t step = 16u << 20;
        std::vector<std::uint8_t> buffer(step);
        const auto* base = static_cast<const std::uint8_t*>(info.lpBaseOfDll);
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> copy(info.SizeOfImage);
        for (std::size_t at = 0; at < info.SizeOfImage; at += step) {
            const std::size_t size = std::min<std::size_t>(step, info.SizeOfImage - at);
            SIZE_T got = 0;
            ReadProcessMemory(process_, base + at, copy.data() + at, size, &got);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    }
    ~LargeGame() {
        CloseHandle(input_);
        if (process_ != nullptr) {
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
    }
    bool ready = false;
    DWORD pid = 0;

private:
    HANDLE input_ = nullptr;
    HANDLE process_ = nullptr;
};

// The base printed in the saved image's command.
std::string saved_base(const fs::path& check, DWORD pid, const fs::path& image) {
    const fs::path out_path = fs::absolute("check_process_saved.txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring command = L"\"" + check.wstring() + L"\" --process " + std::to_wstring(pid) + L" --save-image \"" +
                           image.wstring() + L"\" --force";
    PROCESS_INFORMATION info{};
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) != 0;
    CloseHandle(out);
    if (!started) return {};
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::FILE* file = _wfopen(out_path.c_str(), L"rb");
    std::string text;
    char buffer[4096];
    for (std::size_t got; file && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    if (file) std::fclose(file);
    fs::remove(out_path);
    const std::size_t at = text.find("--base ");
    if (at == std::string::npos) return {};
    return text.substr(at + 7, text.find_first_of("\r\n", at) - at - 7);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool quick = argc > 1 && std::wstring(argv[1]) == L"--quick";
    const int runs = quick ? 3 : 7;
    const fs::path check = beside_me(L"..\\..\\tools\\check\\brambleclock-check.exe");
    const fs::path image = fs::absolute("check_process_image.bin");
    std::printf("brambleclock-check on a running game with a 256 MiB main module: --process against --image of\n"
                "the image it saved; whole runs of the Windows check, medians of %d runs taken in turn\n\n", runs);
    std::printf("%-36s %12s %12s %8s %6s %10s\n", "", "--process ms", "--image ms", "ratio", "goal", "reads ms");
    int status = 0;
    for (const bool changed : {false, true}) {
        LargeGame game(changed);
        if (!game.ready) {
            std::printf("the large stand-in game did not start\n");
            return 1;
        }
        const std::string base = saved_base(check, game.pid, image);
        if (base.empty()) {
            std::printf("the check saved no image of the game\n");
            return 1;
        }
        const std::wstring process_command =
            L"\"" + check.wstring() + L"\" --process " + std::to_wstring(game.pid);
        const std::wstring image_command = L"\"" + check.wstring() + L"\" --image \"" + image.wstring() + L"\" --base " +
                                           std::wstring(base.begin(), base.end());
        std::vector<double> from_process, from_file, reads;
        for (int i = 0; i < runs; ++i) {
            from_process.push_back(run_ms(process_command));
            from_file.push_back(run_ms(image_command));
            reads.push_back(game.read_ms());
        }
        if (*std::min_element(from_process.begin(), from_process.end()) < 0 ||
            *std::min_element(from_file.begin(), from_file.end()) < 0) {
            std::printf("a run of the check failed\n");
            status = 1;
            continue;
        }
        const double p = median(from_process), f = median(from_file);
        std::printf("%-36s %12.0f %12.0f %8.2f %6s %10.0f\n",
                    changed ? "every signature changed (candidates)" : "every signature found", p, f, p / f, "<= 2",
                    median(reads));
    }
    fs::remove(image);
    return status;
}
