// brambleclock-check over a 512 MiB game executable of random bytes that
// holds every signature once: its peak memory against the file's size, and
// its time against one `grep -c -F` pass of one literal over the same file,
// each run several times in this one run, the file in the page cache.
//
//   report_check_input [--quick]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/child_run.h"
#include "bench/support/code_noise.h"
#include "bench/support/median.h"
#include "pe_builder.h"
#include "scan/signatures.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t text_size = (512u << 20) - 0x10000;

// An executable of about text_size bytes of code-like noise with every
// signature once (of CheckFileInPak's alternatives the first). Its code
// section ends inside a page, as compiled code does, so that its last page
// is file bytes then zeros and the search reads it through the layout; with
// whole_pages it ends on a page and is searched in place.
std::vector<std::uint8_t> large_executable(bool whole_pages) {
    std::vector<std::uint8_t> text = code_noise(whole_pages ? text_size : text_size - 0x1800);
    std::size_t at = 0x1000;
    for (std::size_t i = 0; i < signature_count; ++i) {
        if (i == 3 || i == 4) continue;
        const std::vector<std::uint8_t> bytes = signature_bytes(signature_table[i].text);
        std::copy(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
        at += text.size() / 8;
    }
    PeBuilder b;
    b.sections.push_back({".text", 0x1000, static_cast<std::uint32_t>(text.size()), scn_text, std::move(text)});
    return b.build();
}

bool measure(bool whole_pages, int runs) {
    const fs::path file = fs::temp_directory_path() / ("report_check_input_" + std::to_string(getpid()) + ".exe");
    {
        const std::vector<std::uint8_t> bytes = large_executable(whole_pages);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "report_check_input: cannot write %s\n", file.c_str());
            return false;
        }
    }
    const double file_mib = static_cast<double>(fs::file_size(file)) / (1 << 20);
    const std::vector<std::string> grep = {"grep", "-c", "-F", "brambleclock-absent", file.string()};
    const std::vector<std::string> check = {BRAMBLECLOCK_CHECK, file.string()};
    run_child(grep);  // the file into the page cache

    std::vector<double> time_ratios, memory_over, memory_ratios, check_times, grep_times;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        const ChildRun g = run_child(grep);
        const ChildRun c = run_child(check);
        if (c.status != 0) ok = false;
        grep_times.push_back(g.seconds);
        check_times.push_back(c.seconds);
        time_ratios.push_back(c.seconds / g.seconds);
        const double peak_mib = static_cast<double>(c.peak_kib) / 1024;
        memory_over.push_back(peak_mib - file_mib);
        memory_ratios.push_back(peak_mib / (file_mib + 64));
    }
    fs::remove(file);

    std::printf("brambleclock-check over a %.0f MiB executable (native), %s, median of %d runs:\n", file_mib,
                whole_pages ? "code ending on a page (searched in place)" : "code ending inside a page (its last page read through the layout)", runs);
    std::printf("  time: check %.3f s, grep -c -F one literal %.3f s; check / grep %.2f (goal at most 2)\n",
                median(check_times), median(grep_times), median(time_ratios));
    std::printf("  peak memory: the file's size %+.1f MiB; peak / (file + 64 MiB) %.2f (goal at most 1)\n",
                median(memory_over), median(memory_ratios));
    if (!ok) std::printf("  the check did not answer MHR (status 0) on every run\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int runs = quick ? 3 : 7;
    for (const bool whole_pages : {false, true}) {
        if (!measure(whole_pages, runs)) return 1;
    }
    return 0;
}
