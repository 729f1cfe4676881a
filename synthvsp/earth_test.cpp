// Tests of synthvsp's earth model: the media's wavenumbers against their
// closed forms and against Kramers-Kronig dispersion, traces against
// analytic wavelets (Ricker and its second derivative, the sweep's
// autocorrelation computed sample by sample), travel times summed by hand
// over layers, mirror-image reflections, the gauge-length notch, the
// receiver effects, and the built program run with the new options.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"
#include "synthvsp/earth.h"

namespace {

using seg::testing::RawRecord;
using seg::testing::read_file;
using seg::testing::read_raw;
using seg::testing::ScratchDir;
using std::numbers::pi;
using namespace synthvsp;

// The Ricker wavelet of peak frequency fp, peak 1 at t = 0:
//     w(t) = (1 - 2 a t^2) exp(-a t^2),  a = pi^2 fp^2,
// whose amplitude spectrum is proportional to (f/fp)^2 exp(-(f/fp)^2).
double ricker(double t, double fp) {
    const double a = pi * pi * fp * fp;
    return (1.0 - 2.0 * a * t * t) * std::exp(-a * t * t);
}

// Its second derivative, worked out by hand:
//     w''(t) = (-6 a + 24 a^2 t^2 - 8 a^3 t^4) exp(-a t^2).
double ricker_second_derivative(double t, double fp) {
    const double a = pi * pi * fp * fp;
    const double t2 = t * t;
    return (-6.0 * a + 24.0 * a * a * t2 - 8.0 * a * a * a * t2 * t2) * std::exp(-a * t2);
}

// Fourier transform at f of samples k dt (double or float).
template <typename T>
std::complex<double> dtft(const std::vector<T>& x, double dt, double f) {
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k)
        sum += static_cast<double>(x[k]) * std::polar(1.0, -2.0 * pi * f * static_cast<double>(k) * dt);
    return sum;
}

// Time of the largest sample, refined by a parabola through its neighbours.
template <typename T>
double peak_time(const std::vector<T>& x, double dt) {
    const auto it = std::max_element(x.begin() + 1, x.end() - 1);
    const std::size_t k = static_cast<std::size_t>(it - x.begin());
    const double a = x[k - 1], b = x[k], c = x[k + 1];
    const double denom = a - 2.0 * b + c;
    return (static_cast<double>(k) + (denom != 0.0 ? 0.5 * (a - c) / denom : 0.0)) * dt;
}

Model one_layer(const Material& m) { return Model{{Layer{0.0, m}}, Reflector{}}; }

Wavelet ricker_wavelet(double fp) {
    Wavelet w;
    w.kind = Wavelet::Kind::ricker;
    w.peak = fp;
    return w;
}

std::vector<double> synthesize(const Model& model, const Wavelet& w, const Effects& fx, int ns, double dt,
                               double t0, const std::vector<Position>& where, std::size_t which) {
    EarthSynthesizer synth(model, w, fx, ns, dt, t0, where);
    std::vector<double> x(static_cast<std::size_t>(ns));
    synth.trace(where[which], which + 1, x);
    return x;
}

double largest(const std::vector<double>& x) {
    double m = 0.0;
    for (double v : x) m = std::max(m, std::fabs(v));
    return m;
}

// ------------------------------------------------------------- media

// Kjartansson's closed forms: c(f) = c0 (f/f0)^g, g = arctan(1/Q)/pi, and
// the loss per unit phase -Im k / Re k = tan(pi g / 2); and the linear solid
// obeys the same relation between 1/Q and the wavenumber's angle.
TEST(EarthMedia, ConstantQWavenumberHasKjartanssonsVelocityAndLoss) {
    for (const double q : {5.0, 30.0, 200.0}) {
        const Material m = constant_q(2500.0, 80.0, q);
        const double g = std::atan(1.0 / q) / pi;
        for (const double f : {3.0, 40.0, 80.0, 400.0}) {
            const std::complex<double> k = wavenumber(m, f);
            EXPECT_NEAR(phase_velocity(m, f), 2500.0 * std::pow(f / 80.0, g), 1e-9 * 2500.0) << q << " " << f;
            EXPECT_NEAR(-k.imag() / k.real(), std::tan(pi * g / 2.0), 1e-12) << q << " " << f;
            EXPECT_NEAR(inverse_q(m, f), 1.0 / q, 1e-12);
        }
    }
    const Material none = constant_q(1800.0, 100.0, std::numeric_limits<double>::infinity());
    EXPECT_EQ(wavenumber(none, 50.0), std::complex<double>(2.0 * pi * 50.0 / 1800.0, 0.0));
    EXPECT_EQ(inverse_q(constant_q(1800.0, 100.0, 0.0), 50.0), 0.0);
}

