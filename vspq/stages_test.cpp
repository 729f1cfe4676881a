// Each stage of the measurement alone, on traces and spectra made in the
// test with answers worked out beside them: the band setting, live traces,
// the dominant period, first breaks, the moveout check, the window,
// polarity, the analysis band, the frequency rows and the Q fits.
#include "vspq/stages.h"

#include <gtest/gtest.h>

#include "vspq/picking.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using std::numbers::pi;

const vspq::WindowLabel kLabel{"g.seg", 3, 9, 9};  // traces 3..9 of a file of 9
const std::string kPrefix = "vspq: gather 'g.seg', traces 3..9: ";

// expect_error: body throws fields::InputError with exactly `message`.
void expect_error(const std::function<void()>& body, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "no error; expected: " << message;
    } catch (const fields::InputError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Traces held in memory, handed out as a reader hands out a file's, with
// the reads counted.
struct MemoryTraces {
    std::vector<std::vector<double>> x;
    std::vector<std::size_t> reads;
    vspq::TraceSource source() {
        return [this](std::size_t i) {
            reads.push_back(i);
            return std::span<const double>(x.at(i));
        };
    }
};

// Geometry of n traces numbered from `first`, at 10 m steps from 100 m.
std::vector<vspq::Trace> geometry(int n, int first = 21) {
    std::vector<vspq::Trace> g;
    for (int i = 0; i < n; ++i) g.push_back({first + i, 100.0 + 10.0 * i});
    return g;
}

TEST(VspqStages, BandSettingInsideZeroToNyquist) {
    // dt 1 ms: Nyquist 500 Hz.
    const struct {
        std::optional<double> fmin, fmax;
        bool ok;
    } cases[] = {{std::nullopt, std::nullopt, true},
                 {10.0, 499.0, true},
                 {0.0, 100.0, false},
                 {100.0, 100.0, false},
                 {150.0, 100.0, false},
                 {10.0, 500.0, false}};
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(vspq::check_band_setting(c.fmin, c.fmax, 0.001, "g.seg"));
        } else {
            EXPECT_THROW(vspq::check_band_setting(c.fmin, c.fmax, 0.001, "g.seg"), fields::InputError)
                << *c.fmin << " " << *c.fmax;
        }
    }
    expect_error([] { vspq::check_band_setting(30.0, 600.0, 0.001, "g.seg"); },
                 "vspq: --band 30 600: the band must lie inside (0, 500) Hz, the Nyquist frequency of gather "
                 "'g.seg'");
}

TEST(VspqStages, DeadTracesHaveNoEnergyBesideTheOthers) {
    // Energies 1, 0, 4, 2e-12, 4, 9: the median is the upper one, 4, so
    // 2e-12 is under 1e-12 of it and dead with the empty trace (beside the
    // lower median, 1, it would be live).
    MemoryTraces t;
    t.x = {{1.0, 0.0}, {0.0, 0.0}, {0.0, -2.0}, {std::sqrt(2e-12), 0.0}, {2.0, 0.0}, {3.0, 0.0}};
    const std::vector<vspq::Trace> g = geometry(6);
    const vspq::LiveTraces found = vspq::find_live_traces(t.source(), g, kLabel);
    EXPECT_EQ(found.live, (std::vector<std::size_t>{0, 2, 4, 5}));
    ASSERT_EQ(found.dead.size(), 2u);
    EXPECT_EQ(found.dead[0].trace, 22);
    EXPECT_EQ(found.dead[1].trace, 24);
    EXPECT_EQ(found.dead[0].reason, "dead: no energy");
    EXPECT_EQ(t.reads, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));  // each once, in order

    // Two live traces are too few.
    MemoryTraces two;
    two.x = {{1.0}, {0.0}, {2.0}};
    expect_error([&] { vspq::find_live_traces(two.source(), geometry(3), kLabel); },
                 "vspq: only 2 usable traces in the window of 'g.seg' (3 needed): 1 dead, 2 outside the "
                 "window (traces 3..9 of 9)");
}

