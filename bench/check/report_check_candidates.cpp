// brambleclock-check over a 512 MiB image whose every row was changed by an
// "update" (so it lists candidates and proposes signatures for each row)
// against the plain check of the same image with every row in place, each
// with and without an exception directory; and the check of the changed
// image against the other as its reference (--reference), which fingerprints
// every function. Wall time of the whole tool, files in the page cache,
// medians of several runs taken in turn; the reference run's peak resident
// memory (polled while it runs) against the two files' sizes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/code_noise.h"
#include "bench/support/median.h"
#include "pe_builder.h"
#include "scan/signatures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t text_size = 512u << 20;
// One exception-directory entry per this many bytes of code.
constexpr std::uint32_t function_spacing = 1024;

// Every signature once (wildcards as 0xCC), or each with one fixed byte
// changed, at every 64 MiB into the code.
void plant(std::vector<std::uint8_t>& text, bool changed) {
    for (std::size_t row = 0; row < signature_count; ++row) {
        std::vector<std::uint8_t> bytes = signature_bytes(signature_table[row].text);
        if (changed) bytes[bytes.size() / 2] ^= 0x01;
        const std::size_t at = (row + 1) * (text.size() / (signature_count + 2));
        std::copy(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(at - at % function_spacing));
    }
}

fs::path write_image(const std::string& name, const std::vector<std::uint8_t>& text, bool with_pdata) {
    PeBuilder b;
    b.sections.push_back({".text", 0x1000, static_cast<std::uint32_t>(text.size()), scn_text, text});
    if (with_pdata) {
        std::vector<std::uint8_t> pdata;
        for (std::uint32_t at = 0; at + function_spacing <= text.size(); at += function_spacing) {
            pdata.resize(pdata.size() + 12);
            poke<std::uint32_t>(pdata, pdata.size() - 12, 0x1000 + at);
            poke<std::uint32_t>(pdata, pdata.size() - 8, 0x1000 + at + function_spacing);
            poke<std::uint32_t>(pdata, pdata.size() - 4, 0x1000);
        }
        const auto rva = static_cast<std::uint32_t>(0x1000 + text.size());
        b.sections.push_back({".pdata", rva, static_cast<std::uint32_t>(pdata.size()), scn_rdata, pdata});
        b.exception_rva = rva;
        b.exception_size = static_cast<std::uint32_t>(pdata.size());
    }
    const fs::path path = fs::temp_directory_path() / ("brambleclock_bench_" + name + ".exe");
    const std::vector<std::uint8_t> file = b.build();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path;
}

// One run of the tool on the file (with a reference when one is given),
// output discarded; its wall time in ms, exit status and peak resident memory.
double run_check(const fs::path& file, int& status, const fs::path& reference = {}, long* peak_kib = nullptr) {
    const std::string tool = BRAMBLECLOCK_CHECK;
    const std::string path = file.string();
    const std::string option = "--reference";
    const std::string reference_path = reference.string();
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    if (!reference.empty()) {
        argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(const_cast<char*>(reference_path.c_str()));
    }
    argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    status = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int raw = 0;
        if (peak_kib == nullptr) {
            waitpid(pid, &raw, 0);
        } else {
            // The high-water mark of the tool's own memory (the child's
            // rusage would count this process's until the tool started),
            // read while it runs.
            *peak_kib = 0;
            const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
            while (waitpid(pid, &raw, WNOHANG) == 0) {
                std::ifstream in(status_file);
                std::string line;
                while (std::getline(in, line)) {
                    if (line.rfind("VmHWM:", 0) == 0) *peak_kib = std::max(*peak_kib, std::atol(line.c_str() + 6));
                }
                usleep(2000);
            }
        }
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 3 : 7;
    std::vector<std::uint8_t> text = code_noise(text_size);
    std::vector<std::uint8_t> changed = text;
    plant(text, false);
    plant(changed, true);

    std::printf("brambleclock-check over 512 MiB of random code, every row in place (plain) or each changed in one\n"
                "byte (candidates and proposals for every row); wall time, medians of %d runs taken in turn\n\n", runs);
    std::printf("%-24s %10s %15s %7s %6s %14s %7s %6s %9s %15s\n", "", "plain ms", "candidates ms", "ratio", "goal",
                "reference ms", "ratio", "goal", "peak MiB", "goal (files+128)");
    int failures = 0;
    // The files first, then the images freed: a child's peak resident memory
    // counts this process's until it starts the tool.
    std::vector<fs::path> files;
    for (const bool with_pdata : {true, false}) {
        const std::string kind = with_pdata ? "pdata" : "no_pdata";
        files.push_back(write_image("plain_" + kind, text, with_pdata));
        files.push_back(write_image("changed_" + kind, changed, with_pdata));
    }
    std::vector<std::uint8_t>().swap(text);
    std::vector<std::uint8_t>().swap(changed);
    for (const bool with_pdata : {true, false}) {
        const fs::path plain = files[with_pdata ? 0 : 2];
        const fs::path lost = files[with_pdata ? 1 : 3];
        std::vector<double> plain_ms, lost_ms, reference_ms;
        int plain_status = 0, lost_status = 0, reference_status = 0;
        long peak_kib = 0;
        run_check(plain, plain_status);  // into the page cache
        run_check(lost, lost_status);
        for (int i = 0; i < runs; ++i) {
            plain_ms.push_back(run_check(plain, plain_status));
            lost_ms.push_back(run_check(lost, lost_status));
            long peak = 0;
            reference_ms.push_back(run_check(lost, reference_status, plain, &peak));
            peak_kib = std::max(peak_kib, peak);
        }
        const double files_mib = static_cast<double>(fs::file_size(plain) + fs::file_size(lost)) / (1 << 20);
        if (std::getenv("KEEPFILES") == nullptr) {
            fs::remove(plain);
            fs::remove(lost);
        }
        if (plain_status != 0 || lost_status != 1 || reference_status != 1) {
            std::printf("unexpected exit status: plain %d (want 0), changed %d and with the reference %d (want 1)\n",
                        plain_status, lost_status, reference_status);
            ++failures;
        }
        const double ratio = median(lost_ms) / median(plain_ms);
        const double reference_ratio = median(reference_ms) / median(plain_ms);
        std::printf("%-24s %10.0f %15.0f %7.2f %6s %14.0f %7.2f %6s %9.0f %15.0f\n",
                    with_pdata ? "exception directory" : "no exception directory", median(plain_ms), median(lost_ms),
                    ratio, with_pdata ? "<= 3" : "<= 10", median(reference_ms), reference_ratio, "<= 10",
                    static_cast<double>(peak_kib) / 1024, files_mib + 128);
    }
    return failures == 0 ? 0 : 1;
}
