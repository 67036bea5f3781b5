#pragma once
// A loop that every hot path runs (a finiteness check, a vector logarithm) is also built for the
// wider vectors of the processor, and the widest one it has is picked when the program loads.
// Header only: any layer may mark its loops with it.
// Not under ThreadSanitizer: the picking runs in a resolver before the sanitizer's runtime is set
// up, and an instrumented resolver kills every program before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define TAVRO_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TAVRO_WIDE_VECTORS
#endif
