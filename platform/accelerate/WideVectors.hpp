#pragma once
// A loop that every hot path runs (a finiteness check, a vector logarithm) is also built for the
// wider vectors of the processor, and the widest one it has is picked when the program loads.
// Header only: any layer may mark its loops with it.
#if defined(__x86_64__) && defined(__GNUC__)
#define TAVRO_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TAVRO_WIDE_VECTORS
#endif
