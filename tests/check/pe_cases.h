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
