#pragma once
// Crafted PE files that the reader must reject, each broken in one way, with
// the words its one-line error must hold. Shared by the reader's tests, the
// tool's tests and the fuzzer's regression corpus.
#include <cstdint>
#include <string>
#include <vector>

struct BadPeCase {
    std::string name;      // also the corpus file's name
    std::vector<std::uint8_t> file;
    std::string expected;  // a part of the error message
};

std::vector<BadPeCase> bad_pe_cases();

// Valid images whose headers claim far more than the file holds, or whose
// tables ask for work out of all proportion to their size (the shapes that
// once cost the check gigabytes or minutes); each holds every signature
// once, so that with itself as the reference every row has its function.
struct HostilePeCase {
    std::string name;  // also the corpus file's name, for those small enough
    std::vector<std::uint8_t> file;
};

std::vector<HostilePeCase> hostile_pe_cases();