TEST(VspqStages, DominantPeriodIsThePeakOfTheLiveTraces) {
    // Cosines on bins of a 200-sample FFT at 1 ms (5 Hz apart); a louder
    // trace at another frequency is not live and does not count. Period and
    // half period rounded (40 Hz: 25 and 12.5 -> 13), never under 2 samples
    // (500 Hz: 2 and 1 -> 2).
    const struct {
        double f;
        int period, taper;
    } cases[] = {{50.0, 20, 10}, {40.0, 25, 13}, {125.0, 8, 4}, {250.0, 4, 2}, {500.0, 2, 2}};
    for (const auto& c : cases) {
        MemoryTraces t;
        for (int i = 0; i < 3; ++i) {
            const double f = i == 1 ? 30.0 : c.f, a = i == 1 ? 10.0 : 1.0;
            std::vector<double> x(200);
            for (int k = 0; k < 200; ++k)
                x[static_cast<std::size_t>(k)] = a * std::cos(2.0 * pi * f * k * 0.001);
            t.x.push_back(x);
        }
        const std::vector<std::size_t> live = {0, 2};
        const vspq::DominantPeriod d = vspq::dominant_period(t.source(), live, 200, 0.001);
        EXPECT_NEAR(d.frequency, c.f, 1e-9) << c.f;
        EXPECT_EQ(d.period, c.period) << c.f;
        EXPECT_EQ(d.taper, c.taper) << c.f;
        EXPECT_EQ(t.reads, live);
    }
}

TEST(VspqStages, FirstBreaksPickedOrGiven) {
    // Trace i: noise, then a 100 Hz wave from sample 50 + 10 i four times
    // stronger; the picker works on the gather's band (50..150 Hz here) and
    // finds each onset. Trace 2 holds only the noise:
    // no clear first break, so it is left out and said so.
    MemoryTraces t;
    const double dt = 0.001;
    for (int i = 0; i < 5; ++i) {
        std::vector<double> x(200, 0.0);
        for (int k = 0; k < 200; ++k) {
            // Noise: a fixed scramble of values in -0.25..0.25.
            x[static_cast<std::size_t>(k)] = 0.25 * std::sin(static_cast<double>((k * k + 31 * i) % 97));
            if (i != 2 && k >= 50 + 10 * i)
                x[static_cast<std::size_t>(k)] +=
                    std::sin(2 * std::numbers::pi * 100.0 * (k - 50 - 10 * i) * dt);
        }
        t.x.push_back(x);
    }
    const std::vector<vspq::Trace> g = geometry(5);
    const std::vector<std::size_t> live = {0, 1, 2, 3, 4};
    vspq::DominantPeriod d;
    d.frequency = 100.0;
    d.period = 10;
    d.taper = 5;
    d.low = 50.0;
    d.high = 150.0;
    const vspq::FirstBreaks picked = vspq::first_breaks(t.source(), live, g, nullptr, "", 200, dt, d, kLabel);
    EXPECT_EQ(picked.traces, (std::vector<std::size_t>{0, 1, 3, 4}));
    ASSERT_EQ(picked.time.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        const double onset = 0.05 + 0.01 * static_cast<double>(picked.traces[k]);
        EXPECT_NEAR(picked.time[k], onset, 0.0051)
            << k;  // the band-pass blurs an onset by up to half a period
        EXPECT_EQ(picked.distance[k], 100.0 + 10.0 * static_cast<double>(picked.traces[k]));
    }
    ASSERT_EQ(picked.unpicked.size(), 1u);
    EXPECT_EQ(picked.unpicked[0].trace, 23);
    EXPECT_EQ(picked.unpicked[0].reason.substr(0, 34), "no clear first break (power ratio ");

    // Too few clear onsets: the message says how many, and why the others
    // are not usable, the dead traces found before among them.
    const std::vector<std::size_t> mostly_noise = {1, 2};
    const std::vector<vspq::Rejected> dead = {{21, "dead: no energy", vspq::Cause::dead},
                                              {23, "dead: no energy", vspq::Cause::dead}};
    expect_error(
        [&] { vspq::first_breaks(t.source(), mostly_noise, g, nullptr, "", 200, dt, d, kLabel, dead); },
        "vspq: only 1 usable trace in the window of 'g.seg' (3 needed): 2 dead, 1 without a clear first "
        "break, 2 outside the window (traces 3..9 of 9)");

    // Given picks by record number: trace 22 has none; the traces are not read.
    MemoryTraces unread;
    unread.x = t.x;
    const std::map<int, double> given = {{21, 0.3}, {24, 0.4}, {25, 0.5}, {99, 1.0}};
    const vspq::FirstBreaks from_file = vspq::first_breaks(
        unread.source(), std::vector<std::size_t>{0, 1, 3, 4}, g, &given, "p.txt", 200, dt, d, kLabel);
    EXPECT_EQ(from_file.traces, (std::vector<std::size_t>{0, 3, 4}));
    EXPECT_EQ(from_file.time, (std::vector<double>{0.3, 0.4, 0.5}));
    EXPECT_EQ(from_file.distance, (std::vector<double>{100.0, 130.0, 140.0}));
    ASSERT_EQ(from_file.unpicked.size(), 1u);
    EXPECT_EQ(from_file.unpicked[0].trace, 22);
    EXPECT_EQ(from_file.unpicked[0].reason, "no pick in 'p.txt'");
    EXPECT_TRUE(unread.reads.empty());

    const std::map<int, double> two = {{21, 0.3}, {24, 0.4}};
    expect_error([&] { vspq::first_breaks(unread.source(), live, g, &two, "p.txt", 200, dt, d, kLabel); },
                 "vspq: only 2 usable traces in the window of 'g.seg' (3 needed): 3 without a pick in the "
                 "picks file, 2 outside the window (traces 3..9 of 9)");
}

