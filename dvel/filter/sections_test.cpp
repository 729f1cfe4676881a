#include "dvel/filter/sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace dvel {
namespace {

// Frequency response of one section at f Hz, evaluated in double from the
// float coefficients: H = (b0 + b1 z + b2 z^2) / (a0 + a1 z + a2 z^2) with
// z = exp(-i 2 pi f dt).
std::complex<double> response(const Section& s, double f, double dt) {
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f * dt);
    const std::complex<double> num = double(s.b0) + double(s.b1) * z + double(s.b2) * z * z;
    const std::complex<double> den = double(s.a0) + double(s.a1) * z + double(s.a2) * z * z;
    return num / den;
}

// Largest pole radius of the section (roots of a0 p^2 + a1 p + a2).
double pole_radius(const Section& s) {
    const std::complex<double> a0 = s.a0, a1 = s.a1, a2 = s.a2;
    const std::complex<double> root = std::sqrt(a1 * a1 - 4.0 * a0 * a2);
    return std::max(std::abs((-a1 + root) / (2.0 * a0)), std::abs((-a1 - root) / (2.0 * a0)));
}

// Half-power frequencies of a band-pass cascade: pre-warped W1 < W2 with
// W2 - W1 = Thi - Tlo and W1 * W2 = T0^2, mapped back to Hz.
struct Edges {
    double f1, f2;
};
Edges band_edges(double fc, double bw, double dt) {
    const auto t = [dt](double g) { return std::tan(std::numbers::pi * g * dt); };
    const double d = t(fc + bw / 2) - t(fc - bw / 2);
    const double t0 = t(fc);
    const double w1 = (-d + std::sqrt(d * d + 4.0 * t0 * t0)) / 2.0;
    const double w2 = w1 + d;
    return {std::atan(w1) / (std::numbers::pi * dt), std::atan(w2) / (std::numbers::pi * dt)};
}

