#include "dvel/velocity/moveout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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

// Four single-precision lanes (and their integer masks), lowered by the
// compiler to the target's vector instructions or to scalar code.
typedef float V4f __attribute__((vector_size(16)));
typedef int V4i __attribute__((vector_size(16)));

inline V4f load(const float* p) {
    V4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, V4f v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

float valxx(float t, std::span<const float> x, float dt, int n) {
    n = static_cast<int>(std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(x.size())));
    if (n < 2) return n == 1 ? x[0] : 0.0f;
    return interpolate(t, x.data(), dt, n);
}

void vshft(int n, std::span<const float> x, std::span<float> y, float s, float dt) {
    n = static_cast<int>(std::min<std::ptrdiff_t>(
        std::max(n, 0), static_cast<std::ptrdiff_t>(std::min(x.size(), y.size()))));
    const float* xp = x.data();
    float* yp = y.data();
    if (n < 2) {
        // No source time lies in [0, 0): nothing to interpolate.
        std::fill_n(yp, n, 0.0f);
        return;
    }
    const float tend = static_cast<float>(n - 1) * dt;

    // The samples are done in blocks, in three passes per block, so that the
    // two divisions of every sample run four at a time in the vector unit: the
    // position of each source time (vector), the pair of samples around it
    // (scalar look-up), the interpolation (vector). Each lane performs exactly
    // the single-precision operations of valxx, in the same order, so the
    // result is the same to the bit.
    constexpr int kBlock = 256;
    alignas(16) float pos[kBlock];    // t / dt + 1 of an inside time, 0 outside
    alignas(16) int kk[kBlock];       // k
    alignas(16) float kprev[kBlock];  // k - 1
    alignas(16) float left[kBlock];   // x[k]
    alignas(16) float right[kBlock];  // x[k + 1]
    const V4i lane = {0, 1, 2, 3};
    const V4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const V4f one = zero + 1.0f;
    const V4f last_pair = zero + static_cast<float>(n - 1);
    const float fn = static_cast<float>(n);
    for (int i0 = 0; i0 < n; i0 += kBlock) {
        for (int l = 0; l < kBlock; l += 4) {
            const V4f t = __builtin_convertvector(lane + (i0 + l), V4f) * dt + s;
            const V4f q = t / dt + 1.0f;
            // An inside time has t >= 0 and dt > 0, so q >= 1 marks it.
            const V4i inside = (t < tend) & (t >= 0.0f);
            const V4f p = inside ? q : zero;
            store(pos + l, p);
            // k as sample_before: trunc(q) for 1 <= q < n, n - 1 above,
            // 1 below (and for the outside times), converted only in range.
            const V4i above = p >= 1.0f;
            const V4f held = (above & (p < fn)) ? p : (above ? last_pair : one);
            const V4i k = __builtin_convertvector(held, V4i);
            std::memcpy(kk + l, &k, sizeof k);
            store(kprev + l, __builtin_convertvector(k - 1, V4f));
        }
        for (int l = 0; l < kBlock; ++l) {
            left[l] = xp[kk[l] - 1];
            right[l] = xp[kk[l]];
        }
        for (int l = 0; l < kBlock; l += 4) {
            const V4f t = __builtin_convertvector(lane + (i0 + l), V4f) * dt + s;
            const V4f a = load(left + l);
            const V4f v = a + (t - load(kprev + l) * dt) * ((load(right + l) - a) / dt);
            const V4f p = load(pos + l);
            store(pos + l, p != zero ? v : zero);
        }
        std::copy_n(pos, std::min(kBlock, n - i0), yp + i0);
    }
}

void aplyv(int n, std::span<const float> x, std::span<float> y, int j, float v,
           const Geometry& geometry, float dt, const Window& window) {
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
        vshft(n, x, y, s, dt);
    } else {
        const int m = static_cast<int>(std::min<std::ptrdiff_t>(
            std::max(n, 0), static_cast<std::ptrdiff_t>(y.size())));
        std::fill_n(y.data(), m, 0.0f);
    }
}

}  // namespace dvel
