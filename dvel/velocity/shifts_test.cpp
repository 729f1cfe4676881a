/*
 * Checks the running-sum smoother, the signal gate and the time-shift measurement against values
 * worked out by hand. The tests climb in that order, because measure_shifts takes its gate from
 * fsignal, and fsignal smooths the squared stack with boxit. The smoother gets plain vectors; the
 * other tests build a Gather whose reader, geometry, window and work arrays go to the call under
 * test. Its receivers share one depth, so the traces stack without moveout and the trial velocity
 * does not enter the expected numbers. Expected sample numbers count from 1.
 */
#include "dvel/velocity/shifts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dvel/velocity/velocity_testing.h"

namespace dvel {
namespace {

using testing::Gather;
using testing::Receiver;

TEST(Boxit, MakesTheLengthOdd) {
    struct Case {
        int in, out;
    };
    // The integer division does the work: 100 / 2 = 50 gives 2 * 50 + 1 = 101, and 101 / 2 is also
    // 50, so odd lengths stay as they are. Lengths beyond the 20 samples are adjusted too, because
    // this happens before boxit compares n with L.
    const Case cases[] = {{100, 101}, {50, 51}, {101, 101}, {2, 3}, {1, 1}, {0, 1}, {7, 7}};
    for (const Case& c : cases) {
        std::vector<float> x(20, 1.0f), y(20), w(20);
        int L = c.in;
        boxit(20, x, y, w, L, -1, 1);
        EXPECT_EQ(L, c.out) << c.in;
    }
}

TEST(Boxit, RunningSumsAgainstHandValues) {
    const std::vector<float> x = {1, 2, 4, 8, 16, 32, 64};
    struct Case {
        const char* what;
        std::vector<float> x;
        int L, itype, npass;
        std::vector<float> want;
    };
    // The scale is applied once, after the last pass, so two passes over 3 smooth the unscaled
    // sums 7, 7, 14, 28, 56, 112, 112 into 28, 28, 49, 98, 196, 280, 280 and then divide by 9.
    // With itype 1 the first sample is 3 * 1 - 7 = -4, divided by 3. Three samples under a window
    // of 5 all get (1 + 2 + 3) / 5.
    const Case cases[] = {
        // Window sums 7, 14, 28, 56, 112 centred on samples 2..6; the ends
        // repeat the nearest full-window sum.
        {"mean over 3", x, 3, -1, 1, {7 / 3.f, 7 / 3.f, 14 / 3.f, 28 / 3.f, 56 / 3.f, 112 / 3.f, 112 / 3.f}},
        {"mean over 4 made 5",
         x,
         4,
         -1,
         1,
         {31 / 5.f, 31 / 5.f, 31 / 5.f, 62 / 5.f, 124 / 5.f, 124 / 5.f, 124 / 5.f}},
        {"two passes over 3",
         x,
         3,
         -1,
         2,
         {28 / 9.f, 28 / 9.f, 49 / 9.f, 98 / 9.f, 196 / 9.f, 280 / 9.f, 280 / 9.f}},
        {"input minus mean",
         x,
         3,
         0,
         1,
         {1 - 7 / 3.f, 2 - 7 / 3.f, 4 - 14 / 3.f, 8 - 28 / 3.f, 16 - 56 / 3.f, 32 - 112 / 3.f,
          64 - 112 / 3.f}},
        {"L times sample minus sum",
         x,
         3,
         1,
         1,
         {-4 / 3.f, -1 / 3.f, -2 / 3.f, -4 / 3.f, -8 / 3.f, -16 / 3.f, 80 / 3.f}},
        {"L of 1 passes through", x, 1, -1, 1, x},
        {"L of 0 passes through", x, 0, -1, 1, x},
        {"trace not longer than L", {1, 2, 3}, 4, -1, 1, {6 / 5.f, 6 / 5.f, 6 / 5.f}},
        {"trace as long as L", {1, 2, 3}, 3, -1, 1, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.x.size());
        // Filled with a value no case expects, so a sample boxit fails to write shows up. The
        // three arrays must be distinct, since x is read again at the end when itype is 0.
        std::vector<float> y(c.x.size(), -99.0f), w(c.x.size(), -99.0f);
        int L = c.L;
        boxit(n, c.x, y, w, L, c.itype, c.npass);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], c.want[i], 2e-5f) << "sample " << i + 1;
    }
}

