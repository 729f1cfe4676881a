// Small helpers shared by the velocity routines. (The alignment, stack and
// energy kernels are in align.h, reached through aplyv_stack.)
#pragma once

#include <algorithm>
#include <cstddef>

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

inline void zero(float* a, int n) {
    for (int i = 0; i < n; ++i) a[i] = 0.0f;
}

}  // namespace dvel::kernels