// The linear solid: its mean 1/Q over the band, integrated here on a fine
// linear grid, is the target; its velocity at f0 is c0; and the loss angle
// of its wavenumber is half that of its modulus, as for any medium.
TEST(EarthMedia, LinearSolidMeetsItsMeanQ) {
    struct Case {
        double q, flo, fhi;
        int n;
    };
    for (const Case c : {Case{30.0, 1.0, 1000.0, 12}, Case{10.0, 5.0, 500.0, 8}, Case{100.0, 2.0, 300.0, 6},
                         Case{40.0, 50.0, 50.0, 1}}) {
        const Material m = linear_solid(2000.0, 60.0, c.q, c.flo, c.fhi, c.n);
        double mean = inverse_q(m, c.flo);
        if (c.fhi > c.flo) {
            double sum = 0.0;
            constexpr int kSteps = 200000;
            const double h = (c.fhi - c.flo) / kSteps;
            for (int j = 0; j <= kSteps; ++j)
                sum += (j == 0 || j == kSteps ? 0.5 : 1.0) * inverse_q(m, c.flo + j * h);
            mean = sum * h / (c.fhi - c.flo);
        }
        EXPECT_NEAR(mean, 1.0 / c.q, 1e-4 / c.q) << c.q;
        EXPECT_NEAR(phase_velocity(m, 60.0), 2000.0, 1e-9) << c.q;
        for (const double f : {c.flo, std::sqrt(c.flo * c.fhi), c.fhi}) {
            const std::complex<double> k = wavenumber(m, f);
            EXPECT_LT(k.imag(), 0.0);
            EXPECT_NEAR(-k.imag() / k.real(), std::tan(std::atan(inverse_q(m, f)) / 2.0), 1e-12) << c.q;
        }
    }
}

// Kramers-Kronig: a causal medium's dispersion follows from its loss. Where
// Q varies slowly over a few octaves either side (the centre of a band many
// decades wide), d ln c / d ln f = arctan(1/Q) / pi, as for constant Q; the
// slope is measured here by differencing the phase velocity.
TEST(EarthMedia, LinearSolidDispersionIsTheOneItsLossImplies) {
    struct Case {
        double q, flo, fhi;
        int n;
    };
    for (const Case c : {Case{30.0, 0.1, 1e4, 40}, Case{60.0, 0.01, 1e5, 28}}) {
        const Material m = linear_solid(2000.0, 60.0, c.q, c.flo, c.fhi, c.n);
        const double fc = std::sqrt(c.flo * c.fhi), eps = 1e-3;
        const double slope =
            (std::log(phase_velocity(m, fc * (1.0 + eps))) - std::log(phase_velocity(m, fc / (1.0 + eps)))) /
            (2.0 * std::log1p(eps));
        const double expected = std::atan(inverse_q(m, fc)) / pi;
        EXPECT_NEAR(slope, expected, 0.01 * expected) << c.q;
    }
}

TEST(EarthMedia, UnreachableMeanQIsRefused) {
    EXPECT_THROW((void)linear_solid(2000.0, 60.0, 0.5, 10.0, 20.0, 1), std::domain_error);
}

// ------------------------------------------------------ lossless traces

// A lossless trace is the analytic Ricker wavelet at t0 + r / c0, sample for
// sample; with spreading and a gain it is scaled by those alone.
TEST(EarthTrace, LosslessRickerIsTheAnalyticWaveletAtTheTravelTime) {
    struct Case {
        const char* what;
        double c0, fp, t0, offset, source_depth, depth;
    };
    const double dt = 0.0005;
    const int ns = 1500;
    for (const Case c : {Case{"vertical", 2000.0, 40.0, 0.0, 0.0, 0.0, 333.3},
                         Case{"offset, buried source, delay", 3100.0, 55.0, 0.05, 271.7, 12.5, 900.1},
                         Case{"receiver above the source", 1500.0, 25.0, 0.1, 40.0, 600.0, 123.4}}) {
        const Model model = one_layer(lossless(c.c0));
        const std::vector<Position> where = {{c.offset, c.source_depth, c.depth}};
        const std::vector<double> x =
            synthesize(model, ricker_wavelet(c.fp), Effects{}, ns, dt, c.t0, where, 0);
        const double arrival = c.t0 + std::hypot(c.offset, c.depth - c.source_depth) / c.c0;
        double worst = 0.0;
        for (int k = 0; k < ns; ++k)
            worst =
                std::max(worst, std::fabs(x[static_cast<std::size_t>(k)] - ricker(k * dt - arrival, c.fp)));
        EXPECT_LT(worst, 1e-6) << c.what;
        EXPECT_NEAR(travel_time(model, where[0], 30.0), arrival - c.t0, 1e-12) << c.what;
    }
}

