// brambleclock-check over a 512 MiB image whose every row was changed by an
// "update" (so it lists candidates and proposes signatures for each row)
// against the plain check of the same image with every row in place, each
// with and without an exception directory. Wall time of the whole tool,
// file in the page cache, medians of several runs taken in turn.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// One run of the tool on the file, output discarded; its wall time in ms and exit status.
double run_check(const fs::path& file, int& status) {
    const std::string tool = BRAMBLECLOCK_CHECK;
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    status = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
        int raw = 0;
        waitpid(pid, &raw, 0);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 3 : 7;
    std::vector<std::uint8_t> text(text_size);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < text.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(text.data() + i, &state, 8);
    }
    std::vector<std::uint8_t> changed = text;
    plant(text, false);
    plant(changed, true);

    std::printf("brambleclock-check over 512 MiB of random code, every row in place (plain) or each changed in one\n"
                "byte (candidates and proposals for every row); wall time, medians of %d runs taken in turn\n\n", runs);
    std::printf("%-24s %10s %15s %7s %6s\n", "", "plain ms", "candidates ms", "ratio", "goal");
    int failures = 0;
    for (const bool with_pdata : {true, false}) {
        const std::string kind = with_pdata ? "pdata" : "no_pdata";
        const fs::path plain = write_image("plain_" + kind, text, with_pdata);
        const fs::path lost = write_image("changed_" + kind, changed, with_pdata);
        std::vector<double> plain_ms, lost_ms;
        int plain_status = 0, lost_status = 0;
        run_check(plain, plain_status);  // into the page cache
        run_check(lost, lost_status);
        for (int i = 0; i < runs; ++i) {
            plain_ms.push_back(run_check(plain, plain_status));
            lost_ms.push_back(run_check(lost, lost_status));
        }
        fs::remove(plain);
        fs::remove(lost);
        if (plain_status != 0 || lost_status != 1) {
            std::printf("unexpected exit status: plain %d (want 0), changed %d (want 1)\n", plain_status, lost_status);
            ++failures;
        }
        const double ratio = median(lost_ms) / median(plain_ms);
        std::printf("%-24s %10.0f %15.0f %7.2f %6s\n",
                    with_pdata ? "exception directory" : "no exception directory", median(plain_ms), median(lost_ms),
                    ratio, with_pdata ? "<= 3" : "<= 10");
    }
    return failures == 0 ? 0 : 1;
}