TEST(CorrectionFactors, SinglePrecisionValues) {
    // The single-precision results of the formulas, powf and sqrtf on float
    // operands (npass 7: exact values 0.5680045 and 0.3226291; npass 2 and 3
    // differ from the exact values rounded to float, so an evaluation in
    // double shows). npass 1 needs no correction.
    struct Case {
        int npass;
        float k, q;
    };
    const Case cases[] = {{7, 0.56800443f, 0.32262903f},
                          {2, 0.802243233f, 0.643594205f},
                          {3, 0.714020014f, 0.509824574f},
                          {1, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(corner_factor(c.npass), c.k) << "npass " << c.npass;
        EXPECT_EQ(band_factor(c.npass), c.q) << "npass " << c.npass;
    }
    // Other pass counts agree with the exact values to single precision.
    for (int npass : {5, 10, 20}) {
        const double e = std::pow(2.0, 1.0 / npass) - 1.0;
        EXPECT_NEAR(corner_factor(npass), std::pow(e, 0.25), 2e-6) << npass;
        EXPECT_NEAR(band_factor(npass), std::sqrt(e), 2e-6) << npass;
    }
}

// The designs evaluated straight from their formulas in single precision,
// with the constants they are defined by (pi one unit below its nearest float,
// 2 pi as the doubled float): the coefficients must match bit for bit.
TEST(Design, CoefficientsFromTheFormulas) {
    const float pi = 3.1415925f, twopi = 2.0f * pi, sqrt2 = 1.4142135f;
    const float k7 = 0.56800443f, q7 = 0.32262903f;
    {
        const float fc = 50.0f, bw = 10.0f, dt = 0.00025f;
        const float t0 = -tanf(-(dt * (twopi * fc)) / 2.0f);
        const float thi = -tanf(-((dt * (twopi * fc) + dt * ((2.0f * bw) * pi) / 2.0f) / 2.0f));
        const float tlo = -tanf(-((dt * (twopi * fc) - dt * ((2.0f * bw) * pi) / 2.0f) / 2.0f));
        const float b = (thi - tlo) / q7;
        const Section s = bpass(fc, bw, 7, dt);
        EXPECT_EQ(s.b0, b);
        EXPECT_EQ(s.b1, 0.0f);
        EXPECT_EQ(s.b2, -b);
        EXPECT_EQ(s.a0, t0 * t0 + 1.0f + b);
        EXPECT_EQ(s.a1, 2.0f * (t0 * t0 - 1.0f));
        EXPECT_EQ(s.a2, t0 * t0 + 1.0f - b);
    }
    {
        const float fc = 35.0f, dt = 0.002f;
        const float t = -tanf(-(dt * (twopi * fc)) / 2.0f);
        const float wl = t / k7, wh = k7 * t;
        const Section l = lpass(fc, 7, dt);
        EXPECT_EQ(l.b0, wl * wl);
        EXPECT_EQ(l.b1, 2.0f * (wl * wl));
        EXPECT_EQ(l.b2, wl * wl);
        EXPECT_EQ(l.a0, wl * wl + sqrt2 * wl + 1.0f);
        EXPECT_EQ(l.a1, 2.0f * (wl * wl - 1.0f));
        EXPECT_EQ(l.a2, wl * wl - sqrt2 * wl + 1.0f);
        const Section h = hpass(fc, 7, dt);
        EXPECT_EQ(h.b0, 1.0f);
        EXPECT_EQ(h.b1, -2.0f);
        EXPECT_EQ(h.b2, 1.0f);
        EXPECT_EQ(h.a0, wh * wh + sqrt2 * wh + 1.0f);
        EXPECT_EQ(h.a1, 2.0f * (wh * wh - 1.0f));
        EXPECT_EQ(h.a2, wh * wh - sqrt2 * wh + 1.0f);
    }
}

// The designed sections, measured through their frequency response: the
// cascade of npass one-way passes is at half power at the requested corner or
// band edges, with unit gain in the pass band and none in the stop band.
struct DesignCase {
    FilterType type;
    float fc, bw, dt;
    int npass;
};

void PrintTo(const DesignCase& c, std::ostream* os) {
    *os << "type " << static_cast<int>(c.type) << " fc " << c.fc << " bw " << c.bw << " dt " << c.dt
        << " npass " << c.npass;
}

class DesignResponse : public ::testing::TestWithParam<DesignCase> {};

TEST_P(DesignResponse, HalfPowerWhereRequested) {
    const DesignCase c = GetParam();
    const double nyquist = 0.5 / c.dt;
    const double half_power = std::sqrt(0.5);
    const auto cascade = [&](const Section& s, double f) {
        return std::pow(std::abs(response(s, f, c.dt)), c.npass);
    };
    if (c.type == FilterType::band_pass) {
        const Section s = bpass(c.fc, c.bw, c.npass, c.dt);
        EXPECT_EQ(s.b1, 0.0f);
        EXPECT_EQ(s.b2, -s.b0);
        EXPECT_GT(s.b0, 0.0f);
        const std::complex<double> centre = response(s, c.fc, c.dt);
        // Unit gain, no phase shift (to the float rounding of T0^2 + 1).
        EXPECT_NEAR(centre.real(), 1.0, 1e-5);
        EXPECT_NEAR(centre.imag(), 0.0, 1e-4);
        const Edges e = band_edges(c.fc, c.bw, c.dt);
        EXPECT_LT(e.f1, c.fc);
        EXPECT_GT(e.f2, c.fc);
        EXPECT_NEAR(cascade(s, e.f1), half_power, 2e-4);
        EXPECT_NEAR(cascade(s, e.f2), half_power, 2e-4);
        EXPECT_NEAR(std::abs(response(s, 0.0, c.dt)), 0.0, 1e-6);
        EXPECT_NEAR(std::abs(response(s, nyquist, c.dt)), 0.0, 1e-6);
        EXPECT_LT(pole_radius(s), 1.0);
    } else {
        const Section s =
            c.type == FilterType::low_pass ? lpass(c.fc, c.npass, c.dt) : hpass(c.fc, c.npass, c.dt);
        const double pass_f = c.type == FilterType::low_pass ? 0.0 : nyquist;
        const double stop_f = c.type == FilterType::low_pass ? nyquist : 0.0;
        EXPECT_NEAR(std::abs(response(s, pass_f, c.dt)), 1.0, 1e-5);
        EXPECT_NEAR(std::abs(response(s, stop_f, c.dt)), 0.0, 1e-6);
        EXPECT_NEAR(cascade(s, c.fc), half_power, 2e-4);
        EXPECT_LT(pole_radius(s), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sections, DesignResponse,
                         ::testing::Values(DesignCase{FilterType::band_pass, 50.0f, 10.0f, 0.00025f, 7},
                                           DesignCase{FilterType::band_pass, 20.0f, 8.0f, 0.002f, 7},
                                           DesignCase{FilterType::band_pass, 30.0f, 10.0f, 0.001f, 3},
                                           DesignCase{FilterType::band_pass, 100.0f, 40.0f, 0.001f, 1},
                                           DesignCase{FilterType::low_pass, 50.0f, 0.0f, 0.001f, 7},
                                           DesignCase{FilterType::low_pass, 100.0f, 0.0f, 0.002f, 1},
                                           DesignCase{FilterType::high_pass, 50.0f, 0.0f, 0.001f, 7},
                                           DesignCase{FilterType::high_pass, 30.0f, 0.0f, 0.004f, 2}));

// Steady-state amplitude and phase of y against the input sinusoid
// sin(w t + phase), least squares over samples [from, to): returns the
// in-phase and quadrature gains.
struct Gain {
    double in_phase, quadrature;
};
Gain fit_gain(const std::vector<float>& y, double f, double dt, double phase, int from, int to) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int k = from; k < to; ++k) {
        const double a = 2.0 * std::numbers::pi * f * k * dt + phase;
        const double s = std::sin(a), c = std::cos(a);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[static_cast<std::size_t>(k)] * s;
        yc += y[static_cast<std::size_t>(k)] * c;
    }
    const double det = ss * cc - sc * sc;
    return {(ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det};
}

std::vector<float> sinusoid(int n, double f, double dt, double phase) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        x[static_cast<std::size_t>(k)] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * f * k * dt + phase));
    return x;
}

