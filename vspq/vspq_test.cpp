// The numerical pieces of vspq against hand-computed truths: the line fit
// and t quantiles, the Q interval, the constant-Q fit, the picker and the
// moveout check, polarity, the window and frequency grid, the phase
// velocity and spectral-ratio fits, and the file formats read and written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fields/errors.h"
#include "seg/testing/gather.h"
#include "vspq/fits.h"
#include "vspq/history.h"
#include "vspq/outputs.h"
#include "vspq/phase_velocity.h"
#include "vspq/picking.h"
#include "vspq/picks_file.h"
#include "vspq/piecewise.h"
#include "vspq/precision.h"
#include "vspq/spectra.h"
#include "vspq/spectral_ratio.h"

namespace {

using std::numbers::pi;

TEST(VspqFitLine, ResidualsGiveTheStandardErrors) {
    // y = 0 1 0 1 at x = 0..3: slope 0.2, intercept 0.2, residuals
    // -0.2 0.6 -0.6 0.2 (sum of squares 0.8, 2 dof), Sxx = 5.
    const std::vector<double> x = {0, 1, 2, 3}, y = {0, 1, 0, 1};
    const vspq::LineFit f = vspq::fit_line(x, y);
    EXPECT_NEAR(f.b, 0.2, 1e-12);
    EXPECT_NEAR(f.a, 0.2, 1e-12);
    EXPECT_NEAR(f.se_b, std::sqrt(0.4 / 5.0), 1e-12);
    EXPECT_NEAR(f.se_a, std::sqrt(0.4 * (0.25 + 2.25 / 5.0)), 1e-12);
    EXPECT_EQ(f.dof, 2);
    // A point of weight 0 is left out: the same line with a wild extra point.
    const std::vector<double> x2 = {0, 1, 2, 3, 4}, y2 = {0, 1, 0, 1, 100}, w2 = {1, 1, 1, 1, 0};
    EXPECT_NEAR(vspq::fit_line(x2, y2, w2).b, 0.2, 1e-12);
    EXPECT_THROW(vspq::fit_line(std::vector<double>{1, 1, 1}, std::vector<double>{0, 1, 2}),
                 std::invalid_argument);
}

TEST(VspqTQuantile, MatchesTables) {
    const struct {
        int dof;
        double t;
    } cases[] = {{1, 12.7062}, {2, 4.3027},  {3, 3.1824}, {5, 2.5706},
                 {10, 2.2281}, {30, 2.0423}, {0, 1.95996}};
    for (const auto& c : cases) EXPECT_NEAR(vspq::t_quantile(0.975, c.dof), c.t, 2e-3) << c.dof;
}

TEST(VspqQEstimate, IntervalOfQFromThatOfOneOverQ) {
    // dof 0: normal quantile 1.959964.
    const vspq::QEstimate a = vspq::q_estimate(0.02, 0.001, 0);
    ASSERT_TRUE(a.q && a.ci_low && a.ci_high);
    EXPECT_NEAR(*a.q, 50.0, 1e-12);
    EXPECT_NEAR(*a.ci_low, 1.0 / (0.02 + 1.959964e-3), 1e-4);
    EXPECT_NEAR(*a.ci_high, 1.0 / (0.02 - 1.959964e-3), 1e-4);
    // No loss cannot be ruled out: the upper end is unbounded.
    const vspq::QEstimate b = vspq::q_estimate(0.001, 0.001, 0);
    ASSERT_TRUE(b.ci_low);
    EXPECT_NEAR(*b.ci_low, 1.0 / 0.002959964, 1e-3);
    EXPECT_FALSE(b.ci_high);
    // Gain beyond its error: no Q at all.
    const vspq::QEstimate c = vspq::q_estimate(-0.01, 0.001, 0);
    EXPECT_FALSE(c.q || c.ci_low || c.ci_high);
}

TEST(VspqConstantQ, RecoversQAndTheReferenceVelocity) {
    for (double q : {15.0, 30.0, 100.0}) {
        const double g = std::atan(1.0 / q) / pi;
        std::vector<double> f, c, se;
        for (double fr = 10.0; fr <= 200.0; fr += 10.0) {
            f.push_back(fr);
            c.push_back(2000.0 * std::pow(fr / 100.0, g));
            se.push_back(0.5);
        }
        const vspq::ConstantQFit fit = vspq::fit_constant_q(f, c, se, 50.0);
        EXPECT_NEAR(fit.q.inverse_q, 1.0 / q, 1e-10) << q;
        EXPECT_NEAR(fit.reference_velocity, 2000.0 * std::pow(0.5, g), 1e-8) << q;
        EXPECT_EQ(fit.n, 20);
    }
    EXPECT_THROW(vspq::fit_constant_q(std::vector<double>{10, 20}, std::vector<double>{1, 2},
                                      std::vector<double>{1, 1}, 15.0),
                 std::invalid_argument);
}

TEST(VspqChi2Quantile, MatchesTables) {
    // Published percentage points; dof 2 is exactly -2 ln(1 - p).
    const struct {
        double p, dof, x;
    } cases[] = {{0.99, 1, 6.634897},          {0.99, 2, -2.0 * std::log(0.01)},
                 {0.99, 5, 15.086272},         {0.99, 10, 23.209251},
                 {0.99, 30, 50.892181},        {0.99, 100, 135.806723},
                 {0.95, 5, 11.070498},         {0.5, 1, 0.454936},
                 {0.5, 2, 2.0 * std::log(2.0)}};
    for (const auto& c : cases)
        EXPECT_NEAR(vspq::chi2_quantile(c.p, c.dof), c.x, 2e-6 * c.x) << c.p << " " << c.dof;
}

TEST(VspqMisfit, PoorAboveTheNinetyNinthPercentileOfTheIndependentValues) {
    // Limit: kMisfitTolerance (2) times the 99th percentile of chi-square on
    // dof / correlated values, over their number: 2 * 135.806723 / 100 for
    // 100 independent values, 2 * 76.153891 / 50 for 100 in pairs.
    const struct {
        double chi2;
        int dof;
        double correlated, limit;
        bool poor;
    } cases[] = {{271.0, 100, 1.0, 2.716134, false},
                 {272.0, 100, 1.0, 2.716134, true},
                 {300.0, 100, 2.0, 3.046156, false},
                 {310.0, 100, 2.0, 3.046156, true},
                 {1e9, 0, 1.0, 0.0, false}};
    for (const auto& c : cases) {
        vspq::Misfit m;
        m.chi2 = c.chi2;
        m.dof = c.dof;
        m.correlated = c.correlated;
        if (c.dof > 0) {
            EXPECT_NEAR(m.reduced(), c.chi2 / c.dof, 1e-12);
            EXPECT_NEAR(m.limit(), c.limit, 1e-5) << c.chi2;
        }
        EXPECT_EQ(m.poor(), c.poor) << c.chi2 << " on " << c.dof;
    }
}

// Counts in messages take their noun in the singular for 1.
TEST(VspqMisfit, WordsCountTheDegreesOfFreedom) {
    for (const auto& [dof, words] :
         {std::pair{1, " on 1 degree of freedom, "}, std::pair{2, " on 2 degrees of freedom, "}}) {
        vspq::Misfit m;
        m.chi2 = 50.0;
        m.dof = dof;
        const std::string text = vspq::misfit_words(m);
        EXPECT_NE(text.find(words), std::string::npos) << text;
    }
}

TEST(VspqConstantQ, MisfitFromTheResidualsAndTheirErrors) {
    // ln(f / f_r) = -3h, -h, h, 3h and ln c off the Q 30 curve by +d, -d, -d,
    // +d: a pattern with no mean and no slope, so the fit is the curve and
    // the residuals are the pattern. Errors 0.1 % with the floor 3e-4:
    // chi^2 = 4 d^2 / (1e-6 + 9e-8) on 2 degrees of freedom, whose limit is
    // 2 * 9.21034 / 2.
    const double g = std::atan(1.0 / 30.0) / pi, h = 0.2;
    for (const double d : {0.0005, 0.002, 0.003}) {
        std::vector<double> f, c, se;
        for (int k : {-3, -1, 1, 3}) {
            f.push_back(50.0 * std::exp(k * h));
            c.push_back(2000.0 * std::pow(f.back() / 50.0, g) * std::exp((k == -3 || k == 3 ? d : -d)));
            se.push_back(0.001 * c.back());
        }
        const vspq::ConstantQFit fit = vspq::fit_constant_q(f, c, se, 50.0);
        EXPECT_NEAR(fit.q.inverse_q, 1.0 / 30.0, 1e-9) << d;
        const double chi2 = 4.0 * d * d / (1e-6 + 9e-8);
        EXPECT_EQ(fit.misfit.dof, 2);
        EXPECT_NEAR(fit.misfit.reduced(), chi2 / 2.0, 1e-6 * chi2) << d;
        EXPECT_EQ(fit.misfit.poor(), chi2 / 2.0 > 9.21034) << d;
    }
}

TEST(VspqSpectralRatio, MisfitNearOneWhenTheWeightsAreInverseVariances) {
    // Cells of a Q 25 model with Gaussian noise of known, unequal sizes:
    // weighted by 1 / sigma^2 the reduced chi-square is 1 within its spread
    // sqrt(2 / dof) (0.04 here); errors claimed half their size give 4.
    const int ntr = 30, nf = 40;
    const std::vector<double> one_segment = {1.0};
    for (const double claimed : {1.0, 0.5}) {
        vspq::RatioCells c;
        c.ntr = ntr;
        c.nf = nf;
        std::mt19937 random(7);
        std::normal_distribution<double> normal;
        for (int i = 0; i < ntr; ++i)
            for (int j = 0; j < nf; ++j) {
                const double f = 10.0 + 5.0 * j, t = 0.05 + 0.01 * i, sigma = 0.02 + 0.001 * ((i + j) % 31);
                c.x.push_back(f * t);
                c.y.push_back(std::sin(1.0 + i) - pi / 25.0 * f * t + sigma * normal(random));
                c.w.push_back(1.0 / (claimed * claimed * sigma * sigma));
            }
        std::vector<double> a, b;
        const vspq::SpectralRatioFit fit = vspq::fit_log_amplitudes(c, one_segment, a, b);
        EXPECT_EQ(fit.misfit.dof, ntr * nf - ntr - (nf - 1) - 1);
        EXPECT_NEAR(fit.misfit.reduced(), 1.0 / (claimed * claimed), 0.15 / (claimed * claimed)) << claimed;
    }
}

// Numbers as they appear in the JSON: the digits their source holds.
TEST(VspqPrecision, ShortestTextOfEachKind) {
    const auto text = [](double v) { return nlohmann::json(v).dump(); };
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        // Computed from a float sample interval: 6 digits.
        {vspq::float_digits(0.49999997625127546), "0.5"},
        {vspq::float_digits(80.99999615270663), "81.0"},
        {vspq::float_digits(11.999999430030611), "12.0"},
        {vspq::float_digits(0.2000000029802322), "0.2"},
        {vspq::float_digits(56.07142857142857), "56.0714"},
        // To the second digit of the error, 3 to 6 digits.
        {vspq::to_error(0.033331234, 4.12e-5), "0.033331"},
        {vspq::to_error(1987.8234, 3.456), "1987.8"},
        {vspq::to_error(31.4159, 0.27), "31.42"},
        {vspq::to_error(123.456, 9.96), "123.0"},  // the error is 10
        {vspq::to_error(29.99812, 0.0), "29.9981"},
        {vspq::to_error(1958.131234, 0.037), "1958.13"},
        {vspq::to_error(0.000123456, 0.0021), "0.000123"},
        {vspq::to_error(-0.0123456, 0.0004), "-0.01235"},
        // Fixed significant digits.
        {vspq::significant(2.270667474333681, 3), "2.27"},
        {vspq::significant(4.1234e-6, 2), "4.1e-06"},
        {vspq::significant(0.0, 3), "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.value), c.expected);
}

TEST(VspqPicker, FindsTheOnsetPastWeakPrecursorsAndNoise) {
    // A box of ones from sample 100 and a weak bump (0.05) at 50..59: the
    // bump's energy (0.025) stays under eps = 0.01 x 10.
    std::vector<double> x(300, 0.0);
    for (int k = 100; k < 120; ++k) x[static_cast<std::size_t>(k)] = 1.0;
    for (int k = 50; k < 60; ++k) x[static_cast<std::size_t>(k)] = 0.05;
    EXPECT_DOUBLE_EQ(vspq::pick_first_break(x, 0.002, 10).time, 0.2);
    EXPECT_LT(vspq::pick_first_break(std::vector<double>(50, 0.0), 0.002, 10).time, 0.0);
    // Noise of 0.4 everywhere: over a window its energy (1.6) is 16 % of the
    // box's. With nothing before sample 0, the ratio there would be
    // 1.6 / eps = 13.8, above the onset's 11.6 / (1.6 + eps) = 6.8: the
    // picker must still take the onset.
    std::vector<double> noisy(300, 0.0);
    for (std::size_t k = 0; k < noisy.size(); ++k) noisy[k] = (k % 2 == 0 ? 0.4 : -0.4);
    for (int k = 100; k < 120; ++k) noisy[static_cast<std::size_t>(k)] += 1.0;
    const vspq::Pick p = vspq::pick_first_break(noisy, 0.002, 10);
    EXPECT_NEAR(p.time, 0.2, 0.002 + 1e-12);
    EXPECT_NEAR(p.clarity, (1.0 + 0.16) / 0.16, 1e-9);  // mean power after the onset over the noise's
    // Noise alone: no clear onset anywhere.
    std::vector<double> only(300, 0.0);
    for (std::size_t k = 0; k < only.size(); ++k) only[k] = std::sin(0.7 * static_cast<double>(k * k % 97));
    EXPECT_LT(vspq::pick_first_break(only, 0.002, 40).clarity, vspq::kLeastClarity);
}

TEST(VspqPicker, BandPassKeepsTheBandAndRemovesTheRest) {
    // 2000 samples of 1 ms: 30 Hz passes whole, 300 Hz is removed.
    const int ns = 2000;
    const double dt = 0.001;
    vspq::BandPass band(ns, dt, 10.0, 20.0, 60.0, 120.0);
    std::vector<double> x(ns);
    for (int k = 0; k < ns; ++k)
        x[static_cast<std::size_t>(k)] = std::sin(2 * pi * 30.0 * k * dt) + std::sin(2 * pi * 300.0 * k * dt);
    const std::span<const double> y = band.apply(x);
    for (int k = 500; k < 1500; ++k)
        ASSERT_NEAR(y[static_cast<std::size_t>(k)], std::sin(2 * pi * 30.0 * k * dt), 0.02) << k;
}

TEST(VspqMoveout, DropsPicksOffTheStraightRay) {
    std::vector<double> r, t;
    for (int i = 0; i < 48; ++i) {
        r.push_back(100.0 + 10.0 * i);
        t.push_back(0.05 + r.back() / 2000.0);
    }
    t[7] += 0.03;
    t[30] -= 0.02;
    for (int i = 20; i < 23; ++i) t[static_cast<std::size_t>(i)] += 0.025;  // a run of late picks
    const vspq::MoveoutFit m = vspq::fit_moveout(r, t, 0.005);
    for (std::size_t k = 0; k < t.size(); ++k)
        EXPECT_EQ(m.outlier[k], k == 7 || k == 30 || (k >= 20 && k < 23)) << k;
    EXPECT_NEAR(m.line.b, 1.0 / 2000.0, 1e-12);
    EXPECT_NEAR(m.line.a, 0.05, 1e-10);
}

TEST(VspqPolarity, ReversedOnlyOnClearEvidence) {
    // A wavelet, and segments of it scaled by these factors; `noise` marks a
    // segment replaced by a pattern unlike the wavelet (correlation with it
    // below 0 but weak), `unclear` one whose signal is not clear of its noise.
    const std::vector<double> w = {0.0, -0.4, 1.0, -0.4, 0.1, 0.0};
    const std::vector<double> odd = {0.5, 0.3, -0.1, 0.3, 0.3, 0.5};  // correlation -0.30
    const struct {
        std::vector<double> scale;
        std::vector<int> noise, unclear;
        std::vector<int> sign;
    } cases[] = {
        {{1, 1, -1, 0.8, -1.2, 1}, {}, {}, {1, 1, -1, 1, -1, 1}},
        {{-1, -1, 1, -0.5, -2}, {}, {}, {1, 1, -1, 1, 1}},   // majority negative: that is the normal polarity
        {{1, 1, 1, 1, 1, 1}, {3}, {}, {1, 1, 1, 0, 1, 1}},   // weakly negative: left out, not flipped
        {{1, 1, -1, 1, 1, 1}, {}, {2}, {1, 1, 0, 1, 1, 1}},  // reversed but not clear: left out
    };
    for (const auto& c : cases) {
        std::vector<double> seg;
        std::vector<char> clear(c.scale.size(), 1);
        for (std::size_t i = 0; i < c.scale.size(); ++i) {
            const bool replaced =
                std::find(c.noise.begin(), c.noise.end(), static_cast<int>(i)) != c.noise.end();
            for (std::size_t k = 0; k < w.size(); ++k) seg.push_back(replaced ? odd[k] : c.scale[i] * w[k]);
            if (std::find(c.unclear.begin(), c.unclear.end(), static_cast<int>(i)) != c.unclear.end())
                clear[i] = 0;
        }
        const vspq::PolarityCall call = vspq::polarity_signs(seg, w.size(), clear, 5);
        EXPECT_EQ(call.sign, c.sign);
    }
}

TEST(VspqPolarity, NeighboursNotTheWholeWindow) {
    // 40 traces whose pulse weakens, widens and drifts later against the
    // alignment along the well, as an attenuated arrival does: against the
    // stack of all the others the top two correlate negatively and were
    // flipped; against their neighbours every trace agrees. None is reversed.
    const std::size_t len = 80, n = 40;
    std::vector<double> seg;
    for (std::size_t i = 0; i < n; ++i) {
        const double width = 2.0 + 0.3 * static_cast<double>(i), centre = 20.0 + 0.5 * static_cast<double>(i);
        const double amplitude = 1.0 / (1.0 + 0.1 * static_cast<double>(i));
        for (std::size_t k = 0; k < len; ++k) {
            const double u = (static_cast<double>(k) - centre) / width;
            seg.push_back(amplitude * (1.0 - 2.0 * u * u) * std::exp(-u * u));  // a Ricker pulse
        }
    }
    std::vector<char> clear(n, 1);
    const vspq::PolarityCall call = vspq::polarity_signs(seg, len, clear, 5);
    EXPECT_EQ(call.sign, std::vector<int>(n, 1));
}

TEST(VspqWindow, TukeyTapersAndGrid) {
    const std::vector<double> w = vspq::tukey(8, 2);
    const double lo = 0.5 - 0.5 * std::cos(pi / 4), hi = 0.5 - 0.5 * std::cos(3 * pi / 4);
    const std::vector<double> expected = {lo, hi, 1, 1, 1, 1, hi, lo};
    for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(w[k], expected[k], 1e-15) << k;
    const struct {
        int samples;
        double dt;
        int nfft;
        double df;
    } cases[] = {
        {400, 0.0005, 400, 5.0}, {420, 0.0005, 1000, 2.0}, {100, 0.001, 100, 10.0}, {30, 0.004, 50, 5.0}};
    for (const auto& c : cases) {
        const vspq::FrequencyGrid g = vspq::frequency_grid(c.samples, c.dt);
        EXPECT_EQ(g.nfft, c.nfft) << c.samples;
        EXPECT_NEAR(g.df, c.df, 1e-9) << c.samples;
    }
}

TEST(VspqCellWeight, CappedAndThresholded) {
    EXPECT_NEAR(vspq::cell_weight(100.0, 1.0, 10.0), 1.0 / (1.0 / 200.0 + 1e-4), 1e-9);
    EXPECT_NEAR(vspq::cell_weight(1.0, 0.0, 10.0), 1e4, 1e-9);
    EXPECT_EQ(vspq::cell_weight(5.0, 1.0, 10.0), 0.0);
}

// Spectra of ntr traces, nb = nfft/2 + 1 bins, all windows starting at 0.
vspq::ArrivalSpectra blank_spectra(int ntr, int nfft, double dt) {
    vspq::ArrivalSpectra s;
    s.grid.nfft = nfft;
    s.grid.df = 1.0 / (nfft * dt);
    s.start.assign(static_cast<std::size_t>(ntr), 0);
    s.signal.assign(static_cast<std::size_t>(ntr * s.nbins()), {0.0, 0.0});
    s.noise.assign(static_cast<std::size_t>(ntr * s.nbins()), 1e-6);
    return s;
}

TEST(VspqPhaseVelocity, UnwrapsManyCyclesOfDelay) {
    // Phase delays r / c(f) + 0.1 s of a dispersive medium (Q 20, 2000 m/s
    // at 100 Hz), many periods at every frequency, windows at varied starts.
    const double dt = 0.001, q = 20.0, g = std::atan(1.0 / q) / pi;
    const int ntr = 30, nfft = 200;
    vspq::ArrivalSpectra s = blank_spectra(ntr, nfft, dt);
    std::vector<double> r, predicted;
    for (int i = 0; i < ntr; ++i) {
        r.push_back(200.0 + 15.0 * i);
        s.start[static_cast<std::size_t>(i)] = 100 + static_cast<int>(r.back() / 2.0) - 7 * (i % 3);
        predicted.push_back(0.1 + r.back() / 1990.0);
        for (int b = 1; b < s.nbins(); ++b) {
            const double f = b * s.grid.df;
            const double delay = 0.1 + r.back() / (2000.0 * std::pow(f / 100.0, g)) -
                                 s.start[static_cast<std::size_t>(i)] * dt;
            s.signal[static_cast<std::size_t>(i * s.nbins() + b)] = std::polar(1.0, -2.0 * pi * f * delay);
        }
    }
    const std::vector<vspq::PhaseVelocity> pv =
        vspq::phase_velocities(s, r, predicted, dt, 2, 40, 10.0, vspq::hinges_for(r, 1));
    ASSERT_EQ(pv.size(), 39u);
    for (const vspq::PhaseVelocity& p : pv) {
        EXPECT_NEAR(p.velocity, 2000.0 * std::pow(p.frequency / 100.0, g), 1e-6) << p.frequency;
        EXPECT_EQ(p.traces, ntr);
    }
}

TEST(VspqSpectralRatio, JointFitRecoversPWithMissingCells) {
    // y = a_i + b_j - p x_ij exactly, with cells missing in a pattern tied to
    // x (deep traces lose their high frequencies) and unequal weights.
    const int ntr = 12, nf = 9;
    const double p = pi / 25.0;
    vspq::RatioCells c;
    c.ntr = ntr;
    c.nf = nf;
    const std::vector<double> one_segment = {1.0};
    for (int i = 0; i < ntr; ++i)
        for (int j = 0; j < nf; ++j) {
            const double f = 10.0 + 10.0 * j, t = 0.05 + 0.02 * i;
            c.x.push_back(f * t);
            c.y.push_back(std::sin(1.0 + i) * 3.0 + std::cos(0.3 * j) - p * f * t);
            c.w.push_back(i + j > 14 ? 0.0 : 1.0 + 0.1 * ((i * 7 + j) % 5));
        }
    std::vector<double> a, b;
    const vspq::SpectralRatioFit fit = vspq::fit_log_amplitudes(c, one_segment, a, b);
    EXPECT_NEAR(fit.q.inverse_q, 1.0 / 25.0, 1e-12);
    EXPECT_NEAR(fit.q.inverse_q_stderr, 0.0, 1e-10);
    EXPECT_EQ(fit.traces, ntr);
    EXPECT_EQ(fit.frequencies, nf);
    // b is found up to a constant: differences are exact.
    EXPECT_NEAR(b[4] - b[1], std::cos(1.2) - std::cos(0.3), 1e-10);
    // Noise of known size: residuals scale the error, not the estimate's centre.
    vspq::RatioCells noisy = c;
    for (std::size_t k = 0; k < noisy.y.size(); ++k) noisy.y[k] += (k % 2 == 0 ? 0.01 : -0.01);
    EXPECT_GT(vspq::fit_log_amplitudes(noisy, one_segment, a, b).q.inverse_q_stderr, 0.0);
    // One trace only: p is not determined.
    vspq::RatioCells one = c;
    for (int i = 1; i < ntr; ++i)
        for (int j = 0; j < nf; ++j) one.w[static_cast<std::size_t>(i * nf + j)] = 0.0;
    EXPECT_THROW(vspq::fit_log_amplitudes(one, one_segment, a, b), std::invalid_argument);
}

TEST(VspqBand, RunAroundThePeakAboveNoiseAndFloor) {
    // 3 traces, bins 0..10: energy 100 except a dip to 5 at bin 2 and 1e-4 of
    // the peak at bin 9; noise 1. The band runs over bins 3..8.
    vspq::ArrivalSpectra s = blank_spectra(3, 20, 0.005);
    const double energy[11] = {100, 100, 5, 100, 120, 400, 150, 100, 100, 0.04, 100};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 11; ++b) {
            s.signal[static_cast<std::size_t>(i * 11 + b)] = std::sqrt(energy[b]);
            s.noise[static_cast<std::size_t>(i * 11 + b)] = 1.0;
        }
    const vspq::Band band = vspq::choose_band(s, 10.0, 1e-3);
    EXPECT_NEAR(band.fmin, 3 * 10.0, 1e-9);
    EXPECT_NEAR(band.fmax, 8 * 10.0, 1e-9);
}

TEST(VspqHistory, LastRunRowsAndErrors) {
    const std::string text =
        "  1.0000000E+01  1.9000000E+03  2.0000000E+00  9.0E-01  1.0E-01  1.0E-02\n"
        "  2.0000000E+01  1.9100000E+03  2.0000000E+00  9.0E-01  1.0E-01  1.0E-02\n"
        "\n"
        "  1.5000000E+01  1.9500000E+03  1.0000000E+00  9.0E-01  1.0E-01  1.0E-02\n"
        "  2.5000000E+01  1.9600000E+03  1.5000000E+00  9.0E-01  1.0E-01  1.0E-02\n";
    const std::vector<vspq::HistoryRow> rows = vspq::parse_history(text, "h.his");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].frequency, 15.0);
    EXPECT_EQ(rows[1].velocity, 1960.0);
    EXPECT_EQ(rows[1].error, 1.5);
    const struct {
        std::string text, message;
    } bad[] = {{"", "vspq: history file 'h.his' holds no dispersion row"},
               {" 10 1900 2\n 20 x 2\n",
                "vspq: history file 'h.his' line 2: not a row of frequency, velocity and error"}};
    for (const auto& b : bad) {
        try {
            vspq::parse_history(b.text, "h.his");
            ADD_FAILURE() << b.text;
        } catch (const fields::InputError& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
}

TEST(VspqPicksFile, PairsAndRefusals) {
    const std::map<int, double> picks =
        vspq::parse_picks("    1   0.105000\n 2,0.11\n\n    3   0.000000\n", "p.txt", 48, 1.0);
    EXPECT_EQ(picks, (std::map<int, double>{{1, 0.105}, {2, 0.11}}));
    const struct {
        std::string text, message;
    } bad[] = {
        {"49 0.1\n", "vspq: picks file 'p.txt' line 1: trace 49 is not a trace of the gather (1..48)"},
        {"1 0.1\n0 0.1\n", "vspq: picks file 'p.txt' line 2: trace 0 is not a trace of the gather (1..48)"},
        {"7.5 0.1\n", "vspq: picks file 'p.txt' line 1: trace 7.5 is not a trace of the gather (1..48)"},
        {"3 1.5\n", "vspq: picks file 'p.txt' line 1: time 1.5 s is past the end of the traces"},
        {"3\n", "vspq: picks file 'p.txt' line 1: not a pair of trace number and time"},
        {"***** 0.1\n", "vspq: picks file 'p.txt' line 1: not a pair of trace number and time"},
        {"3 0.1\n3 0.2\n", "vspq: picks file 'p.txt' line 2: trace 3 is picked twice"},
    };
    for (const auto& b : bad) {
        try {
            vspq::parse_picks(b.text, "p.txt", 48, 1.0);
            ADD_FAILURE() << b.text;
        } catch (const fields::InputError& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
}

TEST(VspqOutputs, CsvTableAndGnuplotQuoting) {
    vspq::Results r;
    vspq::FrequencyRow row;
    row.pv = {20.0, 1990.5, 0.25, 48, {}};
    row.snr = 1234.5;
    row.ratio_traces = 47;
    r.rows.push_back(row);
    row.pv = {22.0, 0.0, 0.0, 2, {}};
    row.snr = 3.0;
    row.ratio_traces = 0;
    r.rows.push_back(row);
    r.dispersion.reference_frequency = 20.0;
    r.dispersion.reference_velocity = 1990.0;
    r.dispersion.gamma = 0.0;
    EXPECT_EQ(vspq::csv_text(r),
              "frequency_hz,velocity_m_s,stderr_m_s,fit_velocity_m_s,snr,ratio_traces\n"
              "20.0000,1990.5000,0.2500,1990.0000,1234,47\n"
              "22.0000,,,1990.0000,3,0\n");
    EXPECT_EQ(vspq::quoted("it's a 'plot'.png"), "'it''s a ''plot''.png'");
}

TEST(VspqFigure, LogTicsOfOneTwoFive) {
    const struct {
        double lo, hi;
        std::vector<double> tics;
    } cases[] = {
        {9.0, 290.0, {10, 20, 50, 100, 200}},
        {4.0, 600.0, {5, 10, 20, 50, 100, 200, 500}},
        {0.45, 2.5, {0.5, 1, 2}},
        {30.0, 80.0, {30, 40, 50, 60, 70, 80}},  // one of 1, 2, 5: every multiple
    };
    for (const auto& c : cases) EXPECT_EQ(vspq::log_tics(c.lo, c.hi), c.tics) << c.lo << " " << c.hi;
}

// The figure's script: axes with room past the outermost points (error
// bars included), a log frequency axis labelled 1-2-5, and titles naming
// the gather, window and band and giving each Q with its interval and
// misfit, in red with the reason when the model misses.
TEST(VspqFigure, MarginsTicsAndTitles) {
    vspq::Results r;
    r.first = 3;
    r.last = 50;
    r.fmin = 12.0;
    r.fmax = 262.0;
    vspq::FrequencyRow row;
    row.pv = {12.0, 1958.0, 2.0, 48, {}};  // lowest point 1956 with its bar
    r.rows.push_back(row);
    row.pv = {262.0, 2020.0, 1.0, 48, {}};  // highest 2021
    r.rows.push_back(row);
    r.history_rows.push_back({10.0, 1951.0, 3.0});  // lowest frequency 10 Hz, lowest value 1948
    r.dispersion.reference_frequency = 56.0;
    r.dispersion.reference_velocity = 1988.0;
    r.dispersion.gamma = 0.0106;
    r.dispersion.q = vspq::q_estimate(1.0 / 30.0, 0.001, 100);  // t 1.984: 1/Q 0.03135 to 0.03532
    r.spectral_ratio.q = vspq::q_estimate(0.025, 0.001, 1000);  // t 1.962: 0.02304 to 0.02696
    r.spectral_ratio.time = {0.05, 0.1, 0.29};
    r.spectral_ratio.slope = {0.0, -0.005, -0.024};
    r.spectral_ratio.line_intercept = 0.0001;
    r.spectral_ratio.line_slope = -0.0838;
    const vspq::Subject subject{"/data/runs/well 7.seg", 100.0, 570.0};
    // The ranges the script sets, in order: dispersion then spectral ratios.
    const auto ranges = [](const std::string& script, const std::string& axis) {
        std::vector<std::pair<double, double>> out;
        const std::string key = "set " + axis + "range [";
        for (std::size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + 1)) {
            const std::size_t from = at + key.size(), colon = script.find(':', from);
            out.emplace_back(std::stod(script.substr(from, colon - from)),
                             std::stod(script.substr(colon + 1)));
        }
        return out;
    };
    // Margin of [lo, hi] past the data's [a, b], as fractions of the data's span.
    const auto margins = [](std::pair<double, double> axis, double a, double b) {
        return std::pair{(a - axis.first) / (b - a), (axis.second - b) / (b - a)};
    };
    for (const bool poor : {false, true}) {
        r.dispersion.misfit = {poor ? 500.0 : 120.0, 120, 2.0};
        r.spectral_ratio.misfit = {900.0, 1000, 2.0};
        const std::string s = vspq::plot_script(r, subject, "d.dat", "v.png", true);
        const auto x = ranges(s, "x"), y = ranges(s, "y");
        ASSERT_EQ(x.size(), 2u) << s;
        ASSERT_EQ(y.size(), 2u) << s;
        // Frequencies 10 to 262 Hz on the log axis; velocities 1948 (the
        // history's bar) to 2021 (the measured bar); travel times 0.05 to
        // 0.29 s; slopes 0.0001 (the line) to -0.024.
        const auto [fl, fh] =
            margins({std::log10(x[0].first), std::log10(x[0].second)}, 1.0, std::log10(262.0));
        for (const auto& [axis, a, b] : {std::tuple{y[0], 1948.0, 2021.0}, std::tuple{x[1], 0.05, 0.29},
                                         std::tuple{y[1], -0.024, 0.0001}}) {
            const auto [lo, hi] = margins(axis, a, b);
            EXPECT_GE(lo, 0.05) << a;
            EXPECT_LE(lo, 0.1) << a;
            EXPECT_GE(hi, 0.05) << b;
            EXPECT_LE(hi, 0.1) << b;
        }
        EXPECT_GE(fl, 0.05);
        EXPECT_GE(fh, 0.05);
        EXPECT_NE(s.find("set xtics (\"10\" 10, \"20\" 20, \"50\" 50, \"100\" 100, \"200\" 200)"),
                  std::string::npos)
            << s;
        EXPECT_NE(s.find("'well 7.seg: traces 3 to 50, the window of elevations 100 to 570 m; band 12.0 to "
                         "262.0 Hz'"),
                  std::string::npos)
            << s;
        EXPECT_NE(s.find("Phase velocity, constant-Q fit: Q 30.0 (95 %: 28.3 to 31.9)'.\"\\n\".'misfit "
                         "(reduced chi-square) " +
                         std::string(poor ? "4.17" : "1") + " on 120 dof'"),
                  std::string::npos)
            << s;
        EXPECT_NE(s.find("Spectral ratios, one Q: Q 40.0 (95 %: 37.1 to 43.4)'.\"\\n\".'misfit (reduced "
                         "chi-square) 0.9 on 1000 dof' textcolor default"),
                  std::string::npos)
            << s;
        EXPECT_EQ(
            s.find("constant Q does NOT describe the velocities' textcolor rgb 'red'") != std::string::npos,
            poor)
            << s;
    }
}

// Phase velocities 1955..2000 m/s at 10..100 Hz with bars of 2 m/s, the
// one at 40 Hz (1970 m/s) `wild` m/s wide; the constant-Q curve 1975 m/s at
// 31.6 Hz with gamma 0.01 (1952.4 at 10 Hz, 1997.7 at 100 Hz).
vspq::Results wild_bar_results(double wild) {
    vspq::Results r;
    r.fmin = 10.0;
    r.fmax = 100.0;
    for (int f = 10; f <= 100; f += 10) {
        vspq::FrequencyRow row;
        row.pv = {double(f), 1950.0 + 0.5 * f, f == 40 ? wild : 2.0, 48, {}};
        r.rows.push_back(row);
    }
    r.dispersion.reference_frequency = 31.6;
    r.dispersion.reference_velocity = 1975.0;
    r.dispersion.gamma = 0.01;
    return r;
}

// One wild error bar (6e6 m/s, as a surface gather gave) once set the
// velocity axis to +-6e6 m/s and flattened every point onto one line: the
// axis now stays near the points, the bar is cut at it with a marker at
// each cut end and a key entry, and the other bars are whole.
TEST(VspqFigure, OneWildErrorBarDoesNotSetTheVelocityAxis) {
    for (const double wild : {2.0, 6e6}) {
        const vspq::Results r = wild_bar_results(wild);
        const std::string script = vspq::plot_script(r, {"g.seg", 100.0, 570.0}, "d.dat", "v.png", true);
        const std::string key = "set yrange [";
        const std::size_t at = script.find(key);
        ASSERT_NE(at, std::string::npos) << script;
        const std::size_t colon = script.find(':', at);
        const double lo = std::stod(script.substr(at + key.size(), colon - at - key.size()));
        const double hi = std::stod(script.substr(colon + 1));
        // The points span 1952.4..2000: the axis holds them and reaches at
        // most that span again, and a margin, beyond them.
        EXPECT_LT(lo, 1952.0) << wild;
        EXPECT_GT(hi, 2000.0) << wild;
        EXPECT_GT(lo, 1952.4 - 1.25 * 47.6) << wild;
        EXPECT_LT(hi, 2000.0 + 1.25 * 47.6) << wild;
        const bool cut = wild > 1000.0;
        EXPECT_EQ(script.find("title 'error bar beyond the axis'") != std::string::npos, cut) << script;
        EXPECT_EQ(script.find("index 5 using 1:2 with points") != std::string::npos, cut) << script;
        EXPECT_EQ(script.find("index 6 using 1:2 with points") != std::string::npos, cut) << script;
        // The data: each bar's ends, the wild one's cut inside the axis;
        // the cut ends in the last two blocks.
        const std::string data = vspq::plot_data(r);
        EXPECT_NE(data.find("\n10 1955 1953 1957\n"), std::string::npos) << data;
        const std::size_t row = data.find("\n40 1970 ");
        ASSERT_NE(row, std::string::npos) << data;
        std::istringstream ends(data.substr(row + 9));
        double bar_lo = 0.0, bar_hi = 0.0;
        ends >> bar_lo >> bar_hi;
        EXPECT_NEAR(bar_lo, cut ? vspq::velocity_axis(r).bars.lo : 1970.0 - wild, 1e-3) << data;
        EXPECT_NEAR(bar_hi, cut ? vspq::velocity_axis(r).bars.hi : 1970.0 + wild, 1e-3) << data;
        EXPECT_GE(bar_lo, lo);
        EXPECT_LE(bar_hi, hi);
        const std::size_t top = data.find("# error bars cut at the top");
        const std::size_t bottom = data.find("# error bars cut at the bottom");
        ASSERT_NE(top, std::string::npos);
        ASSERT_NE(bottom, std::string::npos);
        EXPECT_EQ(data.find("\n40 ", top) < bottom, cut) << data;
        EXPECT_EQ(data.find("\n40 ", bottom) != std::string::npos, cut) << data;
    }
}

// The velocity axis on points 1000..1100 m/s (span 100; the curve flat at
// 1050): bars widen it by at most the points' span at each end, then 7 %
// of the span reached is added at each end.
TEST(VspqFigure, VelocityAxisReachesTheBarsWithinThePointsSpan) {
    const struct {
        double bar;                                     // of the point at 1000 m/s (the others: 10 m/s)
        double lo, hi;                                  // the axis expected
    } cases[] = {{10.0, 990.0 - 8.4, 1110.0 + 8.4},     // every bar whole: 990..1110
                 {60.0, 940.0 - 11.9, 1110.0 + 11.9},   // whole: 940..1110
                 {150.0, 900.0 - 17.5, 1150.0 + 17.5},  // cut at 900, whole above
                 {6e6, 900.0 - 21.0, 1200.0 + 21.0}};   // cut at 900 and 1200
    for (const auto& c : cases) {
        vspq::Results r;
        r.fmin = 10.0;
        r.fmax = 30.0;
        const double v[] = {1000.0, 1040.0, 1100.0};
        for (int k = 0; k < 3; ++k) {
            vspq::FrequencyRow row;
            row.pv = {10.0 + 10.0 * k, v[k], k == 0 ? c.bar : 10.0, 48, {}};
            r.rows.push_back(row);
        }
        r.dispersion.reference_frequency = 20.0;
        r.dispersion.reference_velocity = 1050.0;
        const vspq::VelocityAxis axis = vspq::velocity_axis(r);
        EXPECT_NEAR(axis.range.lo, c.lo, 1e-9) << c.bar;
        EXPECT_NEAR(axis.range.hi, c.hi, 1e-9) << c.bar;
        EXPECT_NEAR(axis.bars.lo, 900.0, 1e-9);
        EXPECT_NEAR(axis.bars.hi, 1200.0, 1e-9);
    }
}

// A Q whose fit is rejected (misfit poor) is compared with nothing: no
// verdict on the console, q_agree null in the JSON with the reason.
TEST(VspqOutputs, NoAgreementVerdictOverARejectedFit) {
    const vspq::Misfit good{100.0, 100, 1.0}, poor{900.0, 100, 1.0};
    const struct {
        bool ratio_poor, dispersion_poor;
        std::string reason;  // "" when compared
    } cases[] = {{false, false, ""},
                 {true, false, "the spectral-ratio fit does not describe the data"},
                 {false, true, "the dispersion fit does not describe the data"},
                 {true, true, "the spectral-ratio and dispersion fits do not describe the data"}};
    for (const auto& c : cases) {
        vspq::Results r;
        r.fmin = 10.0;
        r.fmax = 100.0;
        r.dispersion.reference_frequency = 30.0;
        r.dispersion.reference_velocity = 2000.0;
        r.spectral_ratio.q = vspq::q_estimate(0.033, 0.001, 100);
        r.dispersion.q = vspq::q_estimate(0.034, 0.001, 100);
        r.spectral_ratio.misfit = c.ratio_poor ? poor : good;
        r.dispersion.misfit = c.dispersion_poor ? poor : good;
        const std::string summary = vspq::summary_text(r);
        const nlohmann::json j = nlohmann::json::parse(vspq::json_text(r, "g.seg"));
        if (c.reason.empty()) {
            EXPECT_NE(summary.find("\n  the two estimates agree within their uncertainties\n"),
                      std::string::npos)
                << summary;
            EXPECT_EQ(j["q_agree"], true);
            EXPECT_FALSE(j.contains("q_agree_reason"));
        } else {
            EXPECT_NE(summary.find("\n  the two estimates are not compared: " + c.reason + "\n"),
                      std::string::npos)
                << summary;
            EXPECT_EQ(summary.find("agree within"), std::string::npos) << summary;
            EXPECT_EQ(summary.find("DIFFER"), std::string::npos) << summary;
            EXPECT_TRUE(j["q_agree"].is_null()) << c.reason;
            EXPECT_EQ(j["q_agree_reason"], c.reason);
        }
    }
}

// A gather's name goes into the script as a quoted string: a quote is
// doubled, a control character cannot end the line, and only the file's
// own name (not its directories) is shown.
TEST(VspqFigure, GatherNameCannotBreakTheScript) {
    vspq::Results r;
    r.fmin = 10.0;
    r.fmax = 100.0;
    const std::string s =
        vspq::plot_script(r, {"dir/it's\nset output 'x'.seg", -100.0, -570.5}, "d", "v.png", true);
    EXPECT_NE(
        s.find(
            "title 'it''s?set output ''x''.seg: traces 0 to 0, the window of elevations -100 to -570.5 m;"),
        std::string::npos)
        << s;
    EXPECT_EQ(s.find("\nset output 'x'"), std::string::npos) << s;
}

// Names from the file system go into JSON whatever their bytes: what is not
// UTF-8 is written as \xHH, and the JSON document is then valid.
TEST(VspqOutputs, NamesThatAreNotUtf8AreEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"q30.seg", "q30.seg"},
        {"g\xff.seg", "g\\xFF.seg"},
        {"caf\xc3\xa9.seg", "caf\xc3\xa9.seg"},    // é, two bytes
        {"\xe2\x82\xac", "\xe2\x82\xac"},          // €, three bytes
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four bytes
        {"\xc0\xaf", "\\xC0\\xAF"},                // overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},       // a surrogate
        {"end\xe2\x82", "end\\xE2\\x82"},          // cut short
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(vspq::utf8_or_escaped(name), want) << want;
    vspq::Results r;
    const std::string json = vspq::json_text(r, "g\xff.seg");
    EXPECT_NE(json.find("\"gather\": \"g\\\\xFF.seg\""), std::string::npos) << json;
}

}  // namespace

