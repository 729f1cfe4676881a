#include "dvel/filter/lanes.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dvel/simd/dispatch.h"
#include "dvel/simd/target.h"

namespace dvel::lanes {
namespace {

// Vectors of 4, 8 and 16 single-precision lanes. Element-wise operations on
// them round exactly like the same operation on one float; the compiler
// lowers them to the instructions of the function's target (SSE2, AVX2 or
// AVX-512).
typedef float V4f __attribute__((vector_size(16)));
typedef float V8f __attribute__((vector_size(32)));
typedef float V16f __attribute__((vector_size(64)));

// Loads and stores of unaligned vectors. (Vectors pass by reference only:
// these helpers are inlined into functions of several targets.)
template <class V>
[[gnu::always_inline]] inline void load(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// Every lane set to f, bit for bit (adding f to a zero vector would turn a
// coefficient of -0 into +0).
template <class V>
[[gnu::always_inline]] inline void broadcast(V& v, float f) {
    for (std::size_t i = 0; i < sizeof(V) / sizeof(float); ++i) v[i] = f;
}

// One pass of the section over G vectors of lanes (G * lanes-per-vector
// traces starting at `lane0`), forward (step +1) or backward (step -1).
// The expressions are those of forward_pass / backward_pass in sections.cpp,
// term for term: b2*x[j-2]/a0 + b1*x[j-1]/a0 + b0*x[j]/a0 - a2*y[j-2]/a0 -
// a1*y[j-1]/a0, grouped left to right; the first two samples see zeros.
//
// Band-pass form (BandPass true; see band_pass_form): b1 is a zero and b2 is
// -b0, so two of the five terms are known without dividing again:
//   b1*x[j-1]/a0 = (b1*x[j-1]) * sign(a0): b1*x is a zero or NaN, and
//     dividing a zero by a non-zero a0 only sets its sign, as multiplying by
//     +-1 does; NaN stays NaN;
//   b2*x[j-2]/a0 = -(b0*x[j-2]/a0): negating a factor negates a correctly
//     rounded product and quotient exactly, and b0*x[j-2]/a0 is the third
//     term of two samples before, kept.
// Every sum is then formed from the same five values in the same order, so
// the results are those of the full recursion to the bit (a NaN stays a NaN;
// as everywhere, its sign and payload are not promised). Three divisions a
// sample instead of five: the band-pass is what the frequency loop runs.
template <class V, int G, bool Forward, bool BandPass>
[[gnu::always_inline]] inline void pass(const Section& s, int n, float* buf, int lane0) {
    V b0, b1, b2, a0, a1, a2, sign_a0;
    broadcast(b0, s.b0);
    broadcast(b1, s.b1);
    broadcast(b2, s.b2);
    broadcast(a0, s.a0);
    broadcast(a1, s.a1);
    broadcast(a2, s.a2);
    broadcast(sign_a0, std::copysign(1.0f, s.a0));
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
    const int first = Forward ? 0 : n - 1;
    const int step = Forward ? 1 : -1;
    auto at = [&](int j, int g) { return buf + static_cast<long>(j) * kTraces + lane0 + g * W; };

    // Per vector: the two previous inputs and outputs; in the band-pass form
    // the third terms b0*x/a0 of the two previous inputs instead of the
    // older input.
    V xm1[G], xm2[G], ym1[G], ym2[G], qm1[G], qm2[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        // y[1] = b0*x[1] / a0
        V x0, x1;
        load(x0, at(first, g));
        const V y0 = b0 * x0 / a0;
        store(at(first, g), y0);
        // y[2] = (b0*x[2] + b1*x[1] - a1*y[1]) / a0
        load(x1, at(first + step, g));
        const V y1 = (b0 * x1 + b1 * x0 - a1 * y0) / a0;
        store(at(first + step, g), y1);
        xm2[g] = x0;
        xm1[g] = x1;
        ym2[g] = y0;
        ym1[g] = y1;
        if constexpr (BandPass) {
            qm2[g] = y0;  // b0*x[1]/a0 is y[1] itself
            qm1[g] = b0 * x1 / a0;
        }
    }
    for (int m = 2; m < n; ++m) {
        const int j = first + m * step;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            float* p = at(j, g);
            V x;
            load(x, p);
            V y;
            if constexpr (BandPass) {
                const V q = b0 * x / a0;
                y = -qm2[g] + b1 * xm1[g] * sign_a0 + q - a2 * ym2[g] / a0 - a1 * ym1[g] / a0;
                qm2[g] = qm1[g];
                qm1[g] = q;
            } else {
                y = b2 * xm2[g] / a0 + b1 * xm1[g] / a0 + b0 * x / a0 - a2 * ym2[g] / a0 - a1 * ym1[g] / a0;
                xm2[g] = xm1[g];
            }
            store(p, y);
            xm1[g] = x;
            ym2[g] = ym1[g];
            ym1[g] = y;
        }
    }
}

// Whether section s has the band-pass form the pass can shorten: b1 a zero of
// either sign, b2 exactly -b0 (sign bit and all), and a0 neither zero nor
// NaN, the divisors that do not turn a zero into a zero. (With such an a0
// every output from the third sample on is NaN whichever way it is summed;
// the shortcut is still kept to the sections where its identities hold.)
bool band_pass_form(const Section& s) {
    std::uint32_t b0 = 0, b1 = 0, b2 = 0;
    std::memcpy(&b0, &s.b0, 4);
    std::memcpy(&b1, &s.b1, 4);
    std::memcpy(&b2, &s.b2, 4);
    return (b1 & 0x7fffffffu) == 0 && b2 == (b0 ^ 0x80000000u) && s.a0 != 0.0f && !std::isnan(s.a0);
}

template <class V, int G, bool BandPass>
[[gnu::always_inline]] inline void lane_passes(const Section& s, int npass, Phase mode, int n, float* buf,
                                               int lane0) {
    for (int p = 0; p < npass; ++p) pass<V, G, true, BandPass>(s, n, buf, lane0);
    if (mode != Phase::minimum)
        for (int p = 0; p < npass; ++p) pass<V, G, false, BandPass>(s, n, buf, lane0);
}

template <class V, int G>
[[gnu::always_inline]] inline void lane_block(const Section& s, int npass, Phase mode, int n, float* buf,
                                              int lane0) {
    if (band_pass_form(s))
        lane_passes<V, G, true>(s, npass, mode, n, buf, lane0);
    else
        lane_passes<V, G, false>(s, npass, mode, n, buf, lane0);
}

template <class V, int G>
[[gnu::always_inline]] inline void cascade_body(const Section& s, int npass, Phase mode, int n, float* buf,
                                                int used) {
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
    static_assert(kTraces % (W * G) == 0);
    // Lane blocks one after the other: each keeps G vectors in flight. The
    // used lanes that fit one vector take a block of one vector: a gather's
    // last, partial batch is not filtered at the width of a full one.
    for (int lane0 = 0; lane0 < used;) {
        if (used - lane0 > W) {
            lane_block<V, G>(s, npass, mode, n, buf, lane0);
            lane0 += W * G;
        } else {
            lane_block<V, 1>(s, npass, mode, n, buf, lane0);
            lane0 += W;
        }
    }
}

// Per-lane double sums, lanes independent: the lane loop is vectorised, each
// lane still adds its own terms in increasing k. The sums live in a local
// array, fully unrolled over the lanes so that they stay in registers for
// the whole sweep instead of going through memory at every row.
[[gnu::always_inline]] inline void gate_sums(const float* buf, int i1, int i2, double* sum) {
    double acc[kTraces];
#pragma GCC unroll 32
    for (int l = 0; l < kTraces; ++l) acc[l] = 0.0;
    for (int k = i1 - 1; k < i2; ++k) {
        const float* row = buf + static_cast<long>(k) * kTraces;
#pragma GCC unroll 32
        for (int l = 0; l < kTraces; ++l) {
            const double v = row[l];
            acc[l] += v * v;
        }
    }
    for (int l = 0; l < kTraces; ++l) sum[l] = acc[l];
}

// The same bodies compiled for each instruction-set level.
void cascade_base(const Section& s, int npass, Phase mode, int n, float* buf, int used) {
    cascade_body<V4f, 2>(s, npass, mode, n, buf, used);
}
DVEL_TARGET(DVEL_AVX2)
void cascade_avx2(const Section& s, int npass, Phase mode, int n, float* buf, int used) {
    cascade_body<V8f, 2>(s, npass, mode, n, buf, used);
}
DVEL_TARGET(DVEL_AVX512)
void cascade_avx512(const Section& s, int npass, Phase mode, int n, float* buf, int used) {
    cascade_body<V16f, 2>(s, npass, mode, n, buf, used);
}

void sums_base(const float* buf, int i1, int i2, double* sum) { gate_sums(buf, i1, i2, sum); }
DVEL_TARGET(DVEL_AVX2) void sums_avx2(const float* buf, int i1, int i2, double* sum) {
    gate_sums(buf, i1, i2, sum);
}
DVEL_TARGET(DVEL_AVX512) void sums_avx512(const float* buf, int i1, int i2, double* sum) {
    gate_sums(buf, i1, i2, sum);
}

// The lane kernels of each level, in the order of simd::Isa.
struct LaneKernels {
    void (*cascade)(const Section& s, int npass, Phase mode, int n, float* buf, int used);
    void (*sums)(const float* buf, int i1, int i2, double* sum);
};

constexpr std::array<LaneKernels, simd::kLevels> kLanes = {{
    {cascade_base, sums_base},
    {cascade_avx2, sums_avx2},
    {cascade_avx512, sums_avx512},
}};

}  // namespace

void cascade(const Section& s, int npass, Phase mode, int n, float* buf, int used) {
    simd::by_level(kLanes).cascade(s, npass, mode, n, buf, used);
}

void gate_rms(const float* buf, int i1, int i2, float* scale) {
    double sum[kTraces];
    simd::by_level(kLanes).sums(buf, i1, i2, sum);
    for (int l = 0; l < kTraces; ++l) {
        double rms = std::sqrt(sum[l] / static_cast<double>(i2 - i1 + 1));
        if (rms == 0.0) rms = 1.0;
        scale[l] = static_cast<float>(rms);
    }
}

}  // namespace dvel::lanes
