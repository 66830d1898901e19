// brambleclock-check's peak resident memory (the child's high-water mark,
// getrusage through wait4) over inputs of every shape, each checked plainly
// and against a reference: the medians of several runs, in MiB past the
// inputs' sizes and as a ratio to the check's bound, its inputs plus 64 MiB
// (plain) or plus 128 MiB (against a reference).
//
//   report_check_memory [--quick]
#include <unistd.h>

#include <algorithm>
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
#include "pe_cases.h"
#include "scan/signatures.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t large = 512u << 20;
constexpr double plain_bound_mib = 64;
constexpr double reference_bound_mib = 128;

std::vector<std::uint8_t> executable(std::vector<std::uint8_t> text, bool with_pdata = false) {
    PeBuilder b;
    const auto size = static_cast<std::uint32_t>(text.size());
    b.sections.push_back({".text", 0x1000, size, scn_text, std::move(text)});
    if (with_pdata) {
        // One entry per KiB of code, as in a game of many small functions.
        std::vector<std::uint8_t> pdata(12u * (size / 1024));
        for (std::uint32_t i = 0; i < size / 1024; ++i) {
            poke<std::uint32_t>(pdata, 12 * i, 0x1000 + 1024 * i);
            poke<std::uint32_t>(pdata, 12 * i + 4, 0x1000 + 1024 * i + 1024);
        }
        const std::uint32_t rva = 0x1000 + size;
        b.sections.push_back({".pdata", rva, static_cast<std::uint32_t>(pdata.size()), scn_rdata, pdata});
        b.exception_rva = rva;
        b.exception_size = static_cast<std::uint32_t>(pdata.size());
    }
    return b.build();
}

// Code-like noise with every signature once, evenly apart; with changed,
// one byte of each changed (an update): every row then lists candidates.
std::vector<std::uint8_t> built_in_table(bool changed) {
    std::vector<std::uint8_t> text = code_noise(large);
    for (std::size_t row = 0; row < signature_count; ++row) {
        std::vector<std::uint8_t> bytes = signature_bytes(signature_table[row].text);
        if (changed) bytes[bytes.size() / 2] ^= 0x01;
        std::copy(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>((row + 1) * (large / (signature_count + 1))));
    }
    return executable(std::move(text), true);
}

// One function (PathToHash's prologue and a return, padded to 64 bytes)
// over and over.
std::vector<std::uint8_t> one_function_repeated() {
    std::vector<std::uint8_t> function = signature_bytes(signature_table[0].text);
    function.push_back(0xC3);
    function.resize(64, 0xCC);
    std::vector<std::uint8_t> text(large);
    for (std::size_t at = 0; at < text.size(); at += function.size()) std::copy(function.begin(), function.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
    return executable(std::move(text));
}

struct Case {
    std::string name;
    fs::path image;
    fs::path reference;  // the last build; the image itself for the uniform ones
};

fs::path write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "report_check_memory: cannot write %s\n", path.c_str());
    return path;
}

// The tool's peak resident memory in KiB for these arguments, output
// thrown away; -1 when it did not answer with status 0 or 1.
long peak_kib(const std::vector<std::string>& args) {
    const ChildRun run = run_child(args);
    return run.status == 0 || run.status == 1 ? run.peak_kib : -1;
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int runs = quick ? 3 : 5;
    const fs::path folder = fs::temp_directory_path() / ("report_check_memory_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<Case> cases;
    auto uniform = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path image = write(folder / (name + ".exe"), bytes);
        // The reference is the same bytes under another name: two inputs, each mapped.
        const fs::path reference = folder / (name + "-old.exe");
        fs::create_hard_link(image, reference);
        cases.push_back({name, image, reference});
    };
    uniform("512 MiB of zeros", executable(std::vector<std::uint8_t>(large, 0x00)));
    uniform("512 MiB of int3", executable(std::vector<std::uint8_t>(large, 0xCC)));
    uniform("one function repeated, 512 MiB", one_function_repeated());
    cases.push_back({"the built-in table on 512 MiB, every row changed", write(folder / "table-new.exe", built_in_table(true)),
                     write(folder / "table-old.exe", built_in_table(false))});
    for (const HostilePeCase& c : hostile_pe_cases()) {
        const fs::path image = write(folder / (c.name + ".exe"), c.file);
        cases.push_back({c.name, image, image});
    }

    std::printf("brambleclock-check's peak memory (native), median of %d runs each: MiB past its inputs, and\n"
                "peak / (inputs + %g MiB) plainly, peak / (inputs + %g MiB) against the reference (goal at most 1)\n\n",
                runs, plain_bound_mib, reference_bound_mib);
    std::printf("%-52s %9s %9s %7s %9s %7s\n", "input", "MiB", "plain", "ratio", "reference", "ratio");
    bool ok = true;
    for (const Case& c : cases) {
        const double image_mib = mib(fs::file_size(c.image));
        const double both_mib = image_mib + mib(fs::file_size(c.reference));
        std::vector<double> plain, against;
        for (int i = 0; i < runs; ++i) {
            const long p = peak_kib({BRAMBLECLOCK_CHECK, c.image.string()});
            const long r = peak_kib({BRAMBLECLOCK_CHECK, "--reference", c.reference.string(), c.image.string()});
            if (p < 0 || r < 0) ok = false;
            plain.push_back(static_cast<double>(p) / 1024);
            against.push_back(static_cast<double>(r) / 1024);
        }
        const double p = median(plain);
        const double r = median(against);
        std::printf("%-52s %9.1f %+9.1f %7.2f %+9.1f %7.2f\n", c.name.c_str(), image_mib, p - image_mib,
                    p / (image_mib + plain_bound_mib), r - both_mib, r / (both_mib + reference_bound_mib));
    }
    fs::remove_all(folder);
    if (!ok) std::printf("the check did not answer (status 0 or 1) on every run\n");
    return ok ? 0 : 1;
}
