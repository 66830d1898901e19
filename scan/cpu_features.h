#pragma once
// What the processor running us offers, asked at run time.

// True when the processor and the system support AVX2 (the system saves the
// 256-bit registers).
bool cpu_has_avx2();

// True when the processor has SSSE3.
bool cpu_has_ssse3();

// True on x86-64, where SSE2 is always there.
bool cpu_has_sse2();