TEST(Boxit, NothingForAnEmptyTrace) {
    std::vector<float> x = {1, 2}, y = {5, 6}, w = {7, 8};
    int L = 4;
    // The return for n <= 0 comes before the length is made odd, so L stays 4 instead of becoming
    // 5.
    boxit(0, x, y, w, L, -1, 1);
    EXPECT_EQ(y, (std::vector<float>{5, 6}));
    EXPECT_EQ(L, 4);
}

// Receivers at one depth (no moveout at any velocity).
Receiver level(std::vector<float> samples, float angle = 0.0f) {
    return Receiver{std::move(samples), 1000.0f, 1.0f, angle};
}

// Builds a zero trace with the given amplitudes at sample numbers counted from 1, as in
// SignalGate: {301, 1} sets element 300. Numbers must lie in 1..n, as nothing checks them.
std::vector<float> spikes(int n, std::initializer_list<std::pair<int, float>> at) {
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    for (const auto& [k, a] : at) x[static_cast<std::size_t>(k - 1)] = a;
    return x;
}

TEST(Fsignal, SmoothingLengthIsOnePeriod) {
    // A single-trace window with a unit spike at sample 301: its stack power
    // smoothed over L samples is a plateau of height 1/L and width L.
    struct Case {
        float fc;
        std::int16_t interval_us;
        int L;
    };
    // L is trunc((1 / fc) / dt + 0.5), then made odd. 7 Hz at 4 ms: 35.71 + 0.5 truncates to 36,
    // made 37. 3000 Hz at 1 ms: 0.33 + 0.5 truncates to 0, made 1, so the power is not smoothed at
    // all.
    const Case cases[] = {{10.0f, 1000, 101}, {10.0f, 2000, 51}, {500.0f, 1000, 3},
                          {3000.0f, 1000, 1}, {25.0f, 1000, 41}, {7.0f, 4000, 37}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fc << " Hz, " << c.interval_us << " us");
        Gather g({level(spikes(600, {{301, 1.0f}}))}, c.interval_us, 1);
        const SignalGate s = fsignal(1500.0f, g.reader, g.geometry, g.window, g.work, c.fc);
        EXPECT_NEAR(s.maxsig, 1.0f / static_cast<float>(c.L), 1e-5f / static_cast<float>(c.L));
        EXPECT_EQ(s.ig1, 301 - (c.L - 1) / 2);
        // One past the plateau, because ig2 is the first sample below half the maximum: for L = 3
        // the plateau is 300..302 and ig2 is 303.
        EXPECT_EQ(s.ig2, 301 + (c.L - 1) / 2 + 1);
        // Only bounded, not pinned: rounding can make plateau values differ slightly, and the
        // largest may then be any of them.
        EXPECT_GE(s.imax, s.ig1);
        EXPECT_LT(s.imax, s.ig2);
    }
}

TEST(Fsignal, GateAroundTheMaximum) {
    // dt = 0.125 s (exact), fc = 1 Hz: L = 8, made 9, a plateau of 9 samples
    // per spike of the stack, of height (sum of the amplitudes)^2 / 9.
    const int n = 80;
    struct Case {
        const char* what;
        std::vector<Receiver> receivers;
        float maxsig;
        int imax, ig1, ig2;
    };
    const std::vector<float> one = spikes(n, {{30, 1.0f}});
    // A spike at sample k spreads over k - 4 .. k + 4, so 30 gives 26..34 and ig2 = 35. Lobes
    // compare by power: 0.8 squared is 0.64, above half, while 0.7 squared is 0.49, below it. A
    // later lobe cannot join because the search for ig2 stops at the first drop after the maximum.
    // Equal maxima keep the first, as only a strictly larger value replaces it. In the short trace
    // every sample is 91 / 9, so no drop is found and ig2 stays n.
    const Case cases[] = {
        {"one spike, three traces", {level(one), level(one), level(one)}, 1.0f, 26, 26, 35},
        {"earlier lobe above half widens the gate back",
         {level(spikes(n, {{12, 0.8f}, {40, 1.0f}}))},
         1.0f / 9.0f,
         36,
         8,
         45},
        {"earlier lobe below half stays out",
         {level(spikes(n, {{12, 0.7f}, {40, 1.0f}}))},
         1.0f / 9.0f,
         36,
         36,
         45},
        {"later lobe above half does not join",
         {level(spikes(n, {{40, 1.0f}, {60, 0.9f}}))},
         1.0f / 9.0f,
         36,
         36,
         45},
        {"maximum at the end: gate to the last sample",
         {level(spikes(n, {{n - 1, 2.0f}}))},
         4.0f / 9.0f,
         n - 5,
         n - 5,
         n},
        {"dead trace adds nothing", {level(one), level(one, 88.0f)}, 1.0f / 9.0f, 26, 26, 35},
        {"first of equal maxima", {level(spikes(n, {{20, 1.0f}, {50, -1.0f}}))}, 1.0f / 9.0f, 16, 16, 25},
        {"trace shorter than L: whole trace", {level({1, 2, 3, 4, 5, 6, 0})}, 91.0f / 9.0f, 1, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gather g(c.receivers, 125, 2);
        const SignalGate s = fsignal(1500.0f, g.reader, g.geometry, g.window, g.work, 1.0f);
        EXPECT_FLOAT_EQ(s.maxsig, c.maxsig);
        EXPECT_EQ(s.imax, c.imax);
        EXPECT_EQ(s.ig1, c.ig1);
        EXPECT_EQ(s.ig2, c.ig2);
    }
}

// The angle is formed in double because it grows to about 125 radians over the 2 s used below,
// where float rounding would disturb the phase.
std::vector<float> cosine_wave(int n, float dt, float fc, float phase) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::cos(6.283185307179586 * fc * i * static_cast<double>(dt) + phase));
    return x;
}

