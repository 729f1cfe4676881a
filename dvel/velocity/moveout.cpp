#include "dvel/velocity/moveout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dvel/simd/dispatch.h"
#include "dvel/velocity/align.h"

namespace dvel {
namespace {

// Number k (1-based) of the sample at or before the time whose q = t/dt + 1,
// held to 1..n-1 so that samples k and k + 1 both exist. For 1 <= q < n this
// is trunc(q), which equals n - 1 when rounding puts q just below n. Larger
// values (and infinities) give n - 1, smaller ones and NaN give 1: no float
// is converted to int outside the int range.
inline int sample_before(float q, int n) {
    if (q >= 1.0f && q < static_cast<float>(n)) return static_cast<int>(q);
    return q >= 1.0f ? n - 1 : 1;
}

// Linear interpolation between samples k and k + 1, n >= 2, x with n samples.
inline float interpolate(float t, const float* x, float dt, int n) {
    const int k = sample_before(t / dt + 1.0f, n);
    const float xk = x[k - 1];
    const float xk1 = x[k];
    return xk + (t - static_cast<float>(k - 1) * dt) * ((xk1 - xk) / dt);
}

// The shift kernel of the process-wide choice: both give the same bits.
void shift(int n, const float* x, float* y, float s, float dt, float* stk, float* eng) {
    if (simd::kernels() == simd::Kernels::reference)
        align::shift_reference(n, x, y, s, dt, stk, eng);
    else
        align::shift_fast(n, x, y, s, dt, stk, eng);
}

void accumulate(int n, const float* y, float* stk, float* eng) {
    if (simd::kernels() == simd::Kernels::reference)
        align::accumulate_reference(n, y, stk, eng);
    else
        align::accumulate_fast(n, y, stk, eng);
}

// Held sample count: n limited to [0, the shortest of the arrays].
int held(int n, std::size_t a, std::size_t b) {
    return static_cast<int>(
        std::min<std::ptrdiff_t>(std::max(n, 0), static_cast<std::ptrdiff_t>(std::min(a, b))));
}

// aplyv's work, with the stack and energy of the callers added in the same
// sweep over the samples when stk (and eng) are given.
void align_trace(int n, std::span<const float> x, std::span<float> y, int j, float v,
                 const Geometry& geometry, float dt, const Window& window, float* stk, float* eng) {
    const float* depth = geometry.depth.data();
    const float* cosine = geometry.cosine.data();
    const int i1 = window.itr1;
    const int i2 = window.itr2;
    // Straight-ray travel time, (depth / v) / cosine.
    const float time1 = depth[i1] / v / cosine[i1];
    const float time2 = depth[i2] / v / cosine[i2];
    const float tref = time2 > time1 ? time2 : time1;
    if (geometry.angle[static_cast<std::size_t>(j)] < 88.0f) {
        const float s = depth[j] / v / cosine[j] - tref;
        n = held(n, x.size(), y.size());
        if (n < 2) {
            // No source time lies in [0, 0): nothing to interpolate.
            std::fill_n(y.data(), n, 0.0f);
            accumulate(n, y.data(), stk, eng);
            return;
        }
        shift(n, x.data(), y.data(), s, dt, stk, eng);
    } else {
        // Zeroed, and still a member of the window: its zeros are added too.
        n = held(n, y.size(), y.size());
        std::fill_n(y.data(), n, 0.0f);
        accumulate(n, y.data(), stk, eng);
    }
}

}  // namespace

float valxx(float t, std::span<const float> x, float dt, int n) {
    n = static_cast<int>(std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(x.size())));
    if (n < 2) return n == 1 ? x[0] : 0.0f;
    return interpolate(t, x.data(), dt, n);
}

void vshft(int n, std::span<const float> x, std::span<float> y, float s, float dt) {
    n = held(n, x.size(), y.size());
    if (n < 2) {
        // No source time lies in [0, 0): nothing to interpolate.
        std::fill_n(y.data(), n, 0.0f);
        return;
    }
    shift(n, x.data(), y.data(), s, dt, nullptr, nullptr);
}

void aplyv(int n, std::span<const float> x, std::span<float> y, int j, float v, const Geometry& geometry,
           float dt, const Window& window) {
    align_trace(n, x, y, j, v, geometry, dt, window, nullptr, nullptr);
}

void aplyv_stack(int n, std::span<const float> x, std::span<float> y, int j, float v,
                 const Geometry& geometry, float dt, const Window& window, float* stk, float* eng) {
    align_trace(n, x, y, j, v, geometry, dt, window, stk, eng);
}

}  // namespace dvel
