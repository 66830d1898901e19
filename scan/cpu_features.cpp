#include "scan/cpu_features.h"

#if defined(_M_X64) || defined(__x86_64__)
#define BRAMBLECLOCK_X86 1
#if defined(_MSC_VER)
#include <intrin.h>
#include <immintrin.h>
#else
#include <cpuid.h>
#include <immintrin.h>
#endif
#endif

namespace {

#if defined(BRAMBLECLOCK_X86)
// cpuid leaf (and subleaf) into eax, ebx, ecx, edx.
void cpuid(unsigned leaf, unsigned subleaf, unsigned (&regs)[4]) {
#if defined(_MSC_VER)
    int out[4];
    __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(out[i]);
#else
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

bool detect_ssse3() {
    unsigned regs[4];
    cpuid(1, 0, regs);
    return (regs[2] >> 9) & 1u;
}

bool detect_avx2() {
    unsigned regs[4];
    cpuid(0, 0, regs);
    if (regs[0] < 7) return false;
    cpuid(1, 0, regs);
    const bool osxsave = (regs[2] >> 27) & 1u;
    const bool avx = (regs[2] >> 28) & 1u;
    if (!osxsave || !avx) return false;
    // The system must save the SSE and AVX register state on a switch.
    if ((_xgetbv(0) & 0x6u) != 0x6u) return false;
    cpuid(7, 0, regs);
    return (regs[1] >> 5) & 1u;
}

constexpr bool x86 = true;
#else
bool detect_ssse3() { return false; }
bool detect_avx2() { return false; }
constexpr bool x86 = false;
#endif

}  // namespace

bool cpu_has_avx2() {
    static const bool has = detect_avx2();
    return has;
}

bool cpu_has_ssse3() {
    static const bool has = detect_ssse3();
    return has;
}

bool cpu_has_sse2() { return x86; }