TEST(VspqStages, MoveoutKeepsThePicksOnTheStraightRay) {
    // t = 0.05 + r / 2000 at r = 100..170 m; the pick of index 3 (record 24,
    // r 130) is 0.03 s late.
    vspq::FirstBreaks picks;
    for (std::size_t i = 0; i < 8; ++i) {
        const double r = 100.0 + 10.0 * static_cast<double>(i);
        picks.traces.push_back(i);
        picks.distance.push_back(r);
        picks.time.push_back(0.05 + r / 2000.0 + (i == 3 ? 0.03 : 0.0));
    }
    const std::vector<vspq::Trace> g = geometry(8);
    const vspq::MoveoutCheck m = vspq::check_moveout(picks, g, 100.0, 0.001, kLabel);
    EXPECT_NEAR(m.velocity, 2000.0, 1e-6);
    EXPECT_EQ(m.traces, (std::vector<std::size_t>{0, 1, 2, 4, 5, 6, 7}));
    ASSERT_EQ(m.predicted.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_NEAR(m.predicted[k], 0.05 + m.distance[k] / 2000.0, 1e-12) << k;
        EXPECT_EQ(m.pick[k], picks.time[m.traces[k]]);
    }
    ASSERT_EQ(m.outliers.size(), 1u);
    EXPECT_EQ(m.outliers[0].trace, 24);
    EXPECT_EQ(m.outliers[0].reason, "first break 0.145 s is off the moveout by 0.03 s");

    // Times falling with distance.
    vspq::FirstBreaks falling = picks;
    for (std::size_t i = 0; i < 8; ++i) falling.time[i] = 0.2 - falling.distance[i] / 2000.0;
    expect_error([&] { vspq::check_moveout(falling, g, 100.0, 0.001, kLabel); },
                 kPrefix + "the first breaks do not increase with distance");

    // Picks that give no moveout (all at one distance): the message counts
    // the traces left out before (dead, unpicked) and says what the picks did.
    const std::vector<vspq::Rejected> dead = {{30, "dead: no energy", vspq::Cause::dead}};
    vspq::FirstBreaks one_place = picks;
    one_place.unpicked = {{31, "no pick in 'p.txt'", vspq::Cause::no_pick}};
    for (double& r : one_place.distance) r = 150.0;
    expect_error([&] { vspq::check_moveout(one_place, g, 100.0, 0.001, kLabel, dead); },
                 "vspq: fewer than 3 usable traces in the window of 'g.seg' (3 needed): 1 dead, 1 without a "
                 "pick in the picks file, 8 first breaks all at one distance from the source, 2 outside the "
                 "window (traces 3..9 of 9)");
}

