// Report: our decoder against Zydis over the code of every x86-64 DLL that
// Wine ships here, and over random bytes. Prints totals; never fails on them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "elf_reader.h"
#include "linux_archives.h"
#include "wine_dlls.h"
#include "zydis_oracle.h"

namespace {

void print_tally(const char* title, const oracle::Tally& t) {
    std::printf("%s\n", title);
    std::printf("  functions swept:            %llu\n", static_cast<unsigned long long>(t.functions));
    std::printf("  instructions compared:      %llu\n", static_cast<unsigned long long>(t.instructions));
    std::printf("  disagreements:              %llu\n", static_cast<unsigned long long>(t.disagreements));
    std::printf("  documented Zydis quirks:    %llu\n", static_cast<unsigned long long>(t.known_quirks));
    std::printf("  unsupported (Zydis decodes): %llu\n", static_cast<unsigned long long>(t.unsupported));
    std::printf("  invalid (Zydis decodes):    %llu\n", static_cast<unsigned long long>(t.invalid));
    if (!t.refused_by_opcode.empty()) {
        std::printf("  top refused opcodes:\n%s", oracle::top_entries(t.refused_by_opcode, 15).c_str());
    }
    if (!t.quirks_by_reason.empty()) {
        std::printf("  quirks:\n%s", oracle::top_entries(t.quirks_by_reason, 15).c_str());
    }
    if (!t.disagreements_by_kind.empty()) {
        std::printf("  top disagreements:\n%s", oracle::top_entries(t.disagreements_by_kind, 40).c_str());
    }
    for (const std::string& s : t.disagreement_samples) std::printf("  DISAGREE %s\n", s.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t random_count = 10'000'000;
    if (argc > 1) random_count = std::strtoull(argv[1], nullptr, 10);

    const std::vector<std::string> dlls = wine_dlls::all();
    oracle::Tally sweep;
    std::size_t loaded = 0;
    for (const std::string& path : dlls) {
        pe::Image image;
        std::string error;
        if (!pe::load_image(path, image, error)) {
            std::printf("skipped %s\n", error.c_str());
            continue;
        }
        ++loaded;
        oracle::sweep_image(image, sweep);
    }
    std::printf("decoder vs Zydis, linear sweep of %zu Wine x86-64 DLLs in %s\n", loaded, wine_dlls::directory);
    print_tally("sweep:", sweep);

    oracle::Tally archives;
    std::size_t archive_count = 0;
    for (const std::string& path : linux_archives::all()) {
        pe::Image image;
        std::string error;
        if (!elf::load_image(path, image, error)) continue;  // linker scripts named .a
        ++archive_count;
        oracle::sweep_image(image, archives);
    }
    std::printf("\ndecoder vs Zydis, linear sweep of the function symbols of %zu static libraries in %s\n", archive_count,
                linux_archives::directory);
    print_tally("sweep:", archives);

    oracle::Tally random;
    std::uint64_t same_length = 0;
    oracle::sweep_random(20261231, random_count, random, same_length);
    std::printf("\ndecoder vs Zydis, %llu random 15-byte buffers (seed 20261231)\n",
                static_cast<unsigned long long>(random_count));
    std::printf("  same verdict and length:    %.4f %%\n",
                random_count == 0 ? 0.0 : 100.0 * static_cast<double>(same_length) / static_cast<double>(random_count));
    print_tally("random:", random);
    return 0;
}