// --------------------------------------------------- constant-Q traces

// Between two receivers in a Q = 10 layer the spectral ratio falls as
// exp(-omega dt tan(pi g / 2)), dt = (r2 - r1) / c(f): the exact constant-Q
// loss. The textbook exp(-pi f dt / Q) is 1/(4 Q^2) = 0.25 % weaker in the
// exponent, and the bound is set to see that.
TEST(EarthTrace, ConstantQSpectralRatioIsTheExactDecay) {
    const double q = 10.0, c0 = 2000.0, f0 = 100.0, dt = 0.0005;
    const Model model = one_layer(constant_q(c0, f0, q));
    // Wide tapers and the arrivals mid-trace: the wavelets' tails die out
    // inside the trace, so its Fourier transform is the arrival's spectrum.
    Wavelet band;
    band.band = Band{2.0, 30.0, 150.0, 350.0};
    const std::vector<Position> where = {{30.0, 0.0, 150.0}, {30.0, 0.0, 250.0}};
    EarthSynthesizer synth(model, band, Effects{}, 6000, dt, 1.4, where);
    std::vector<double> a(6000), b(6000);
    synth.trace(where[0], 1, a);
    synth.trace(where[1], 2, b);
    const double dr = std::hypot(30.0, 250.0) - std::hypot(30.0, 150.0);
    const double g = std::atan(1.0 / q) / pi;
    bool textbook_seen = false;
    for (const double f : {30.0, 60.0, 100.0, 150.0, 180.0}) {
        const double c = c0 * std::pow(f / f0, g);
        const double delay = dr / c;
        const std::complex<double> ratio = dtft(b, dt, f) / dtft(a, dt, f);
        const double exact = -2.0 * pi * f * delay * std::tan(pi * g / 2.0);
        const double textbook = -pi * f * delay / q;
        EXPECT_NEAR(std::log(std::abs(ratio)), exact, 3e-4) << f << " Hz";
        textbook_seen = textbook_seen || std::fabs(std::log(std::abs(ratio)) - textbook) > 3e-3;
        // Phase: the delay at c(f), the whole periods taken from the model.
        const double turned = std::arg(ratio * std::polar(1.0, 2.0 * pi * f * delay));
        EXPECT_NEAR(turned, 0.0, 1e-5) << f << " Hz";
    }
    EXPECT_TRUE(textbook_seen) << "the bound cannot tell the exact loss from the textbook one";
}

// ------------------------------------------------------------ layers

// Two layers: a receiver below the interface arrives at the sum of the two
// layers' times along the straight ray, its length shared by the vertical
// extent in each (worked out here from the geometry).
TEST(EarthLayers, TimeBelowAnInterfaceIsTheSumOfTheLayerTimes) {
    const double c1 = 1500.0, c2 = 3000.0, h = 200.0;
    const Position p{100.0, 0.0, 500.0};
    const double r = std::hypot(100.0, 500.0);
    const double by_hand = r * (h / 500.0) / c1 + r * (300.0 / 500.0) / c2;
    const Model lossless2{{Layer{0.0, lossless(c1)}, Layer{h, lossless(c2)}}, Reflector{}};
    EXPECT_NEAR(travel_time(lossless2, p, 50.0), by_hand, 1e-12);
    const std::vector<double> x =
        synthesize(lossless2, ricker_wavelet(40.0), Effects{}, 1000, 0.0005, 0.0, {p}, 0);
    EXPECT_NEAR(peak_time(x, 0.0005), by_hand, 0.01 * 0.0005);

    // Lossy layers: each layer's time at its own constant-Q velocity.
    const Model lossy2{{Layer{0.0, constant_q(c1, 100.0, 20.0)}, Layer{h, constant_q(c2, 100.0, 60.0)}},
                       Reflector{}};
    for (const double f : {20.0, 100.0, 250.0}) {
        const double v1 = c1 * std::pow(f / 100.0, std::atan(1.0 / 20.0) / pi);
        const double v2 = c2 * std::pow(f / 100.0, std::atan(1.0 / 60.0) / pi);
        EXPECT_NEAR(travel_time(lossy2, p, f), r * 0.4 / v1 + r * 0.6 / v2, 1e-12) << f;
        // A receiver in the upper layer sees that layer only.
        const Position up{100.0, 0.0, 150.0};
        EXPECT_NEAR(end_to_end_velocity(lossy2, up, Position{100.0, 0.0, 180.0}, f), v1, 1e-9 * v1) << f;
    }
}

