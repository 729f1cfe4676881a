/*
 * Computes the slope error through one template that gathers the sums and powers, first in float
 * and, when a power or its root is unusable, again in double. Both passes start from the same
 * float inputs, so they differ only in rounding and range. An empty window gives 0/0, hence NaN,
 * even after the second pass.
 */
#include "dvel/run/uncertainty.h"

#include <cmath>
#include <cstddef>

namespace dvel {
namespace {

// The uncertainty formula in precision T, from the single-precision inputs.
template <typename T>
struct Terms {
    T a, b, time_error;
};

template <typename T>
Terms<T> terms(std::span<const float> depth, std::span<const float> shifts, float tbar, float vel, float svar,
               float dt) {
    T sz = 0, szz = 0, st = 0, szt = 0;
    // The count comes from depth alone, so shifts must have at least as many entries.
    for (std::size_t m = 0; m < depth.size(); ++m) {
        const T z = depth[m];
        const T t = (static_cast<T>(shifts[m]) - static_cast<T>(tbar)) + z / static_cast<T>(vel);
        sz = sz + z;
        szz = szz + z * z;
        st = st + t;
        szt = szt + z * t;
    }
    const T n = static_cast<T>(depth.size());
    // Grows with the spread of the depths: 100 and 200 give 2 * 50000 - 300 * 300 = 10000.
    const T a1 = n * szz - sz * sz;
    const T b1 = sz * st - n * szt;
    Terms<T> r;
    r.a = ((a1 * a1) * a1) * n;
    r.b = ((b1 * b1) * b1) * b1;
    r.time_error = svar;
    if (dt > svar) r.time_error = dt;
    return r;
}

bool usable(float v) { return std::isfinite(v) && v != 0.0f; }

}  // namespace

float velocity_uncertainty(std::span<const float> depth, std::span<const float> shifts, float tbar, float vel,
                           float svar, float dt) {
    const Terms<float> f = terms<float>(depth, shifts, tbar, vel, svar, dt);
    const float root_a = sqrtf(f.a);
    const float root_b = sqrtf(f.b);
    if (usable(f.a) && usable(f.b) && usable(root_a) && usable(root_b)) return root_a / root_b * f.time_error;
    const Terms<double> d = terms<double>(depth, shifts, tbar, vel, svar, dt);
    return static_cast<float>(std::sqrt(d.a) / std::sqrt(d.b) * d.time_error);
}

}  // namespace dvel
