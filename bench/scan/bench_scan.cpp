// The speed of one detection attempt (all rows, nothing found yet) against
// one memchr pass for a byte that does not occur (the memory-bandwidth
// floor) and against the plain per-signature scan, over the same memory in
// the same run. Native: the memory read in place and through a copying
// reader. Windows (under Wine): also through the plugin's own region walk
// and ReadProcessMemory reader. Figures are medians of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "scan/detection.h"
#include "scan/multi_scan.h"
#include "scan/signatures.h"

#if defined(_WIN32)
#include <windows.h>

#include "scan/module_scan.h"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = clock_type::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Memory of its own pages (VirtualAlloc on Windows, so that the region walk
// sees it as one region).
struct Image {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    explicit Image(std::size_t n) : size(n) {
#if defined(_WIN32)
        bytes = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
        bytes = static_cast<std::uint8_t*>(std::aligned_alloc(4096, n));
#endif
        if (bytes == nullptr) {
            std::fprintf(stderr, "cannot allocate %zu MiB\n", n >> 20);
            std::exit(1);
        }
    }
    ~Image() {
#if defined(_WIN32)
        VirtualFree(bytes, 0, MEM_RELEASE);
#else
        std::free(bytes);
#endif
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

// The byte that memchr looks for; no image holds it.
constexpr std::uint8_t absent_byte = 0xF1;

enum class Kind { Random, All48, Flood4053 };
const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Random: return "random bytes";
        case Kind::All48: return "all 0x48";
        case Kind::Flood4053: return "40 53 flood";
    }
    return "?";
}

// Fills the image, then plants each signature once, so that the attempt does
// the work of a real first attempt and chooses a method.
void fill(Image& image, Kind kind) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < image.size; i += 8) {
        std::uint64_t word;
        if (kind == Kind::Random) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        } else if (kind == Kind::All48) {
            word = 0x4848484848484848ull;
        } else {
            word = 0x5340534053405340ull;
        }
        std::memcpy(image.bytes + i, &word, 8);
    }
    for (std::size_t i = 0; i < image.size; ++i) {
        if (image.bytes[i] == absent_byte) image.bytes[i] = 0xF0;
    }
    for (std::size_t row = 0; row < signature_count; ++row) {
        const Pattern pattern = parse_pattern(signature_table[row].text);
        const std::size_t at = image.size / (signature_count + 1) * (row + 1);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != wildcard_byte) image.bytes[at + i] = pattern[i];
        }
    }
}

bool copy_reader(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    (void)context;
    std::memcpy(into, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), size);
    return true;
}

MemorySource in_place(const Image& image) {
    const auto address = reinterpret_cast<std::uintptr_t>(image.bytes);
    return MemorySource{{{address, image.size, image.bytes}}, nullptr, nullptr};
}

MemorySource copied(const Image& image) {
    const auto address = reinterpret_cast<std::uintptr_t>(image.bytes);
    return MemorySource{{{address, image.size, nullptr}}, copy_reader, nullptr, true};
}

// How memory reaches the scan in a measurement.
struct Way {
    const char* name;
    MemorySource (*source)(const Image&);
};

#if defined(_WIN32)
MemorySource region_walk(const Image& image) {
    const auto address = reinterpret_cast<std::uintptr_t>(image.bytes);
    return readable_memory(address, address + image.size);
}
const Way ways[] = {{"in place", in_place}, {"copied chunks", copied}, {"region walk + ReadProcessMemory", region_walk}};
#else
const Way ways[] = {{"in place", in_place}, {"copied chunks", copied}};
#endif

volatile std::uintptr_t sink;

// memchr written with SSE2, 64 bytes a step: the floor where the runtime's
// own memchr is a byte loop (Wine's msvcrt).
const std::uint8_t* vector_memchr(const std::uint8_t* bytes, std::size_t size, std::uint8_t byte) {
    const __m128i needle = _mm_set1_epi8(static_cast<char>(byte));
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(bytes + i);
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p), needle), _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), needle)),
            _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), needle), _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), needle)));
        if (_mm_movemask_epi8(hit) != 0) break;
    }
    for (; i < size; ++i) {
        if (bytes[i] == byte) return bytes + i;
    }
    return nullptr;
}