// The reflection arrives at the mirror-image time, with the coefficient as
// its height; with spreading, each wave falls as r_ref / its path length.
TEST(EarthLayers, ReflectionIsTheMirrorImageArrival) {
    const double c = 2000.0, fp = 50.0, dt = 0.0005, zr = 600.0, coeff = -0.4;
    Model model = one_layer(lossless(c));
    model.reflector = Reflector{zr, coeff};
    const std::vector<Position> where = {{50.0, 0.0, 100.0}, {50.0, 0.0, 200.0}};
    const double r = std::hypot(50.0, 200.0);
    const double mirror = std::hypot(50.0, zr + (zr - 200.0));
    EXPECT_NEAR(reflection_time(model, where[1], 80.0), mirror / c, 1e-12);
    for (const bool spreading : {false, true}) {
        Effects fx;
        fx.spreading = spreading;
        const std::vector<double> x = synthesize(model, ricker_wavelet(fp), fx, 1500, dt, 0.0, where, 1);
        const double r_ref = std::hypot(50.0, 100.0);
        const double gd = spreading ? r_ref / r : 1.0, gr = coeff * (spreading ? r_ref / mirror : 1.0);
        double worst = 0.0;
        for (int k = 0; k < 1500; ++k) {
            const double t = k * dt;
            const double expected = gd * ricker(t - r / c, fp) + gr * ricker(t - mirror / c, fp);
            worst = std::max(worst, std::fabs(x[static_cast<std::size_t>(k)] - expected));
        }
        EXPECT_LT(worst, 1e-6) << (spreading ? "with spreading" : "without spreading");
    }
}

// The travel-time-weighted 1/Q of a path through two constant-Q layers,
// weights worked out by hand from each layer's share of the delay.
TEST(EarthLayers, WindowInverseQWeightsEachLayerByItsShareOfTheDelay) {
    const double q1 = 20.0, q2 = 80.0;
    const Model model{
        {Layer{0.0, constant_q(1800.0, 100.0, q1)}, Layer{300.0, constant_q(2600.0, 100.0, q2)}},
        Reflector{}};
    const Position a{0.0, 0.0, 200.0}, b{0.0, 0.0, 700.0};
    // Vertical rays: 100 m of layer 1 and 400 m of layer 2 between a and b.
    const auto at = [&](double f) {
        const double t1 = 100.0 / (1800.0 * std::pow(f / 100.0, std::atan(1.0 / q1) / pi));
        const double t2 = 400.0 / (2600.0 * std::pow(f / 100.0, std::atan(1.0 / q2) / pi));
        return (t1 / q1 + t2 / q2) / (t1 + t2);
    };
    EXPECT_NEAR(window_inverse_q(model, a, b, 60.0, 60.0), at(60.0), 1e-12);
    double sum = 0.0;
    constexpr int kSteps = 20000;
    for (int j = 0; j <= kSteps; ++j)
        sum += (j == 0 || j == kSteps ? 0.5 : 1.0) * at(20.0 + j * (180.0 / kSteps));
    EXPECT_NEAR(window_inverse_q(model, a, b, 20.0, 200.0), sum / kSteps, 1e-9);
}

// ------------------------------------------------------------ wavelets

