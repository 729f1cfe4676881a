// Inner loops shared by the velocity routines: each runs over contiguous
// samples with no call or check inside, in the order the sums are defined, so
// the compiler can keep them tight without changing a single result bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "seg/seg.h"

namespace dvel::kernels {

// Samples a routine may process: the reader's sample count, held to what
// every work array can take (0 when the count is not positive).
inline int usable_samples(int ns, const seg::WorkArrays& work) {
    const std::size_t cap =
        std::min({work.s1.size(), work.s2.size(), work.s4.size(), work.s5.size()});
    if (ns <= 0) return 0;
    return static_cast<std::size_t>(ns) < cap ? ns : static_cast<int>(cap);
}

// Four single-precision lanes, lowered by the compiler to the target's
// vector instructions (or to scalar code). Element-wise operations on them
// round exactly as the same operations on single floats.
typedef float V4f __attribute__((vector_size(16)));

inline V4f load4(const float* p) {
    V4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, V4f v) { std::memcpy(p, &v, sizeof v); }

inline void zero(float* a, int n) {
    for (int i = 0; i < n; ++i) a[i] = 0.0f;
}

// S[i] += y[i] and E[i] += y[i]^2: the running stack and energy.
inline void stack_and_energy(const float* __restrict y, float* __restrict s,
                             float* __restrict e, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const V4f yi = load4(y + i);
        store4(s + i, load4(s + i) + yi);
        store4(e + i, load4(e + i) + yi * yi);
    }
    for (; i < n; ++i) {
        const float yi = y[i];
        s[i] = s[i] + yi;
        e[i] = e[i] + yi * yi;
    }
}

// S[i] += y[i]: the running stack alone.
inline void stack(const float* __restrict y, float* __restrict s, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) store4(s + i, load4(s + i) + load4(y + i));
    for (; i < n; ++i) s[i] = s[i] + y[i];
}

}  // namespace dvel::kernels