TEST(VspqPiecewise, WindowSlopeIsEndToEndOnAKinkedLine) {
    // Delays across two layers: 1/2000 s/m down to 300 m, 1/2600 below, 48
    // receivers 100..570 m, the kink off the window's middle. A straight line
    // weights the middle of the window most and misses the end-to-end slope
    // by 0.9 %; the broken line (its knots not at the kink) comes within
    // 0.25 %, and says it bends.
    std::vector<double> r, t;
    for (int i = 0; i < 48; ++i) {
        r.push_back(100.0 + 10.0 * i);
        t.push_back(r.back() <= 300.0 ? r.back() / 2000.0 : 0.15 + (r.back() - 300.0) / 2600.0);
    }
    const double truth = (t.back() - t.front()) / (r.back() - r.front());
    const vspq::PiecewiseFit line = vspq::fit_piecewise(r, t, {}, vspq::hinges_for(r, 1));
    const vspq::PiecewiseFit broken =
        vspq::fit_piecewise(r, t, {}, vspq::hinges_for(r, vspq::segments_for(r.size())));
    EXPECT_EQ(broken.hinges.segments(), 4);
    EXPECT_GT(std::fabs(line.mean_slope() / truth - 1.0), 0.008);
    EXPECT_LT(std::fabs(broken.mean_slope() / truth - 1.0), 2.5e-3);
    EXPECT_TRUE(vspq::bends(line, broken, 1e-4));
    EXPECT_FALSE(vspq::bends(line, broken, 0.1));  // a bend smaller than the least that matters
    // On one straight line the two agree and nothing bends.
    for (std::size_t k = 0; k < r.size(); ++k) t[k] = 0.01 + r[k] / 2300.0 + (k % 2 == 0 ? 1e-5 : -1e-5);
    const vspq::PiecewiseFit l2 = vspq::fit_piecewise(r, t, {}, vspq::hinges_for(r, 1));
    const vspq::PiecewiseFit b2 = vspq::fit_piecewise(r, t, {}, vspq::hinges_for(r, 4));
    EXPECT_NEAR(b2.mean_slope() * 2300.0, 1.0, 5e-5);
    EXPECT_FALSE(vspq::bends(l2, b2, 1e-6));
    // Too few points for four segments.
    const std::vector<double> few = {1.0, 2.0, 3.0, 4.0, 5.0};
    EXPECT_THROW(vspq::fit_piecewise(few, few, {}, vspq::hinges_for(few, 4)), std::invalid_argument);
}