TEST(MeasureShifts, ShiftsAreThePhaseDifferencesAtTheCentreFrequency) {
    // Cosines at fc with phase offsets against the first trace: each shift is
    // |phase| / (2 pi fc), whatever the sign.
    const int n = 1000;
    const float dt = 0.002f, fc = 10.0f;
    // Kept within -pi..pi, because the arc cosine returns only 0..pi: an offset of 3.5 would be
    // measured as 2 pi - 3.5 = 2.78.
    const double phases[] = {0.0, 0.3, -0.6, 1.2, 2.5, -3.0};
    std::vector<Receiver> rs;
    for (double p : phases) rs.push_back(level(cosine_wave(n, dt, fc, static_cast<float>(p))));
    Gather g(rs, 2000, 1);
    std::vector<float> shifts(1000, -1.0f);
    // The smoothed power of the stacked cosines is nearly constant and never falls below half its
    // maximum, so the gate is the whole trace. That is 20 full periods, over which the normalised
    // inner product equals the cosine of the phase offset.
    const ShiftSpread r = measure_shifts(1500.0f, g.reader, g.geometry, g.window, g.work, shifts, fc);

    double mean = 0.0;
    std::vector<double> want;
    for (double p : phases) want.push_back(std::fabs(p) / (2.0 * std::numbers::pi * fc));
    for (double w : want) mean += w / static_cast<double>(want.size());
    double var = 0.0;
    // Divides by the number of traces, not one less, to match the divisor nwin in measure_shifts.
    for (double w : want) var += (w - mean) * (w - mean) / static_cast<double>(want.size());
    for (std::size_t m = 0; m < want.size(); ++m) EXPECT_NEAR(shifts[m], want[m], 5e-4) << "trace " << m + 1;
    EXPECT_EQ(shifts[want.size()], -1.0f);  // nothing past the window
    EXPECT_NEAR(r.tbar, mean, 5e-4);
    EXPECT_NEAR(r.svar, std::sqrt(var), 5e-4);
}