// The correlated sweep's spectrum by stationary phase: each frequency is
// swept once, at t_f = T (f - f1) / (f2 - f1), with power proportional to
// the taper's square there: about flat inside the band (Fresnel ripples of
// a few per cent), a quarter in the middle of each taper, next to nothing
// outside.
TEST(EarthWavelet, KlauderSpectrumFollowsTheSweep) {
    const double f1 = 20.0, f2 = 80.0, T = 4.0, dt = 0.002;
    const int n = 8192;
    const std::vector<double> w = klauder_spectrum(f1, f2, T, dt, n);
    const double df = 1.0 / (n * dt);
    const auto at = [&](double f) { return w[static_cast<std::size_t>(std::lround(f / df))]; };
    EXPECT_DOUBLE_EQ(*std::max_element(w.begin(), w.end()), 1.0);
    double plateau = 0.0;  // mean over the middle of the band
    int count = 0;
    for (double f = 30.0; f <= 70.0; f += df, ++count) plateau += at(f);
    plateau /= count;
    for (double f = 30.0; f <= 70.0; f += 1.0) EXPECT_NEAR(at(f) / plateau, 1.0, 0.15) << f;
    const double taper = sweep_taper(T);  // 0.1 s: 1.5 Hz of sweep
    const double rate = (f2 - f1) / T;
    // Averaged over a few bins: the Fresnel ripple is fast there.
    const auto smooth = [&](double f) {
        double s = 0.0;
        for (int j = -2; j <= 2; ++j) s += at(f + j * df);
        return s / 5.0;
    };
    EXPECT_NEAR(smooth(f1 + rate * taper / 2.0) / plateau, 0.25, 0.08);
    EXPECT_NEAR(smooth(f2 - rate * taper / 2.0) / plateau, 0.25, 0.08);
    // 15 Hz and more outside the sweep.
    for (const double f : {2.0, 5.0, 95.0, 120.0}) EXPECT_LT(at(f), 2e-3 * plateau) << f;
}

// The lossless vibroseis trace is the sweep's autocorrelation, computed
// here sample by sample, at the travel time, normalised at zero lag.
TEST(EarthWavelet, VibroseisTraceIsTheSweepsAutocorrelation) {
    const double f1 = 8.0, f2 = 60.0, T = 1.0, dt = 0.002, c = 2000.0;
    std::vector<double> sweep;
    const double taper = sweep_taper(T);
    for (int j = 0; j * dt < T; ++j) {
        const double t = j * dt;
        double a = 1.0;
        if (t < taper) a = 0.5 - 0.5 * std::cos(pi * t / taper);
        if (T - t < taper) a = std::min(a, 0.5 - 0.5 * std::cos(pi * (T - t) / taper));
        sweep.push_back(a * std::sin(2.0 * pi * (f1 * t + (f2 - f1) * t * t / (2.0 * T))));
    }
    const auto ac = [&](int lag) {
        double s = 0.0;
        for (std::size_t j = 0; j + static_cast<std::size_t>(std::abs(lag)) < sweep.size(); ++j)
            s += sweep[j] * sweep[j + static_cast<std::size_t>(std::abs(lag))];
        return s;
    };
    Wavelet w;
    w.kind = Wavelet::Kind::vibroseis;
    w.sweep_low = f1;
    w.sweep_high = f2;
    w.sweep_length = T;
    // Arrival at 1.2 s, exactly on sample 600.
    const std::vector<Position> where = {{0.0, 0.0, 2400.0}};
    const int ns = 1400;
    const std::vector<double> x = synthesize(one_layer(lossless(c)), w, Effects{}, ns, dt, 0.0, where, 0);
    const double zero = ac(0);
    double worst = 0.0;
    for (int k = 0; k < ns; ++k)
        worst = std::max(worst, std::fabs(x[static_cast<std::size_t>(k)] - ac(k - 600) / zero));
    EXPECT_LT(worst, 1e-9);
}

// ------------------------------------------------------------- fibre

// A point fibre channel on a vertical ray records strain rate: for a
// downgoing wave U(t - z/c) that is -U''/c, here with U the Ricker wavelet.
TEST(EarthFibre, PointChannelIsTheSecondDerivativeOverC) {
    const double c = 2500.0, fp = 30.0, dt = 0.0005;
    Effects fx;
    fx.fibre = true;
    const std::vector<Position> where = {{0.0, 0.0, 500.0}};
    const std::vector<double> x =
        synthesize(one_layer(lossless(c)), ricker_wavelet(fp), fx, 1000, dt, 0.0, where, 0);
    double worst = 0.0, top = 0.0;
    for (int k = 0; k < 1000; ++k) {
        const double expected = -ricker_second_derivative(k * dt - 500.0 / c, fp) / c;
        top = std::max(top, std::fabs(expected));
        worst = std::max(worst, std::fabs(x[static_cast<std::size_t>(k)] - expected));
    }
    EXPECT_LT(worst, 1e-6 * top);
}