TEST(BandPassZeroPhase, MeasuredGainOfFourteenPoles) {
    const int n = 4001;
    const float dt = 0.001f, fc = 50.0f, bw = 10.0f;
    const Edges e = band_edges(fc, bw, dt);
    struct Case {
        double f, gain, tol;
    };
    // Zero phase doubles the cascade: half amplitude at the band edges.
    const Case cases[] = {{fc, 1.0, 2e-5}, {e.f1, 0.5, 1e-3}, {e.f2, 0.5, 1e-3}};
    for (const Case& c : cases) {
        std::vector<float> x = sinusoid(n, c.f, dt, 0.3);
        std::vector<float> y(static_cast<std::size_t>(n), -7.0f);
        int npoles = 14;
        ASSERT_EQ(arma(n, x, y, FilterType::band_pass, fc, bw, npoles, dt, Phase::zero), ArmaStatus::ok);
        EXPECT_EQ(npoles, 14);
        EXPECT_EQ(x, y);
        const Gain g = fit_gain(y, c.f, dt, 0.3, 1500, 2500);
        EXPECT_NEAR(g.in_phase, c.gain, c.tol) << "f " << c.f;
        EXPECT_NEAR(g.quadrature, 0.0, 1e-4) << "f " << c.f;
    }
    // Nothing passes at 0 Hz or at the Nyquist frequency.
    for (const float level : {1.0f, -1.0f}) {
        std::vector<float> x(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) x[static_cast<std::size_t>(k)] = k % 2 == 0 ? 1.0f : level;
        std::vector<float> y(static_cast<std::size_t>(n));
        int npoles = 14;
        ASSERT_EQ(arma(n, x, y, FilterType::band_pass, fc, bw, npoles, dt, Phase::zero), ArmaStatus::ok);
        for (int k = 1500; k < 2500; ++k)
            ASSERT_NEAR(y[static_cast<std::size_t>(k)], 0.0f, 1e-5f) << "level " << level << " k " << k;
    }
}