// A window of too few traces that is the whole of its file: nothing else
// to blame, the file is said to hold them; one trace is "1 trace".
TEST(VspqStages, TooFewTracesInAWholeFile) {
    expect_error(
        [] {
            throw vspq::too_few_traces({"two.seg", 1, 2, 2}, 2, {});
        },
        "vspq: only 2 usable traces in the window of 'two.seg' (3 needed): 'two.seg' holds 2 traces");
    const std::vector<vspq::Rejected> one = {{2, "polarity ambiguous", vspq::Cause::ambiguous},
                                             {3, "first break off", vspq::Cause::off_moveout}};
    expect_error(
        [&] {
            throw vspq::too_few_traces({"one.seg", 1, 3, 3}, 1, one);
        },
        "vspq: only 1 usable trace in the window of 'one.seg' (3 needed): 1 off the moveout, 1 of "
        "ambiguous polarity");
}

TEST(VspqStages, WindowFromThePicksAndTheGate) {
    // Picks 0.1, 0.12, 0.15 s at 1 ms, tapers of 5 samples: 10 samples
    // before each pick; traces of 1001 samples end at 1 s.
    const std::vector<double> pick = {0.1, 0.12, 0.15};
    const vspq::ArrivalWindow chosen = vspq::plan_window(pick, 5, 1001, 0.001, std::nullopt, 50.0, kLabel);
    EXPECT_EQ(chosen.pre, 10);
    EXPECT_EQ(chosen.start, (std::vector<int>{90, 110, 140}));
    EXPECT_DOUBLE_EQ(chosen.latest, 0.15);
    EXPECT_DOUBLE_EQ(chosen.gate, 0.08);  // 4 periods of 50 Hz
    EXPECT_TRUE(chosen.gate_chosen);
    EXPECT_EQ(chosen.samples(0.08), 10 + 80 + 5);

    // Short traces cut the chosen gate to what follows the latest pick.
    EXPECT_NEAR(vspq::plan_window(pick, 5, 201, 0.001, std::nullopt, 50.0, kLabel).gate, 0.05, 1e-15);
    // A given gate is kept, or refused when it runs past the end.
    const vspq::ArrivalWindow given = vspq::plan_window(pick, 5, 1001, 0.001, 0.3, 50.0, kLabel);
    EXPECT_EQ(given.gate, 0.3);
    EXPECT_FALSE(given.gate_chosen);
    expect_error([&] { vspq::plan_window(pick, 5, 1001, 0.001, 0.9, 50.0, kLabel); },
                 kPrefix +
                     "--gate 0.9: the window after the latest first break (0.15 s) runs past the end of the "
                     "traces (1 s)");
    // A gate no longer than the two tapers (10 ms, one period of the
    // dominant frequency) leaves no window: the message says that limit,
    // whether the gate was given or cut short by the end of the traces.
    expect_error([&] { vspq::plan_window(pick, 5, 1001, 0.001, 0.01, 50.0, kLabel); },
                 kPrefix +
                     "--gate 0.01: the window must be longer than one period of the dominant frequency 50 Hz "
                     "(0.01 s)");
    expect_error([&] { vspq::plan_window(pick, 5, 159, 0.001, std::nullopt, 50.0, kLabel); },
                 kPrefix +
                     "no room for a window after the latest first break (0.15 s): the traces end 0.008 s "
                     "after it, less than one period of the dominant frequency 50 Hz (0.01 s)");
}

TEST(VspqStages, PolarityOfTheKeptTracesOverTheWindow) {
    // A wavelet 4 samples after each window start; gather trace 3 carries it
    // reversed, trace 2 (not kept) carries noise. The first kept window
    // starts before its trace: the wavelet sits at samples 1.. of it.
    const std::vector<double> wavelet = {0.2, -0.5, 1.0, -0.5, 0.2};
    const std::vector<int> starts = {-3, 10, 20, 30};
    const std::vector<std::size_t> kept = {0, 1, 3, 4};
    MemoryTraces t;
    t.x.assign(5, std::vector<double>(60, 0.0));
    for (std::size_t k = 0; k < kept.size(); ++k)
        for (std::size_t s = 0; s < wavelet.size(); ++s)
            t.x[kept[k]][static_cast<std::size_t>(starts[k] + 4) + s] =
                (kept[k] == 3 ? -1.0 : 1.0) * wavelet[s];
    for (std::size_t s = 0; s < 60; ++s) t.x[2][s] = std::sin(0.7 * static_cast<double>(s));
    vspq::ArrivalWindow w;
    w.dt = 0.001;
    w.taper = 2;
    w.pre = 4;
    w.start = starts;
    w.gate = 0.004;  // 4 + 4 + 2 = 10 samples
    const vspq::Polarity p = vspq::find_polarity(t.source(), kept, geometry(5), w, 60);
    EXPECT_EQ(p.sign, (std::vector<int>{1, 1, -1, 1}));
    EXPECT_EQ(p.reversed, (std::vector<int>{24}));
    EXPECT_EQ(t.reads, kept);
}