// The gauge length G averages strain along the fibre: its first notch is at
// f = c / (G cos theta), for a vertical ray and for one at 45 degrees, and
// the spectrum just below the notch is not small.
TEST(EarthFibre, GaugeLengthNotchesTheSpectrumAtCOverGCosTheta) {
    const double c = 2000.0, dt = 0.0005, gauge = 20.0;
    Effects fx;
    fx.fibre = true;
    fx.gauge_length = gauge;
    Wavelet band;
    band.band = Band{5.0, 10.0, 300.0, 400.0};
    for (const double offset : {0.0, 400.0}) {
        const std::vector<Position> where = {{offset, 0.0, 400.0}};
        const std::vector<double> x = synthesize(one_layer(lossless(c)), band, fx, 2000, dt, 0.1, where, 0);
        const double cos_theta = 400.0 / std::hypot(offset, 400.0);
        const double notch = c / (gauge * cos_theta);
        const double at_notch = std::abs(dtft(x, dt, notch));
        const double below = std::abs(dtft(x, dt, 0.6 * notch));
        EXPECT_LT(at_notch, 1e-4 * below) << "offset " << offset;
        EXPECT_GT(std::abs(dtft(x, dt, 0.97 * notch)), 1e-2 * below) << "offset " << offset;
    }
}

// ---------------------------------------------------- receiver effects

// Statics shift each trace by its own draw, gains scale it: both measured on
// lossless Ricker traces and compared with the draws of the trace's streams;
// over many traces the draws have the asked-for spread.
TEST(EarthEffects, StaticsAndGainsMoveAndScaleEachTrace) {
    const double c = 2000.0, dt = 0.0005, rms = 0.004, sigma = 0.2;
    const std::uint64_t seed = 99;
    Effects fx;
    fx.static_rms = rms;
    fx.gain_sigma = sigma;
    fx.seed = seed;
    std::vector<Position> where;
    for (int i = 0; i < 6; ++i) where.push_back({0.0, 0.0, 200.0 + 50.0 * i});
    EarthSynthesizer synth(one_layer(lossless(c)), ricker_wavelet(40.0), fx, 1200, dt, 0.05, where);
    std::vector<double> x(1200);
    for (std::size_t i = 0; i < where.size(); ++i) {
        synth.trace(where[i], i + 1, x);
        const double shift = receiver_static(seed, i + 1, rms);
        const double gain = receiver_gain(seed, i + 1, sigma);
        EXPECT_NEAR(peak_time(x, dt), 0.05 + where[i].depth / c + shift, 0.01 * dt) << i;
        EXPECT_NEAR(largest(x), gain, 2e-3 * gain) << i;
    }
    // The draws: normal, RMS and log-gain spread as asked, within sampling error.
    double s2 = 0.0, g2 = 0.0;
    constexpr int kDraws = 2000;
    for (int i = 1; i <= kDraws; ++i) {
        s2 += std::pow(receiver_static(seed, static_cast<std::uint64_t>(i), rms), 2);
        g2 += std::pow(std::log(receiver_gain(seed, static_cast<std::uint64_t>(i), sigma)), 2);
    }
    EXPECT_NEAR(std::sqrt(s2 / kDraws), rms, 0.05 * rms);
    EXPECT_NEAR(std::sqrt(g2 / kDraws), sigma, 0.05 * sigma);
}

// ------------------------------------------------------ the program

struct RunResult {
    int status;
    std::string err;
};