TEST(Cascade, ConstantTraceAfterTransient) {
    // Unit gain at 0 Hz for the low-pass, none for high- and band-pass, in
    // both directions modes; measured away from the start-up transients.
    struct Case {
        FilterType type;
        Phase mode;
        float expected;
    };
    const Case cases[] = {
        {FilterType::low_pass, Phase::zero, 1.0f},  {FilterType::low_pass, Phase::minimum, 1.0f},
        {FilterType::high_pass, Phase::zero, 0.0f}, {FilterType::high_pass, Phase::minimum, 0.0f},
        {FilterType::band_pass, Phase::zero, 0.0f}, {FilterType::band_pass, Phase::minimum, 0.0f}};
    const int n = 2001;
    for (const Case& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(n), 2.5f);
        std::vector<float> y(static_cast<std::size_t>(n));
        int npoles = 14;
        ASSERT_EQ(arma(n, x, y, c.type, 40.0f, 10.0f, npoles, 0.001f, c.mode), ArmaStatus::ok);
        const int from = c.mode == Phase::minimum ? 1000 : 800;
        const int to = c.mode == Phase::minimum ? n : 1200;
        for (int k = from; k < to; ++k)
            ASSERT_NEAR(y[static_cast<std::size_t>(k)], 2.5f * c.expected, 1e-4f)
                << "type " << static_cast<int>(c.type) << " mode " << static_cast<int>(c.mode) << " k " << k;
    }
}

TEST(Cascade, ZeroPhaseKeepsSymmetricPulseCentred) {
    const int n = 2001, centre = 1000;
    const double dt = 0.001;
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {  // Ricker wavelet of 30 Hz on the centre sample
        const double a = std::numbers::pi * 30.0 * (k - centre) * dt;
        x[static_cast<std::size_t>(k)] = static_cast<float>((1.0 - 2.0 * a * a) * std::exp(-a * a));
    }
    std::vector<float> y(static_cast<std::size_t>(n));
    int npoles = 14;
    ASSERT_EQ(arma(n, x, y, FilterType::band_pass, 30.0f, 10.0f, npoles, 0.001f, Phase::zero),
              ArmaStatus::ok);
    int peak = 0;
    for (int k = 0; k < n; ++k)
        if (std::abs(y[static_cast<std::size_t>(k)]) > std::abs(y[static_cast<std::size_t>(peak)])) peak = k;
    EXPECT_EQ(peak, centre);
    const float top = std::abs(y[centre]);
    EXPECT_GT(top, 0.1f);
    for (int m = 1; m < 900; ++m)
        ASSERT_NEAR(y[static_cast<std::size_t>(centre + m)], y[static_cast<std::size_t>(centre - m)],
                    1e-5f * top)
            << "offset " << m;
}

// Deterministic pseudo-random samples in [-1, 1).
std::vector<float> noise(int n, std::uint32_t seed) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

