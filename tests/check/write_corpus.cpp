// Writes the crafted PE files to a folder: the broken cases under their own
// names and a few valid images as valid_*.bin (one of them a reference and an
// image after it, for the fuzzer's reference mode). They seed the fuzzer, and the
// ones kept in the source tree are its regression corpus.
//   write_pe_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pe_builder.h"
#include "pe_cases.h"
#include "scan/signatures.h"

namespace {

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_pe_corpus <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    bool ok = true;
    for (const BadPeCase& c : bad_pe_cases()) ok &= write(folder / (c.name + ".bin"), c.file);
    ok &= write(folder / "valid_typical.bin", PeBuilder::typical().build());
    // Every signature once in .text: the MHR method.
    std::vector<std::uint8_t> text;
    for (const Signature& row : signature_table) {
        const std::vector<std::uint8_t> bytes = signature_bytes(row.text);
        text.insert(text.end(), bytes.begin(), bytes.end());
        text.resize(text.size() + 16, 0xCC);
    }
    const std::vector<std::uint8_t> all = PeBuilder::typical(text).build();
    ok &= write(folder / "valid_all_signatures.bin", all);
    // The fuzzer's reference pair: that image, its separator, then the image
    // after an update that changed one byte of every signature.
    std::vector<std::uint8_t> changed;
    for (const Signature& row : signature_table) {
        std::vector<std::uint8_t> bytes = signature_bytes(row.text);
        bytes[bytes.size() / 2] ^= 0x01;
        changed.insert(changed.end(), bytes.begin(), bytes.end());
        changed.resize(changed.size() + 16, 0xCC);
    }
    std::vector<std::uint8_t> pair = all;
    for (char c : std::string("BRAMBLE|")) pair.push_back(static_cast<std::uint8_t>(c));
    const std::vector<std::uint8_t> now = PeBuilder::typical(changed).build();
    pair.insert(pair.end(), now.begin(), now.end());
    ok &= write(folder / "valid_reference_pair.bin", pair);
    if (!ok) std::fprintf(stderr, "write_pe_corpus: cannot write into %s\n", folder.string().c_str());
    return ok ? 0 : 1;
}