// The faster of the runtime's memchr and the SSE2 one: one pass reading
// every byte, the memory-bandwidth floor.
double last_runtime_memchr = 0, last_vector_memchr = 0;
double memchr_ms(const Image& image, int runs) {
    const double runtime = median_ms(runs, [&] {
        sink = reinterpret_cast<std::uintptr_t>(std::memchr(image.bytes, absent_byte, image.size));
    });
    const double vector = median_ms(runs, [&] {
        sink = reinterpret_cast<std::uintptr_t>(vector_memchr(image.bytes, image.size, absent_byte));
    });
    last_runtime_memchr = runtime;
    last_vector_memchr = vector;
    return std::min(runtime, vector);
}

double attempt_ms(const MemorySource& memory, int runs) {
    return median_ms(runs, [&] {
        GameFunctions functions;
        const AttemptOutcome outcome = run_detection_attempt(functions, memory);
        if (outcome.method != LoadMethod::Mhr) {
            std::fprintf(stderr, "the attempt missed a planted signature\n");
            std::exit(1);
        }
    });
}

double simple_ms(const MemorySource& memory, int runs) {
    std::vector<Pattern> patterns;
    for (const Signature& row : signature_table) patterns.push_back(parse_pattern(row.text));
    return median_ms(runs, [&] { sink = find_patterns_simple(patterns, memory).size(); });
}

const char* kernel_name(ScanKernel kernel) {
    switch (kernel) {
        case ScanKernel::Avx2: return "AVX2";
        case ScanKernel::Ssse3: return "SSSE3";
        case ScanKernel::Sse2: return "SSE2";
        case ScanKernel::Scalar: break;
    }
    return "scalar";
}

// Patterns for the pattern-count table: the table's rows and more of the
// same shape (function starts of 13 to 56 bytes, a few wildcards), or
// pieces of 3 to 8 bytes (at least 3 of them fixed) cut from the table's
// rows at many offsets, the way a candidate search splits signatures.
std::vector<Pattern> whole_patterns(std::size_t count) {
    std::vector<Pattern> patterns;
    for (const Signature& row : signature_table) patterns.push_back(parse_pattern(row.text));
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    while (patterns.size() < count) {
        Pattern pattern(13 + next() % 44);
        for (std::uint8_t& byte : pattern) {
            byte = static_cast<std::uint8_t>(next());
            if (next() % 8 == 0) byte = wildcard_byte;
        }
        if (pattern.front() == wildcard_byte) pattern.front() = 0x40;
        patterns.push_back(pattern);
    }
    patterns.resize(count);
    return patterns;
}

std::vector<Pattern> piece_patterns(std::size_t count) {
    std::vector<Pattern> rows;
    for (const Signature& row : signature_table) rows.push_back(parse_pattern(row.text));
    std::vector<Pattern> patterns;
    for (std::size_t offset = 0; patterns.size() < count; offset += 5) {
        for (std::size_t r = 0; r < rows.size() && patterns.size() < count; ++r) {
            const Pattern& row = rows[r];
            const std::size_t length = 3 + (offset / 5 + r) % 6;
            const std::size_t at = offset % (row.size() - length + 1);
            const Pattern piece(row.begin() + static_cast<std::ptrdiff_t>(at),
                                row.begin() + static_cast<std::ptrdiff_t>(at + length));
            if (std::count(piece.begin(), piece.end(), wildcard_byte) + 3 <= static_cast<std::ptrdiff_t>(length)) {
                patterns.push_back(piece);
            }
        }
    }
    return patterns;
}