TEST(MeasureShifts, SpecialWindows) {
    const int n = 64;
    const float fc = 1.0f;  // with dt = 0.125 s: quarter period 0.25 s
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = std::sin(0.8f * static_cast<float>(i)) *
               std::exp(-0.002f * static_cast<float>((i - 30) * (i - 30)));
    std::vector<float> neg = x, big = x;
    for (float& v : neg) v = -v;
    for (float& v : big) v *= 3.0f;
    // Energy 2 over the gate: sqrtf(2) * sqrtf(2) falls just below 2, so the
    // normalised inner product of equal or opposite traces rounds past +-1.
    const std::vector<float> two = spikes(n, {{20, 1.0f}, {21, 1.0f}});
    std::vector<float> minus_two = two;
    for (float& v : minus_two) v = -v;
    struct Case {
        const char* what;
        std::vector<Receiver> receivers;
        std::vector<float> shifts;
        float tbar, svar;
    };
    // A dead trace has inner product 0 and norm 1, so its shift is acos(0) / (2 pi) = 0.25 s; an
    // opposite one gives acos(-1) / (2 pi) = 0.5 s. Tripling a trace changes nothing, as the norm
    // divides it out. Where opposite traces cancel in the stack, the smoothed power is zero, no
    // sample is above or below half of it, and the gate keeps its initial 1..n, so the shifts are
    // still measured.
    const Case cases[] = {
        {"identical traces", {level(x), level(x), level(big), level(x)}, {0, 0, 0, 0}, 0.0f, 0.0f},
        {"one trace", {level(x)}, {0}, 0.0f, 0.0f},
        {"first trace dead", {level(x, 88.0f), level(x), level(neg)}, {0.25f, 0.25f, 0.25f}, 0.25f, 0.0f},
        {"a later trace dead", {level(x), level(x, 89.0f)}, {0.0f, 0.25f}, 0.125f, 0.125f},
        {"opposite traces", {level(x), level(neg), level(x), level(neg)}, {0, 0.5f, 0, 0.5f}, 0.25f, 0.25f},
        {"equal, rounding past 1", {level(two), level(two)}, {0, 0}, 0.0f, 0.0f},
        {"opposite, rounding past -1", {level(two), level(minus_two)}, {0, 0.5f}, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gather g(c.receivers, 125, 2);
        std::vector<float> shifts(1000, -1.0f);
        const ShiftSpread r = measure_shifts(1500.0f, g.reader, g.geometry, g.window, g.work, shifts, fc);
        for (std::size_t m = 0; m < c.shifts.size(); ++m) {
            EXPECT_FALSE(std::isnan(shifts[m]));
            // The arc cosine is steep near 1: a rho short by 6e-8 already gives 3.5e-4 radians, or
            // 5.5e-5 s at 1 Hz, so equal traces need not measure exactly 0.
            EXPECT_NEAR(shifts[m], c.shifts[m], 1e-3f) << "trace " << m + 1;
        }
        EXPECT_NEAR(r.tbar, c.tbar, 1e-3f);
        EXPECT_NEAR(r.svar, c.svar, 1e-3f);
        // The last record read was the last window trace.
        EXPECT_EQ(g.reader.header.receiver_elevation(), -100 * g.window.itr2);
    }
}

TEST(MeasureShifts, ListingLines) {
    // Spike of 2 at sample 21, dt = 0.125 s, fc = 1 Hz: L = 9, so the power 4
    // spreads to 4/9 over samples 17..25; the gate ends at sample 26.
    Gather g({level(spikes(60, {{21, 2.0f}}))}, 125, 2);
    std::vector<float> shifts(1000);
    const ShiftSpread r = measure_shifts(1500.0f, g.reader, g.geometry, g.window, g.work, shifts, 1.0f);
    // Sample k is printed as (k - 1) * dt: sample 17 is 16 * 0.125 = 2 s and sample 26 is 25 *
    // 0.125 = 3.125 s.
    EXPECT_EQ(signal_gate_lines(r.gate, g.reader.dt),
              " Maximum Signal= 0.4444444E+00 at   2.0000sec\n"
              " Innerproduct Gate:   2.0000 to   3.1250 sec.\n");
}

TEST(MeasureShifts, ListingLinesWithMillisecondSampling) {
    // A 1 ms gather, fc = 10 Hz: L = 101 centred on the spike at sample 501,
    // power 0.25 / 101 = 0.0024752.. from sample 451; the gate ends at sample
    // 552. (The last digits of the maximum depend on the rounding of the
    // interpolation at an interval that is not a binary fraction.)
    Gather g({level(spikes(1000, {{501, 0.5f}}))}, 1000, 1);
    std::vector<float> shifts(1000);
    const ShiftSpread r = measure_shifts(1500.0f, g.reader, g.geometry, g.window, g.work, shifts, 10.0f);
    const std::string text = signal_gate_lines(r.gate, g.reader.dt);
    EXPECT_EQ(text.substr(0, 21), " Maximum Signal= 0.24");
    // Characters 21 to 25, the last five digits of the maximum, are skipped; the exponent and the
    // times after them must match exactly.
    EXPECT_EQ(text.substr(26),
              "E-02 at   0.4500sec\n"
              " Innerproduct Gate:   0.4500 to   0.5510 sec.\n");
}

}  // namespace
}  // namespace dvel