RunResult run(const std::vector<std::string>& args) {
    const seg::testing::ProgramRun r = seg::testing::run_program("synthvsp", args);
    return {r.status, r.err};
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Noise: its RMS over the gather (noisy minus clean, same seed) is the asked
// fraction of the clean gather's peak, band-limited noise keeps out of its
// band's complement, and the seed alone decides the bytes.
TEST(EarthProgram, NoiseHasItsLevelBandAndSeed) {
    ScratchDir dir;
    const std::vector<std::string> base = {"--depths",    "100,10,40", "--ns", "1000",   "--q", "30",
                                           "--spreading", "--gains",   "0.1",  "--seed", "5"};
    ASSERT_EQ(run(with({"--out", "clean.seg"}, base)).status, 0);
    const std::vector<RawRecord> clean = read_raw("clean.seg");
    double peak = 0.0;
    for (const RawRecord& r : clean)
        for (float v : r.samples) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    struct Case {
        std::vector<std::string> args;
        double lo, hi;  // band, Hz; hi 0: white
    };
    for (const Case& c : {Case{{"--noise-peak", "0.2"}, 0.0, 0.0},
                          Case{{"--noise-peak", "0.05", "--noise-band", "40,120"}, 40.0, 120.0}}) {
        const double level = std::stod(c.args[1]);
        ASSERT_EQ(run(with(with({"--out", "a.seg"}, base), c.args)).status, 0);
        ASSERT_EQ(run(with(with({"--out", "b.seg"}, base), c.args)).status, 0);
        ASSERT_EQ(run(with(with({"--out", "c.seg"}, base), with(c.args, {"--seed", "6"}))).status, 0);
        EXPECT_EQ(read_file("a.seg"), read_file("b.seg")) << c.args[1];
        EXPECT_NE(read_file("a.seg"), read_file("c.seg")) << c.args[1];
        const std::vector<RawRecord> noisy = read_raw("a.seg");
        ASSERT_EQ(noisy.size(), clean.size());
        double sum = 0.0, outside = 0.0, total = 0.0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < noisy.size(); ++i) {
            std::vector<double> n(noisy[i].samples.size());
            for (std::size_t k = 0; k < n.size(); ++k) {
                n[k] = static_cast<double>(noisy[i].samples[k]) - static_cast<double>(clean[i].samples[k]);
                sum += n[k] * n[k];
            }
            count += n.size();
            if (c.hi > 0.0 && i < 4)
                for (double f = 2.0; f < 1000.0; f += 2.0) {
                    const double p = std::norm(dtft(n, 0.0005, f));
                    total += p;
                    if (f < c.lo || f > c.hi) outside += p;
                }
        }
        EXPECT_NEAR(std::sqrt(sum / count), level * peak, 0.03 * level * peak) << c.args[1];
        if (c.hi > 0.0) {
            EXPECT_LT(outside, 1e-6 * total);
        }
    }
}

// The layered table and truth file against travel times summed by hand:
// receivers from 100 m (upper layer) to 570 m (lower layer), source 30 m
// off the well.
TEST(EarthProgram, LayeredTableAndTruthFollowTheLayers) {
    ScratchDir dir;
    ASSERT_EQ(run({"--out", "g.seg", "--layers", "0:2000:30,300:3000:inf", "--depths", "100,10,48", "--truth",
                   "t.json", "--freqs", "20,200,30"})
                  .status,
              0);
    const double g1 = std::atan(1.0 / 30.0) / pi;
    const double ra = std::hypot(30.0, 100.0), rb = std::hypot(30.0, 570.0);
    const auto time_b = [&](double f) {
        return rb * (300.0 / 570.0) / (2000.0 * std::pow(f / 100.0, g1)) + rb * (270.0 / 570.0) / 3000.0;
    };
    const auto velocity = [&](double f) {
        return (rb - ra) / (time_b(f) - ra / (2000.0 * std::pow(f / 100.0, g1)));
    };
    std::istringstream table(read_file("g.vel"));
    std::string line;
    ASSERT_TRUE(std::getline(table, line));
    EXPECT_NE(line.find("end-to-end phase velocity between the first and the last receiver"),
              std::string::npos)
        << line;
    int rows = 0;
    while (std::getline(table, line)) {
        double f = 0.0, v = 0.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &f, &v), 2) << line;
        EXPECT_NEAR(v, velocity(f), 6e-5) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 7);

    const std::string truth = read_file("t.json");
    const auto number = [&](const std::string& key) {
        const std::size_t at = truth.find("\"" + key + "\": ");
        EXPECT_NE(at, std::string::npos) << key;
        return at == std::string::npos ? 0.0 : std::stod(truth.substr(at + key.size() + 4));
    };
    EXPECT_NEAR(number("first_distance"), ra, 1e-6);
    EXPECT_NEAR(number("last_distance"), rb, 1e-6);
    // Over the flat band 20..200 Hz, the lower layer lossless: the weight of
    // the upper layer's delay, averaged over the band, over Q 30.
    double sum = 0.0;
    constexpr int kSteps = 20000;
    for (int j = 0; j <= kSteps; ++j) {
        const double f = 20.0 + j * (180.0 / kSteps);
        const double c1 = 2000.0 * std::pow(f / 100.0, g1);
        const double t1 = (rb * 300.0 / 570.0 - ra) / c1, t2 = rb * (270.0 / 570.0) / 3000.0;
        sum += (j == 0 || j == kSteps ? 0.5 : 1.0) * (t1 / 30.0) / (t1 + t2);
    }
    EXPECT_NEAR(number("window_inverse_q"), sum / kSteps, 1e-9);
    EXPECT_NE(truth.find("\"band\": [20, 200]"), std::string::npos) << truth;
    const std::size_t v = truth.find("\"end_to_end_velocity\": [");
    ASSERT_NE(v, std::string::npos);
    EXPECT_NEAR(std::stod(truth.substr(v + 24)), velocity(20.0), 1e-6);
}