// Spectra of 3 traces on a grid of 5 Hz bins 0..20: energy 100 in bins
// lo..hi, 0.01 elsewhere, noise 1.
vspq::ArrivalSpectra band_spectra(int lo, int hi) {
    vspq::ArrivalSpectra s;
    s.grid.nfft = 40;
    s.grid.df = 5.0;
    s.start.assign(3, 0);
    const int nb = s.nbins();
    s.signal.assign(static_cast<std::size_t>(3 * nb), {0.1, 0.0});
    s.noise.assign(static_cast<std::size_t>(3 * nb), 1.0);
    for (int i = 0; i < 3; ++i)
        for (int b = lo; b <= hi; ++b) s.signal[static_cast<std::size_t>(i * nb + b)] = {0.0, 10.0};
    return s;
}

TEST(VspqStages, AnalysisBandGivenOrChosen) {
    vspq::ArrivalWindow w;
    w.dt = 0.005;
    w.latest = 0.2;
    w.duration = 1.0;
    w.gate = 0.08;
    std::vector<double> gates;
    const vspq::SpectraOfGate signal_20_to_50 = [&](double gate) {
        gates.push_back(gate);
        return band_spectra(4, 10);
    };

    // A chosen gate is lengthened to two periods of the band's lowest
    // frequency, 2 / 20 Hz (more than 4 periods of 100 Hz), and the band
    // chosen again.
    w.gate_chosen = true;
    const vspq::AnalysisBand chosen =
        vspq::analysis_band(signal_20_to_50, std::nullopt, std::nullopt, w, 100.0, std::nullopt, kLabel);
    EXPECT_EQ(gates, (std::vector<double>{0.08, 0.1}));
    EXPECT_EQ(chosen.gate, 0.1);
    EXPECT_TRUE(chosen.chosen);
    EXPECT_EQ(chosen.fmin, 20.0);
    EXPECT_EQ(chosen.fmax, 50.0);
    EXPECT_EQ(chosen.first_bin, 4);
    EXPECT_EQ(chosen.last_bin, 10);
    // ... but no longer than the traces hold after the latest pick; the
    // band then starts where the gate holds two periods (2 / 0.09 s = 22.2
    // Hz: the bin of 25 Hz).
    gates.clear();
    w.duration = 0.29;
    const vspq::AnalysisBand short_gate =
        vspq::analysis_band(signal_20_to_50, std::nullopt, std::nullopt, w, 100.0, std::nullopt, kLabel);
    EXPECT_NEAR(short_gate.gate, 0.09, 1e-15);
    EXPECT_EQ(short_gate.fmin, 25.0);
    EXPECT_EQ(short_gate.first_bin, 5);

    // A given gate stays; one pass.
    gates.clear();
    w.gate_chosen = false;
    w.gate = 0.2;
    const vspq::AnalysisBand kept_gate =
        vspq::analysis_band(signal_20_to_50, std::nullopt, std::nullopt, w, 100.0, std::nullopt, kLabel);
    EXPECT_EQ(gates, (std::vector<double>{0.2}));
    EXPECT_EQ(kept_gate.gate, 0.2);

    // A given band becomes the bins inside it.
    const vspq::AnalysisBand given =
        vspq::analysis_band(signal_20_to_50, 12.3, 47.9, w, 100.0, std::nullopt, kLabel);
    EXPECT_FALSE(given.chosen);
    EXPECT_EQ(given.first_bin, 3);
    EXPECT_EQ(given.last_bin, 9);
    EXPECT_EQ(given.fmin, 15.0);
    EXPECT_EQ(given.fmax, 45.0);
    // A band whose lowest frequency the gate cannot hold twice is refused,
    // saying the lowest it supports; a band above the gauge's reach too.
    expect_error([&] { vspq::analysis_band(signal_20_to_50, 1e-7, 12.0, w, 100.0, std::nullopt, kLabel); },
                 kPrefix +
                     "--band 1e-07 12: the window of 0.2 s after the first break holds fewer than 2 "
                     "periods of 1e-07 Hz; the lowest frequency it supports is 10 Hz");
    expect_error([&] { vspq::analysis_band(signal_20_to_50, 12.3, 47.9, w, 100.0, 40.0, kLabel); },
                 kPrefix + "--band 12.3 47.9: above 40 Hz the gauge length leaves too little of the signal");
    // A chosen gate is lengthened for a given band when the traces hold it.
    w.gate_chosen = true;
    w.gate = 0.08;
    w.duration = 1.0;
    EXPECT_NEAR(vspq::analysis_band(signal_20_to_50, 12.3, 47.9, w, 100.0, std::nullopt, kLabel).gate,
                2.0 / 12.3, 1e-12);
    expect_error([&] { vspq::analysis_band(signal_20_to_50, 21.0, 24.0, w, 100.0, std::nullopt, kLabel); },
                 kPrefix + "no analysis frequency (every 5 Hz) inside the band 21..24 Hz");

    // Nothing above the noise.
    const vspq::SpectraOfGate quiet = [](double) { return band_spectra(1, 0); };
    expect_error(
        [&] { vspq::analysis_band(quiet, std::nullopt, std::nullopt, w, 100.0, std::nullopt, kLabel); },
        kPrefix + "no frequency where the signal stands above the noise");
}