TEST(Cascade, MinimumPhaseIsCausal) {
    const int n = 500, cut = 300;
    for (const FilterType type : {FilterType::low_pass, FilterType::band_pass, FilterType::high_pass}) {
        const std::vector<float> a = noise(n, 7);
        std::vector<float> b = a;
        for (int k = cut; k < n; ++k) b[static_cast<std::size_t>(k)] = -3.0f * b[static_cast<std::size_t>(k)];
        for (const Phase mode : {Phase::minimum, Phase::zero}) {
            std::vector<float> xa = a, xb = b, ya(n), yb(n);
            int pa = 14, pb = 14;
            ASSERT_EQ(arma(n, xa, ya, type, 60.0f, 20.0f, pa, 0.002f, mode), ArmaStatus::ok);
            ASSERT_EQ(arma(n, xb, yb, type, 60.0f, 20.0f, pb, 0.002f, mode), ArmaStatus::ok);
            const std::vector<float> early_a(ya.begin(), ya.begin() + cut);
            const std::vector<float> early_b(yb.begin(), yb.begin() + cut);
            if (mode == Phase::minimum)
                EXPECT_EQ(early_a, early_b) << "type " << static_cast<int>(type);
            else  // the backward passes carry later samples to earlier outputs
                EXPECT_NE(early_a, early_b) << "type " << static_cast<int>(type);
            EXPECT_NE(ya[cut], yb[cut])
                << "type " << static_cast<int>(type) << " mode " << static_cast<int>(mode);
        }
    }
}

// One forward pass written out sample by sample, from the recursion's
// definition, for a six-sample trace: catches index slips in the start-up
// steps and the general step, and any regrouping of the terms.
TEST(Recursion, ForwardPassByHand) {
    const float in[6] = {1.0f, -2.0f, 0.5f, 3.0f, -1.0f, 0.25f};
    const float fc = 40.0f, bw = 15.0f, dt = 0.004f;
    for (const FilterType type : {FilterType::low_pass, FilterType::band_pass, FilterType::high_pass}) {
        const Section s = type == FilterType::band_pass  ? bpass(fc, bw, 1, dt)
                          : type == FilterType::low_pass ? lpass(fc, 1, dt)
                                                         : hpass(fc, 1, dt);
        const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a0 = s.a0, a1 = s.a1, a2 = s.a2;
        const float x1 = in[0], x2 = in[1], x3 = in[2], x4 = in[3], x5 = in[4], x6 = in[5];
        const float y1 = b0 * x1 / a0;
        const float y2 = (b0 * x2 + b1 * x1 - a1 * y1) / a0;
        const float y3 = b2 * x1 / a0 + b1 * x2 / a0 + b0 * x3 / a0 - a2 * y1 / a0 - a1 * y2 / a0;
        const float y4 = b2 * x2 / a0 + b1 * x3 / a0 + b0 * x4 / a0 - a2 * y2 / a0 - a1 * y3 / a0;
        const float y5 = b2 * x3 / a0 + b1 * x4 / a0 + b0 * x5 / a0 - a2 * y3 / a0 - a1 * y4 / a0;
        const float y6 = b2 * x4 / a0 + b1 * x5 / a0 + b0 * x6 / a0 - a2 * y4 / a0 - a1 * y5 / a0;
        const std::vector<float> expected = {y1, y2, y3, y4, y5, y6};

        std::vector<float> x(in, in + 6), y(6, 99.0f);
        int npoles = 3;  // one pass
        ASSERT_EQ(arma(6, x, y, type, fc, bw, npoles, dt, Phase::minimum), ArmaStatus::ok);
        EXPECT_EQ(npoles, 2);
        EXPECT_EQ(y, expected) << "type " << static_cast<int>(type);
        EXPECT_EQ(x, expected) << "type " << static_cast<int>(type);

        // The same response in double, from the difference equation: the
        // float recursion stays within rounding of it.
        double yd[6];
        for (int j = 0; j < 6; ++j) {
            double v = double(b0) * in[j];
            if (j >= 1) v += double(b1) * in[j - 1] - double(a1) * yd[j - 1];
            if (j >= 2) v += double(b2) * in[j - 2] - double(a2) * yd[j - 2];
            yd[j] = v / a0;
            EXPECT_NEAR(y[static_cast<std::size_t>(j)], yd[j], 1e-5 * (1.0 + std::abs(yd[j]))) << j;
        }
    }
}