TEST(VspqPiecewise, RunsInTheResidualsWidenTheError) {
    EXPECT_DOUBLE_EQ(vspq::lag_one_widening(std::vector<double>{1, -1, 1, -1, 1, -1}), 1.0);
    // A slow wave: lag-one autocorrelation near 0.9, the cap.
    std::vector<double> slow;
    for (int k = 0; k < 200; ++k) slow.push_back(std::sin(0.05 * k));
    EXPECT_NEAR(vspq::lag_one_widening(slow), std::sqrt(1.9 / 0.1), 1e-9);
}

TEST(VspqSpectralRatio, TwoSegmentsGiveTheTravelTimeWeightedQ) {
    // ln A = a_i + b_j - f (p1 t1_i + p2 t2_i): Q 20 over the first 0.1 s of
    // the window, Q 80 over the next 0.3 s. The window's 1/Q is the
    // travel-time-weighted mean (0.1/20 + 0.3/80) / 0.4.
    const int ntr = 20, nf = 8;
    const double p1 = pi / 20.0, p2 = pi / 80.0;
    vspq::RatioCells c;
    c.ntr = ntr;
    c.nf = nf;
    c.m = 2;
    for (int i = 0; i < ntr; ++i) {
        const double t = 0.4 * i / (ntr - 1.0);
        const double t1 = std::min(t, 0.1), t2 = std::max(t - 0.1, 0.0);
        for (int j = 0; j < nf; ++j) {
            const double f = 20.0 + 10.0 * j;
            c.x.push_back(f * t1);
            c.x.push_back(f * t2);
            c.y.push_back(std::cos(1.0 + i) + 0.1 * j - p1 * f * t1 - p2 * f * t2);
            c.w.push_back(1.0);
        }
    }
    std::vector<double> a, b;
    const std::vector<double> times = {0.1, 0.3};
    const vspq::SpectralRatioFit fit = vspq::fit_log_amplitudes(c, times, a, b);
    EXPECT_NEAR(fit.q.inverse_q, (0.1 / 20.0 + 0.3 / 80.0) / 0.4, 1e-12);
    ASSERT_EQ(fit.segment_inverse_q.size(), 2u);
    EXPECT_NEAR(fit.segment_inverse_q[0], 1.0 / 20.0, 1e-12);
    EXPECT_NEAR(fit.segment_inverse_q[1], 1.0 / 80.0, 1e-12);
}