TEST(VspqStages, FrequencyRowsMedianClarityAndTheVelocitiesMeasured) {
    // 3 traces, bins 0..20; analysis bins 2..6. Signal-to-noise energy
    // ratios per trace at every bin: 4, 100 and a trace without noise.
    vspq::ArrivalSpectra s = band_spectra(1, 0);
    const int nb = s.nbins();
    for (int b = 0; b < nb; ++b) {
        const std::size_t k = static_cast<std::size_t>(b);
        s.signal[k] = {2.0, 0.0};
        s.noise[k] = 1.0;
        s.signal[static_cast<std::size_t>(nb) + k] = {0.0, 10.0};
        s.noise[static_cast<std::size_t>(nb) + k] = 1.0;
        s.signal[static_cast<std::size_t>(2 * nb) + k] = {3.0, 0.0};
        s.noise[static_cast<std::size_t>(2 * nb) + k] = 0.0;
    }
    // Velocities at bins 2, 4, 5, 6; none at bin 3; a tiny error at bin 6.
    const std::vector<vspq::PhaseVelocity> pv = {{10.0, 1900.0, 5.0, 3, {}},
                                                 {15.0, 0.0, 0.0, 0, {}},
                                                 {20.0, 1950.0, 4.0, 3, {}},
                                                 {25.0, 1970.0, 3.0, 3, {}},
                                                 {30.0, 1980.0, 0.0, 3, {}}};
    const vspq::FrequencyRows rows = vspq::frequency_rows(s, pv, 2, kLabel);
    ASSERT_EQ(rows.rows.size(), 5u);
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(rows.rows[j].snr, 100.0) << j;
        // The traces at 100 and without noise enter the ratios; not the one at 4.
        EXPECT_EQ(rows.rows[j].ratio_traces, j == 1 ? 0 : 2) << j;
        EXPECT_EQ(rows.rows[j].pv.frequency, pv[j].frequency);
    }
    EXPECT_EQ(rows.frequency, (std::vector<double>{10.0, 20.0, 25.0, 30.0}));
    EXPECT_EQ(rows.velocity, (std::vector<double>{1900.0, 1950.0, 1970.0, 1980.0}));
    EXPECT_EQ(rows.velocity_stderr, (std::vector<double>{5.0, 4.0, 3.0, 1980.0 * 1e-9}));

    std::vector<vspq::PhaseVelocity> two(pv);
    two[0].velocity = two[2].velocity = 0.0;
    expect_error([&] { vspq::frequency_rows(s, two, 2, kLabel); },
                 kPrefix + "fewer than 3 frequencies with a phase velocity in the band");
    std::vector<vspq::PhaseVelocity> none(pv);
    for (vspq::PhaseVelocity& p : none) p.velocity = 0.0;
    expect_error([&] { vspq::frequency_rows(s, none, 2, kLabel); },
                 kPrefix + "no frequency with usable signal in the band");
}