// Zero phase with one pass each way, written out: forward, then the mirror
// recursion from the last sample. The two-sample trace runs only the start-up
// steps in each direction.
TEST(Recursion, ForwardThenBackwardByHand) {
    const float fc = 25.0f, bw = 10.0f, dt = 0.004f;
    const Section s = lpass(fc, 1, dt);
    const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a0 = s.a0, a1 = s.a1, a2 = s.a2;
    {
        const float x1 = 0.75f, x2 = -1.5f, x3 = 2.0f, x4 = 0.125f;
        const float f1 = b0 * x1 / a0;
        const float f2 = (b0 * x2 + b1 * x1 - a1 * f1) / a0;
        const float f3 = b2 * x1 / a0 + b1 * x2 / a0 + b0 * x3 / a0 - a2 * f1 / a0 - a1 * f2 / a0;
        const float f4 = b2 * x2 / a0 + b1 * x3 / a0 + b0 * x4 / a0 - a2 * f2 / a0 - a1 * f3 / a0;
        const float g4 = b0 * f4 / a0;
        const float g3 = (b0 * f3 + b1 * f4 - a1 * g4) / a0;
        const float g2 = b2 * f4 / a0 + b1 * f3 / a0 + b0 * f2 / a0 - a2 * g4 / a0 - a1 * g3 / a0;
        const float g1 = b2 * f3 / a0 + b1 * f2 / a0 + b0 * f1 / a0 - a2 * g3 / a0 - a1 * g2 / a0;
        std::vector<float> x = {x1, x2, x3, x4}, y(4);
        int npoles = 2;
        ASSERT_EQ(arma(4, x, y, FilterType::low_pass, fc, bw, npoles, dt, Phase::zero), ArmaStatus::ok);
        EXPECT_EQ(y, (std::vector<float>{g1, g2, g3, g4}));
        EXPECT_EQ(x, y);
    }
    {
        const float x1 = 3.0f, x2 = -1.0f;
        const float f1 = b0 * x1 / a0;
        const float f2 = (b0 * x2 + b1 * x1 - a1 * f1) / a0;
        const float g2 = b0 * f2 / a0;
        const float g1 = (b0 * f1 + b1 * f2 - a1 * g2) / a0;
        std::vector<float> x = {x1, x2}, y(2);
        int npoles = 2;
        ASSERT_EQ(arma(2, x, y, FilterType::low_pass, fc, bw, npoles, dt, Phase::zero), ArmaStatus::ok);
        EXPECT_EQ(y, (std::vector<float>{g1, g2}));
        EXPECT_EQ(x, y);
        // Minimum phase: the forward start-up steps only.
        std::vector<float> xm = {x1, x2}, ym(2);
        ASSERT_EQ(arma(2, xm, ym, FilterType::low_pass, fc, bw, npoles, dt, Phase::minimum), ArmaStatus::ok);
        EXPECT_EQ(ym, (std::vector<float>{f1, f2}));
    }
}

TEST(Recursion, InfinityPropagatesThroughZeroCoefficient) {
    // The band-pass has b1 = 0; its term is still formed, so an infinite
    // sample gives NaN (0 * Inf) one sample later, not an infinity.
    const int n = 12;
    std::vector<float> x(n, 0.0f), y(n);
    x[4] = std::numeric_limits<float>::infinity();
    int npoles = 2;
    ASSERT_EQ(arma(n, x, y, FilterType::band_pass, 50.0f, 10.0f, npoles, 0.001f, Phase::minimum),
              ArmaStatus::ok);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(y[static_cast<std::size_t>(k)], 0.0f) << k;
    EXPECT_EQ(y[4], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(y[5]));
}

