#pragma once
// Static libraries that Debian installs here: compiler and hand-written
// assembly output with SSE4, AES, SHA, AVX, AVX2 and AVX-512 code, for the
// decoder's sweeps.
#include <string>
#include <vector>

namespace linux_archives {

inline constexpr const char* directory = "/usr/lib/x86_64-linux-gnu";

// Every lib*.a in the directory, sorted by name.
std::vector<std::string> all();

// The archives that the tests sweep. glibc's (libc.a: string functions in
// AVX2 and EVEX forms; libmvec.a: vector math in AVX2 and AVX-512) come with
// the C++ compiler; OpenSSL's and libgcrypt's are swept where installed.
std::vector<std::string> required_set();
std::vector<std::string> optional_set();

}  // namespace linux_archives
