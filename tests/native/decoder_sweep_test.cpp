// Our decoder against Zydis on real compiler output and on random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "elf_reader.h"
#include "linux_archives.h"
#include "wine_dlls.h"
#include "zydis_oracle.h"

namespace {

std::string samples(const oracle::Tally& t) {
    std::string text;
    for (const std::string& s : t.disagreement_samples) text += "  " + s + "\n";
    return text;
}

TEST(DecoderSweep, AgreesWithZydisOnEveryInstructionOfWinesLargestDlls) {
    oracle::Tally tally;
    for (const std::string& path : wine_dlls::test_set()) {
        pe::Image image;
        std::string error;
        ASSERT_TRUE(pe::load_image(path, image, error)) << error;
        ASSERT_FALSE(image.functions.empty()) << path << " has no function table";
        oracle::sweep_image(image, tally);
    }
    EXPECT_EQ(tally.disagreements, 0u) << samples(tally) << oracle::top_entries(tally.disagreements_by_kind, 20);
    // Guards against a sweep that silently reads nothing (a broken PE reader).
    EXPECT_GT(tally.instructions, 1'000'000u);
    std::printf("swept %llu functions, %llu instructions; refused where Zydis decodes: %llu unsupported, %llu invalid\n%s",
                static_cast<unsigned long long>(tally.functions), static_cast<unsigned long long>(tally.instructions),
                static_cast<unsigned long long>(tally.unsupported), static_cast<unsigned long long>(tally.invalid),
                oracle::top_entries(tally.refused_by_opcode, 10).c_str());
}

TEST(DecoderSweep, AgreesWithZydisOnTheVectorCodeOfLinuxStaticLibraries) {
    // Wine's DLLs hold no VEX or EVEX code; these archives hold plenty, and
    // 0F 38 / 0F 3A instructions (AES, SHA, SSE4) besides.
    oracle::Tally tally;
    std::vector<std::string> paths = linux_archives::required_set();
    for (const std::string& path : linux_archives::optional_set()) {
        if (std::filesystem::exists(path)) paths.push_back(path);
    }
    for (const std::string& path : paths) {
        pe::Image image;
        std::string error;
        ASSERT_TRUE(elf::load_image(path, image, error)) << error;
        ASSERT_FALSE(image.functions.empty()) << path << " has no function symbols";
        oracle::sweep_image(image, tally);
    }
    EXPECT_EQ(tally.disagreements, 0u) << samples(tally) << oracle::top_entries(tally.disagreements_by_kind, 20);
    EXPECT_GT(tally.instructions, 100'000u);
    std::printf("swept %zu archives: %llu functions, %llu instructions; refused where Zydis decodes: %llu unsupported, "
                "%llu invalid\n%s",
                paths.size(), static_cast<unsigned long long>(tally.functions),
                static_cast<unsigned long long>(tally.instructions), static_cast<unsigned long long>(tally.unsupported),
                static_cast<unsigned long long>(tally.invalid), oracle::top_entries(tally.refused_by_opcode, 10).c_str());
}

TEST(DecoderSweep, WhereBothDecodeRandomBytesTheyAgreeOnLengthAndOperands) {
    // Random bytes reach encodings compilers never emit. Where Zydis refuses
    // what we decode, the encoding is one we accept leniently (for example a
    // VEX field that must be all ones): that is counted by the report, not
    // failed here. Where both decode, every field must match.
    std::mt19937_64 random(42);
    std::uint8_t buffer[16];
    std::string failures;
    int failure_count = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        const std::uint64_t a = random();
        const std::uint64_t b = random();
        std::memcpy(buffer, &a, 8);
        std::memcpy(buffer + 8, &b, 8);
        const oracle::Comparison c = oracle::compare(buffer, 15);
        if (c.verdict != oracle::Verdict::disagree || !c.zydis.ok) continue;
        if (++failure_count <= 20) failures += "  " + oracle::hex(buffer, 15) + ": " + c.reason + "\n";
    }
    EXPECT_EQ(failure_count, 0) << failures;
}

TEST(ImageReaders, RefuseFilesOfTheWrongKind) {
    pe::Image image;
    std::string error;
    EXPECT_FALSE(pe::load_image("/proc/self/cmdline", image, error));
    EXPECT_NE(error.find("not a PE image"), std::string::npos) << error;
    EXPECT_FALSE(pe::load_image("no-such-file.dll", image, error));
    pe::Image elf_image;
    EXPECT_FALSE(elf::load_image(wine_dlls::test_set().front(), elf_image, error));
    EXPECT_NE(error.find("not an x86-64 ELF"), std::string::npos) << error;
}

}  // namespace