TEST(VspqStages, BothQFitsFindTheQOfTheirData) {
    // Q 25, 2000 m/s at 100 Hz: constant-Q velocities, and amplitudes
    // exp(-pi f t / Q), t = r / c(f), at bins 2..10 (10..50 Hz) of 5 traces.
    const double q = 25.0, g = std::atan(1.0 / q) / pi;
    const auto c = [&](double f) { return 2000.0 * std::pow(f / 100.0, g); };
    vspq::ArrivalSpectra s;
    s.grid.nfft = 40;
    s.grid.df = 5.0;
    s.start.assign(5, 0);
    const int nb = s.nbins();
    s.signal.assign(static_cast<std::size_t>(5 * nb), {0.0, 0.0});
    s.noise.assign(static_cast<std::size_t>(5 * nb), 1e-9);
    std::vector<double> distance;
    std::vector<vspq::PhaseVelocity> pv;
    vspq::FrequencyRows rows;
    for (int b = 2; b <= 10; ++b) {
        const double f = 5.0 * b;
        pv.push_back({f, c(f), 1.0, 5, {0.0, 1.0 / c(f)}});  // delay 0 + r / c(f)
        rows.frequency.push_back(f);
        rows.velocity.push_back(c(f));
        rows.velocity_stderr.push_back(1.0);
    }
    for (int i = 0; i < 5; ++i) {
        distance.push_back(200.0 + 50.0 * i);
        for (int b = 2; b <= 10; ++b) {
            const double f = 5.0 * b;
            s.signal[static_cast<std::size_t>(i * nb + b)] = std::exp(-pi * f * (distance.back() / c(f)) / q);
        }
    }
    const vspq::QFits fits =
        vspq::fit_q(rows, s, distance, pv, 2, 20.0, vspq::hinges_for(distance, 1), kLabel);
    EXPECT_NEAR(fits.dispersion.q.inverse_q, 1.0 / q, 1e-10);
    EXPECT_NEAR(fits.dispersion.reference_velocity, c(20.0), 1e-8);
    EXPECT_NEAR(fits.spectral_ratio.q.inverse_q, 1.0 / q, 1e-9);
    EXPECT_EQ(fits.spectral_ratio.traces, 5);

    // Amplitudes all under the noise.
    vspq::ArrivalSpectra buried = s;
    for (double& n : buried.noise) n = 1e3;
    expect_error(
        [&] { vspq::fit_q(rows, buried, distance, pv, 2, 20.0, vspq::hinges_for(distance, 1), kLabel); },
        kPrefix + "too few amplitudes above the noise for the spectral ratios");
}

TEST(VspqStages, HistoryFitWeightedByItsErrorsWhenItHasThem) {
    // Rows on the Q 40 curve, and one wild row.
    const double g = std::atan(1.0 / 40.0) / pi;
    std::vector<vspq::HistoryRow> rows;
    for (double f = 20.0; f <= 100.0; f += 10.0) rows.push_back({f, 2000.0 * std::pow(f / 60.0, g), 0.0});
    rows.push_back({110.0, 2500.0, 0.0});
    EXPECT_FALSE(vspq::fit_history({}, 60.0, "dvel.his"));

    // Without errors every row weighs alike: the wild row pulls the fit off.
    const std::optional<vspq::ConstantQFit> alike = vspq::fit_history(rows, 60.0, "dvel.his");
    ASSERT_TRUE(alike);
    EXPECT_GT(std::abs(alike->q.inverse_q - 1.0 / 40.0), 1e-2);
    // With errors the wild row's large one makes it count for little.
    for (vspq::HistoryRow& h : rows) h.error = 1.0;
    rows.back().error = 1e6;
    const std::optional<vspq::ConstantQFit> weighted = vspq::fit_history(rows, 60.0, "dvel.his");
    ASSERT_TRUE(weighted);
    EXPECT_NEAR(weighted->q.inverse_q, 1.0 / 40.0, 1e-6);
    EXPECT_NEAR(weighted->reference_velocity, 2000.0, 1e-3);

    const std::vector<vspq::HistoryRow> two = {{20.0, 1900.0, 1.0}, {40.0, 1950.0, 1.0}};
    expect_error([&] { vspq::fit_history(two, 60.0, "dvel.his"); },
                 "vspq: history file 'dvel.his': fewer than 3 usable rows in its last run");
}

}  // namespace