// The earth model's lossless one-layer gather is the constant-Q
// synthesiser's lossless gather: two routes to the same arrivals.
TEST(EarthProgram, LosslessEarthGatherMatchesTheClassicOne) {
    ScratchDir dir;
    const std::vector<std::string> base = {"--q",      "inf", "--depths", "50,25,12",
                                           "--offset", "77",  "--t0",     "0.02"};
    ASSERT_EQ(run(with({"--out", "classic.seg"}, base)).status, 0);
    ASSERT_EQ(run(with({"--out", "earth.seg", "--wavelet", "band"}, base)).status, 0);
    const std::vector<RawRecord> a = read_raw("classic.seg"), b = read_raw("earth.seg");
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].header, b[i].header);
        for (std::size_t k = 0; k < a[i].samples.size(); ++k)
            ASSERT_NEAR(a[i].samples[k], b[i].samples[k], 2e-6) << "trace " << i + 1 << " sample " << k;
    }
    EXPECT_EQ(read_file("classic.vel"), read_file("earth.vel"));
}

struct BadCase {
    std::vector<std::string> args;
    const char* option;  // named in the message
};

TEST(EarthProgram, UnusableEarthOptionsAreRefusedNamingTheOption) {
    ScratchDir dir;
    for (const BadCase& c : std::vector<BadCase>{
             {{"--layers", "0:2000:30,500:2500:40,400:3000:50"}, "--layers"},
             {{"--layers", "10:2000:30"}, "--layers"},
             {{"--layers", "0:-2000:30"}, "--layers"},
             {{"--layers", "0:2000"}, "--layers"},
             {{"--layers", "0:2000:-5"}, "--layers"},
             {{"--sls", "100,10,4"}, "--sls"},
             {{"--sls", "1,1000,0"}, "--sls"},
             {{"--sls", "10,20,1", "--q", "0.5"}, "--sls"},
             {{"--reflection", "250,0.5"}, "--reflection"},
             {{"--reflection", "900,1.5"}, "--reflection"},
             {{"--wavelet", "gabor:30"}, "--wavelet"},
             {{"--wavelet", "ricker:300"}, "--wavelet"},
             {{"--wavelet", "vibroseis:10:1200:4"}, "--wavelet"},
             {{"--wavelet", "vibroseis:50:10:4"}, "--wavelet"},
             {{"--gauge-length", "10"}, "--gauge-length"},
             {{"--fibre", "--gauge-length", "-1"}, "--gauge-length"},
             {{"--noise-peak", "0.1", "--noise-band", "10,1500"}, "--noise-band"},
             {{"--noise-band", "10,100"}, "--noise-band"},
             {{"--noise-peak", "0.1", "--noise", "0.1"}, "--noise-peak"},
             {{"--noise-peak", "-1"}, "--noise-peak"},
             {{"--gains", "-0.1"}, "--gains"},
             {{"--statics", "nan"}, "--statics"},
             {{"--truth", "g.seg"}, "--truth"},
             {{"--truth", "t.json", "--depths", "100,10,1"}, "--truth"},
             {{"--spreading", "--offset", "0", "--depths", "0,10,3"}, "--spreading"},
         }) {
        const RunResult r = run(with({"--out", "g.seg", "--depths", "100,10,20"}, c.args));
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_EQ(r.status, 2) << what << r.err;
        EXPECT_NE(r.err.find(std::string("synthvsp: ") + c.option), std::string::npos) << what << r.err;
        EXPECT_FALSE(std::filesystem::exists("g.seg")) << what;
        EXPECT_FALSE(std::filesystem::exists("g.vel")) << what;
    }
}

}  // namespace
