#include "dvel/filter/sections.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "dvel/constants.h"

namespace dvel {
namespace {

// The designs are defined with these exact single-precision values (kPi and
// kTwoPi in dvel/constants.h).
constexpr float kSqrt2 = 1.4142135f;

// Pre-warped analog frequency of the half angle `angle` (radians). The design
// takes the tangent of the negated angle and negates the result back (tanf is
// odd, so this equals tanf(angle)).
float prewarp(float angle) { return -tanf(-angle); }

// T(g) = tan(pi g dt), the angle formed as (dt * (2 pi g)) / 2.
float prewarped(float g, float dt) { return prewarp((dt * (kTwoPi * g)) / 2.0f); }

// forward_pass: one pass of the section in increasing sample order.
// Input:  section s, n >= 2 samples in[0..n-1].
// Output: out[0..n-1] (a different array from `in`).
// Notes:  The first two outputs see zeros before the trace; every later output
//         sums the five terms, each divided by a0 on its own, left to right.
//         Terms whose coefficient is zero are kept, so Inf and NaN inputs
//         propagate as the full recursion says.
void forward_pass(const Section& s, int n, const float* in, float* out) {
    const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a0 = s.a0, a1 = s.a1, a2 = s.a2;
    out[0] = b0 * in[0] / a0;
    out[1] = (b0 * in[1] + b1 * in[0] - a1 * out[0]) / a0;
    for (int j = 2; j < n; ++j) {
        out[j] = b2 * in[j - 2] / a0 + b1 * in[j - 1] / a0 + b0 * in[j] / a0 - a2 * out[j - 2] / a0 -
                 a1 * out[j - 1] / a0;
    }
}

// backward_pass: the mirror image of forward_pass.
// Input:  section s, n >= 2 samples in[0..n-1].
// Output: out[0..n-1] (a different array from `in`).
// Notes:  Zeros after the trace; samples taken in decreasing order.
void backward_pass(const Section& s, int n, const float* in, float* out) {
    const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a0 = s.a0, a1 = s.a1, a2 = s.a2;
    out[n - 1] = b0 * in[n - 1] / a0;
    out[n - 2] = (b0 * in[n - 2] + b1 * in[n - 1] - a1 * out[n - 1]) / a0;
    for (int k = n - 3; k >= 0; --k) {
        out[k] = b2 * in[k + 2] / a0 + b1 * in[k + 1] / a0 + b0 * in[k] / a0 - a2 * out[k + 2] / a0 -
                 a1 * out[k + 1] / a0;
    }
}

void copy_samples(int n, const float* from, float* to) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

float corner_factor(int npass) {
    const float p = static_cast<float>(npass);
    return powf(powf(2.0f, 1.0f / p) - 1.0f, 0.25f);
}

float band_factor(int npass) {
    const float p = static_cast<float>(npass);
    return sqrtf(powf(2.0f, 1.0f / p) - 1.0f);
}

Section bpass(float fc, float bw, int npass, float dt) {
    const float q = band_factor(npass);
    const float t0 = prewarped(fc, dt);
    // Band edges fc +- bw/2, formed from the angular frequencies 2 pi fc and
    // (2 bw) pi.
    const float centre = dt * (kTwoPi * fc);
    const float half_band = dt * ((2.0f * bw) * kPi) / 2.0f;
    const float thi = prewarp((centre + half_band) / 2.0f);
    const float tlo = prewarp((centre - half_band) / 2.0f);
    const float b = (thi - tlo) / q;
    const float t0sq = t0 * t0;
    Section s;
    s.b0 = b;
    s.b1 = 0.0f;
    s.b2 = -b;
    s.a0 = t0sq + 1.0f + b;
    s.a1 = 2.0f * (t0sq - 1.0f);
    s.a2 = t0sq + 1.0f - b;
    return s;
}

namespace {

// Denominator of the Butterworth sections for pre-warped corner w.
Section butterworth_poles(float w, Section s) {
    const float wsq = w * w;
    s.a0 = wsq + kSqrt2 * w + 1.0f;
    s.a1 = 2.0f * (wsq - 1.0f);
    s.a2 = wsq - kSqrt2 * w + 1.0f;
    return s;
}

}  // namespace

Section lpass(float fc, int npass, float dt) {
    const float k = corner_factor(npass);
    const float w = prewarped(fc, dt) / k;
    const float wsq = w * w;
    Section s;
    s.b0 = wsq;
    s.b1 = 2.0f * wsq;
    s.b2 = wsq;
    return butterworth_poles(w, s);
}

Section hpass(float fc, int npass, float dt) {
    const float k = corner_factor(npass);
    const float w = k * prewarped(fc, dt);
    Section s;
    s.b0 = 1.0f;
    s.b1 = -2.0f;
    s.b2 = 1.0f;
    return butterworth_poles(w, s);
}

std::optional<FilterType> filter_type(int code) {
    switch (code) {
        case 0: return FilterType::low_pass;
        case 1: return FilterType::band_pass;
        case 2: return FilterType::high_pass;
        default: return std::nullopt;
    }
}

Phase phase_of_mode(int mode) { return mode == 1 ? Phase::minimum : Phase::zero; }

Section design(FilterType type, float fc, float bw, int npass, float dt) {
    switch (type) {
        case FilterType::band_pass: return bpass(fc, bw, npass, dt);
        case FilterType::low_pass: return lpass(fc, npass, dt);
        case FilterType::high_pass: return hpass(fc, npass, dt);
    }
    throw std::invalid_argument("design: unknown filter type code " + std::to_string(static_cast<int>(type)));
}

ArmaStatus arma(int n, std::span<float> x, std::span<float> y, FilterType type, float fc, float bw,
                int& npoles, float dt, Phase mode) {
    if (n < 2 || x.size() < static_cast<std::size_t>(n) || y.size() < static_cast<std::size_t>(n))
        return ArmaStatus::too_short;

    const int npass = npoles / 2;
    // With no pass to run the design would only divide by zero: skip it.
    if (npass <= 0) {
        npoles = 2 * npass;
        return ArmaStatus::ok;
    }
    // Designed before npoles changes: a type code design refuses leaves the
    // caller's order as it was.
    const Section s = design(type, fc, bw, npass, dt);
    npoles = 2 * npass;
    run_passes(s, npass, mode, n, x.data(), y.data());
    return ArmaStatus::ok;
}

void run_passes(const Section& s, int npass, Phase mode, int n, float* x, float* y) {
    for (int pass = 0; pass < npass; ++pass) {
        forward_pass(s, n, x, y);
        copy_samples(n, y, x);
    }
    if (mode != Phase::minimum) {
        for (int pass = 0; pass < npass; ++pass) {
            backward_pass(s, n, x, y);
            copy_samples(n, y, x);
        }
    }
}

}  // namespace dvel
