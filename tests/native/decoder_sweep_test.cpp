// Our decoder against Zydis on real compiler output and on random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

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

TEST(PeReader, RefusesAFileThatIsNotAPeImage) {
    pe::Image image;
    std::string error;
    EXPECT_FALSE(pe::load_image("/proc/self/cmdline", image, error));
    EXPECT_NE(error.find("not a PE image"), std::string::npos) << error;
    EXPECT_FALSE(pe::load_image("no-such-file.dll", image, error));
}

}  // namespace
