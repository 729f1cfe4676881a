/*
 * Keeps the process-wide kernel choice and a ceiling on the instruction set, which isa() combines
 * with the detected processor level at each call. Levels are compared as integers, so Isa must
 * stay ordered from narrowest to widest.
 */
#include "dvel/simd/dispatch.h"

#include "dvel/simd/target.h"

namespace dvel::simd {
namespace {

Kernels g_kernels = Kernels::fast;
// The highest level stands for no limit, since isa() takes the lower of the two.
Isa g_limit = Isa::avx512;

Isa widest() {
#if DVEL_X86_64
    static const Isa level = [] {
        __builtin_cpu_init();
        // All four are required because DVEL_AVX512 lets the compiler use each of them.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
            return Isa::avx512;
        if (__builtin_cpu_supports("avx2")) return Isa::avx2;
        return Isa::baseline;
    }();
    return level;
#else
    return Isa::baseline;
#endif
}

}  // namespace

Kernels kernels() { return g_kernels; }
void use_kernels(Kernels k) { g_kernels = k; }

bool supported(Isa level) { return static_cast<int>(level) <= static_cast<int>(widest()); }

Isa isa() {
    const Isa w = widest();
    return static_cast<int>(g_limit) < static_cast<int>(w) ? g_limit : w;
}

void force_isa(Isa level) { g_limit = level; }
void release_isa() { g_limit = Isa::avx512; }

const char* name(Isa level) {
    switch (level) {
        case Isa::baseline: return "baseline";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "baseline";
}

}  // namespace dvel::simd