// find_patterns against the plain scan over the same memory, for each
// number of patterns: the plain scan's time grows with the count, the
// multi-pattern scan's must stay below it.
void pattern_count_table(int runs, int simple_runs) {
    const std::size_t mib = 32;
    Image image(mib << 20);
    fill(image, Kind::Random);
    const MemorySource memory = in_place(image);
    std::printf("\nfind_patterns against the plain scan (find_patterns_simple) by number of patterns, %zu MiB of\n", mib);
    std::printf("random bytes read in place, %s kernel, no match limit. Median of %d runs (plain scan %d).\n\n",
                kernel_name(best_scan_kernel()), runs, simple_runs);
    std::printf("| patterns | kind | find_patterns ms | plain ms | plain/find_patterns |\n|---:|---|---:|---:|---:|\n");
    for (const bool pieces : {false, true}) {
        for (const std::size_t count : {std::size_t{9}, std::size_t{32}, std::size_t{64}, std::size_t{128}}) {
            const std::vector<Pattern> patterns = pieces ? piece_patterns(count) : whole_patterns(count);
            std::vector<std::vector<std::uint64_t>> fast_result;
            const double fast = median_ms(runs, [&] { fast_result = find_patterns(patterns, memory); });
            std::vector<std::vector<std::uint64_t>> plain_result;
            const double plain = median_ms(simple_runs, [&] { plain_result = find_patterns_simple(patterns, memory); });
            if (fast_result != plain_result) {
                std::fprintf(stderr, "find_patterns and the plain scan disagree at %zu patterns\n", count);
                std::exit(1);
            }
            std::printf("| %zu | %s | %.1f | %.0f | %.1f |\n", count, pieces ? "pieces of 3-8 bytes" : "signatures",
                        fast, plain, plain / fast);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 3 : 7;
    const int simple_runs = quick ? 1 : 3;
    // --counts: only the table by number of patterns.
    if (argc > 1 && std::strcmp(argv[1], "--counts") == 0) {
        pattern_count_table(runs, simple_runs);
        return 0;
    }
    std::vector<ScanKernel> kernels = {best_scan_kernel()};
    // The kernels of processors without AVX2, measured here too.
    for (ScanKernel lower : {ScanKernel::Ssse3, ScanKernel::Sse2}) {
        if (lower < kernels.front()) kernels.push_back(lower);
    }

    std::printf("One detection attempt over 256 MiB, all rows, against one memchr pass for an absent byte (the\n");
    std::printf("faster of the runtime's memchr and an SSE2 one)\n");
    std::printf("and the plain scan (nine byte-by-byte passes, in place). Median of %d runs (plain scan %d).\n\n",
                runs, simple_runs);
    std::printf("| memory | kernel | read | memchr ms | attempt ms | attempt/memchr | plain ms | plain/attempt |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
    for (Kind kind : {Kind::Random, Kind::All48, Kind::Flood4053}) {
        Image image(256u << 20);
        fill(image, kind);
        const double plain = simple_ms(in_place(image), simple_runs);
        for (ScanKernel kernel : kernels) {
            scan_kernel = kernel;
            for (const Way& way : ways) {
                const MemorySource memory = way.source(image);
                const double floor = memchr_ms(image, runs);
                const double attempt = attempt_ms(memory, runs);
                std::printf("| %s | %s | %s | %.1f | %.1f | %.2f | %.0f | %.0f |\n", kind_name(kind), kernel_name(kernel),
                            way.name, floor, attempt, attempt / floor, plain, plain / attempt);
                std::fflush(stdout);
            }
        }
        scan_kernel = best_scan_kernel();
        std::printf("| (%s: the runtime's memchr %.1f ms, the SSE2 one %.1f ms) |||||||\n", kind_name(kind),
                    last_runtime_memchr, last_vector_memchr);
    }

    std::printf("\nTime against size, random bytes, %s kernel (per MiB, relative to 256 MiB).\n\n",
                kernel_name(best_scan_kernel()));
    std::printf("| read | MiB | attempt ms | memchr ms | ms per MiB vs 256 MiB | attempt/memchr |\n|---|---:|---:|---:|---:|---:|\n");
    const std::size_t sizes[] = {16, 64, 256, 1024};
    std::vector<std::vector<double>> per_mib(std::size(ways));
    for (std::size_t mib : sizes) {
        Image image(mib << 20);
        fill(image, Kind::Random);
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            const double attempt = attempt_ms(ways[w].source(image), runs);
            const double floor = memchr_ms(image, runs);
            per_mib[w].push_back(attempt / static_cast<double>(mib));
            std::printf("| %s | %zu | %.1f | %.1f | - | %.2f |\n", ways[w].name, mib, attempt, floor, attempt / floor);
        }
    }
    std::printf("\n| read | 16 MiB | 64 MiB | 256 MiB | 1024 MiB |\n|---|---:|---:|---:|---:|\n");
    for (std::size_t w = 0; w < std::size(ways); ++w) {
        std::printf("| %s (ms per MiB / that of 256 MiB) |", ways[w].name);
        for (double v : per_mib[w]) std::printf(" %.2f |", v / per_mib[w][2]);
        std::printf("\n");
    }
    pattern_count_table(runs, simple_runs);
    return 0;
}