TEST(Arma, OrderIsMadeEvenAndWrittenBack) {
    const int n = 300;
    const std::vector<float> input = noise(n, 11);
    std::vector<float> x14 = input, y14(n);
    int p14 = 14;
    ASSERT_EQ(arma(n, x14, y14, FilterType::band_pass, 30.0f, 10.0f, p14, 0.002f, Phase::zero),
              ArmaStatus::ok);
    EXPECT_EQ(p14, 14);
    EXPECT_NE(y14, input);

    std::vector<float> x15 = input, y15(n);
    int p15 = 15;
    ASSERT_EQ(arma(n, x15, y15, FilterType::band_pass, 30.0f, 10.0f, p15, 0.002f, Phase::zero),
              ArmaStatus::ok);
    EXPECT_EQ(p15, 14);
    EXPECT_EQ(y15, y14);
    EXPECT_EQ(x15, y14);

    // No pass: neither array is written.
    struct Case {
        int npoles, returned;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{-1, 0}}) {
        for (const Phase mode : {Phase::zero, Phase::minimum}) {
            std::vector<float> x = input, y(n, 42.0f);
            int npoles = c.npoles;
            ASSERT_EQ(arma(n, x, y, FilterType::band_pass, 30.0f, 10.0f, npoles, 0.002f, mode),
                      ArmaStatus::ok);
            EXPECT_EQ(npoles, c.returned);
            // cppcheck-suppress knownConditionTrueFalse ; arma may write x through its span
            EXPECT_EQ(x, input) << c.npoles;
            EXPECT_EQ(y, std::vector<float>(n, 42.0f)) << c.npoles;
        }
    }
}

// Type and mode codes become kinds only where they are known: no code falls
// back to a default kind, and a cast code outside the three is refused by the
// designer itself rather than designed as some other filter.
TEST(Codes, KnownCodesOnly) {
    EXPECT_EQ(filter_type(0), FilterType::low_pass);
    EXPECT_EQ(filter_type(1), FilterType::band_pass);
    EXPECT_EQ(filter_type(2), FilterType::high_pass);
    for (const int code : {-1, 3, 4, 1000}) EXPECT_EQ(filter_type(code), std::nullopt) << code;
    EXPECT_EQ(phase_of_mode(1), Phase::minimum);
    for (const int mode : {0, 2, -1}) EXPECT_EQ(phase_of_mode(mode), Phase::zero) << mode;
    EXPECT_THROW(design(static_cast<FilterType>(3), 30.0f, 10.0f, 7, 0.001f), std::invalid_argument);
}

TEST(Arma, RejectedCallsTouchNothing) {
    struct Case {
        int n;
        FilterType type;
        std::size_t size;                  // length of x and y
        std::optional<ArmaStatus> status;  // none: design throws
    };
    const Case cases[] = {
        {100, static_cast<FilterType>(3), 100, std::nullopt},
        {100, static_cast<FilterType>(-1), 100, std::nullopt},
        {1, FilterType::band_pass, 100, ArmaStatus::too_short},
        {0, FilterType::low_pass, 100, ArmaStatus::too_short},
        {-4, FilterType::high_pass, 100, ArmaStatus::too_short},
        {100, FilterType::band_pass, 99, ArmaStatus::too_short},
    };
    for (const Case& c : cases) {
        const std::vector<float> input = noise(static_cast<int>(c.size), 3);
        std::vector<float> x = input, y(c.size, -1.0f);
        int npoles = 15;
        if (!c.status)
            EXPECT_THROW(arma(c.n, x, y, c.type, 30.0f, 10.0f, npoles, 0.002f, Phase::zero),
                         std::invalid_argument)
                << "type " << static_cast<int>(c.type);
        else
            EXPECT_EQ(arma(c.n, x, y, c.type, 30.0f, 10.0f, npoles, 0.002f, Phase::zero), *c.status)
                << "n " << c.n << " type " << static_cast<int>(c.type);
        EXPECT_EQ(npoles, 15);
        // cppcheck-suppress knownConditionTrueFalse ; arma may write x through its span
        EXPECT_EQ(x, input);
        EXPECT_EQ(y, std::vector<float>(c.size, -1.0f));
    }
}

}  // namespace
}  // namespace dvel
