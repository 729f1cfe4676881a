#include "dvel/velocity/align.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstddef>
#include <cstring>

#include "dvel/simd/dispatch.h"
#include "dvel/simd/target.h"

namespace dvel::align {
namespace {

// Number k (1-based) of the sample at or before the time whose q = t/dt + 1,
// held to 1..n-1 so that samples k and k + 1 both exist: trunc(q) for
// 1 <= q < n, n - 1 above, 1 below and for NaN. No float is converted to int
// outside the int range.
inline int sample_before(float q, int n) {
    if (q >= 1.0f && q < static_cast<float>(n)) return static_cast<int>(q);
    return q >= 1.0f ? n - 1 : 1;
}

// Output sample i + 1 of the shift: linear interpolation between the two
// input samples around time i dt + s, zero outside the trace (the reference
// arithmetic, in its written order).
inline float shifted(int i, const float* x, float s, float dt, float tend, int n) {
    const float t = static_cast<float>(i) * dt + s;
    if (!(t < tend && t >= 0.0f)) return 0.0f;
    const int k = sample_before(t / dt + 1.0f, n);
    const float xk = x[k - 1];
    const float xk1 = x[k];
    return xk + (t - static_cast<float>(k - 1) * dt) * ((xk1 - xk) / dt);
}

inline void accumulate_one(int i, float yi, float* stk, float* eng) {
    if (stk == nullptr) return;
    stk[i] = stk[i] + yi;
    if (eng != nullptr) eng[i] = eng[i] + yi * yi;
}

}  // namespace

// The fast kernels, one copy of align_lanes.inc per instruction-set level:
// each copy is compiled for its level (a target pragma), in its own
// namespace, with its vector width. The default target of this file stays
// baseline x86-64.
#define DVEL_ALIGN_LANES 4
namespace base {
#include "dvel/velocity/align_lanes.inc"
}  // namespace base
#undef DVEL_ALIGN_LANES

DVEL_TARGET_BEGIN(DVEL_AVX2)
#define DVEL_ALIGN_LANES 8
namespace avx2 {
#include "dvel/velocity/align_lanes.inc"
}  // namespace avx2
#undef DVEL_ALIGN_LANES
DVEL_TARGET_END

DVEL_TARGET_BEGIN(DVEL_AVX512)
#define DVEL_ALIGN_LANES 16
namespace avx512 {
#include "dvel/velocity/align_lanes.inc"
}  // namespace avx512
#undef DVEL_ALIGN_LANES
DVEL_TARGET_END

void shift_reference(int n, const float* x, float* y, float s, float dt, float* stk, float* eng) {
    const float tend = static_cast<float>(n - 1) * dt;
    for (int i = 0; i < n; ++i) y[i] = shifted(i, x, s, dt, tend, n);
    accumulate_reference(n, y, stk, eng);
}

void accumulate_reference(int n, const float* y, float* stk, float* eng) {
    for (int i = 0; i < n; ++i) accumulate_one(i, y[i], stk, eng);
}

namespace {

// The fast kernels of each level, in the order of simd::Isa.
struct FastKernels {
    void (*shift)(int n, const float* x, float* y, float s, float dt, float* stk, float* eng);
    void (*accumulate)(int n, const float* y, float* stk, float* eng);
};

constexpr std::array<FastKernels, simd::kLevels> kFast = {{
    {base::shift, base::accumulate},
    {avx2::shift, avx2::accumulate},
    {avx512::shift, avx512::accumulate},
}};

}  // namespace

void shift_fast(int n, const float* x, float* y, float s, float dt, float* stk, float* eng) {
    simd::by_level(kFast).shift(n, x, y, s, dt, stk, eng);
}

void accumulate_fast(int n, const float* y, float* stk, float* eng) {
    if (stk == nullptr) return;
    simd::by_level(kFast).accumulate(n, y, stk, eng);
}

}  // namespace dvel::align
