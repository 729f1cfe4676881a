// Known answers from an earth vspq does not assume: synthvsp's earth model
// (exact complex wavenumbers, layers, a standard linear solid whose Q
// ripples across the band, an upgoing reflection, Ricker and vibroseis
// wavelets, band-limited noise, receiver gains and statics, a fibre with
// its gauge length) writes the gathers; the built vspq measures them as a
// user runs it. The truth of a window is its end-to-end phase velocity and
// its travel-time-weighted band-average 1/Q between the first and the last
// trace vspq used, computed from the model. Beside vspq, a plain textbook
// spectral ratio (two levels, and a least-squares line through every
// trace's slope) runs on the same gathers, and vspq must be at least as
// close to the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"
#include "synthvsp/earth.h"
#include "synthvsp/synthvsp_cli.h"
#include "synthvsp/synthvsp_gather.h"

namespace {

using nlohmann::json;
using seg::testing::read_file;
using seg::testing::run_program;
using seg::testing::ScratchDir;
using std::numbers::pi;

// A case: synthvsp's arguments (without --out and --seed), vspq's window and
// extra options, and how many noise seeds it runs over (1: noise-free).
struct Case {
    std::string name;
    std::vector<std::string> synth;
    std::string emin, emax;
    std::vector<std::string> vspq;
    int seeds = 1;
    double velocity_bound = 0.003;  // RMS relative phase-velocity error
};

// What one run gave, and the truth of its window.
struct Run {
    double truth = 0.0;                           // window 1/Q
    double sr = 0.0, sr_lo = 0.0, sr_hi = 0.0;    // spectral ratio 1/Q and its 95 % interval
    double dq = 0.0, dq_lo = 0.0, dq_hi = 0.0;    // dispersion 1/Q and its 95 % interval
    double velocity_rms = 0.0;                    // relative, over the analysis frequencies
    double two_level = 0.0, least_squares = 0.0;  // textbook 1/Q
    int reversed = 0;
};

// The textbook spectral ratios on a gather's traces first..last (records,
// from 1) of a window: each trace windowed by a Hann taper from `pre`
// before its arrival time to `gate` after it; amplitude spectra over the
// band [fmin, fmax]. Two levels: the mean amplitude of the first and of the
// last three traces, ln(bottom / top) fitted by a line in f, 1/Q = -slope /
// (pi dt). Least squares: each trace's ln(A_i / A_first) fitted by a line
// in f, and those slopes by a line in travel time, 1/Q = -slope / pi.
void textbook(const std::vector<seg::testing::RawRecord>& records, double dt, const std::vector<int>& used,
              const std::vector<double>& arrival, double pre, double gate, double fmin, double fmax,
              Run& run) {
    const int n = static_cast<int>(std::lround((pre + gate) / dt));
    int nfft = 1;
    while (nfft < 2 * n) nfft *= 2;
    fft::RealFft fft(nfft);
    std::vector<double> seg(static_cast<std::size_t>(n));
    std::vector<std::complex<double>> bins(static_cast<std::size_t>(fft.bins()));
    const double df = 1.0 / (nfft * dt);
    std::vector<int> band;
    for (int b = 1; b < fft.bins(); ++b)
        if (b * df >= fmin && b * df <= fmax) band.push_back(b);
    std::vector<std::vector<double>> amp;
    for (std::size_t k = 0; k < used.size(); ++k) {
        const std::vector<float>& x = records[static_cast<std::size_t>(used[k] - 1)].samples;
        const long start = std::lround((arrival[k] - pre) / dt);
        for (int s = 0; s < n; ++s) {
            const long j = start + s;
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (s + 0.5) / n);
            seg[static_cast<std::size_t>(s)] =
                (j >= 0 && j < static_cast<long>(x.size())) ? w * x[static_cast<std::size_t>(j)] : 0.0;
        }
        fft.forward(seg, bins);
        std::vector<double> a;
        for (int b : band) a.push_back(std::abs(bins[static_cast<std::size_t>(b)]));
        amp.push_back(a);
    }
    const auto slope = [&](const std::vector<double>& xs, const std::vector<double>& ys) {
        double mx = 0.0, my = 0.0;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            mx += xs[k];
            my += ys[k];
        }
        mx /= static_cast<double>(xs.size());
        my /= static_cast<double>(ys.size());
        double sxx = 0.0, sxy = 0.0;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            sxx += (xs[k] - mx) * (xs[k] - mx);
            sxy += (xs[k] - mx) * (ys[k] - my);
        }
        return sxy / sxx;
    };
    std::vector<double> f;
    for (int b : band) f.push_back(b * df);
    // Two levels of three traces each.
    const std::size_t m = amp.size();
    std::vector<double> ratio;
    for (std::size_t j = 0; j < band.size(); ++j) {
        const double top = amp[0][j] + amp[1][j] + amp[2][j],
                     bottom = amp[m - 1][j] + amp[m - 2][j] + amp[m - 3][j];
        ratio.push_back(std::log(std::max(bottom, 1e-300) / std::max(top, 1e-300)));
    }
    const double dt_levels =
        (arrival[m - 1] + arrival[m - 2] + arrival[m - 3] - arrival[0] - arrival[1] - arrival[2]) / 3.0;
    run.two_level = -slope(f, ratio) / (pi * dt_levels);
    // Least squares through every trace's slope against the first trace.
    std::vector<double> slopes;
    for (std::size_t k = 0; k < m; ++k) {
        std::vector<double> y;
        for (std::size_t j = 0; j < band.size(); ++j)
            y.push_back(std::log(std::max(amp[k][j], 1e-300) / std::max(amp[0][j], 1e-300)));
        slopes.push_back(slope(f, y));
    }
    run.least_squares = -slope(arrival, slopes) / pi;
}

// One run of a case with a seed, in the current (scratch) directory.
Run run_case(const Case& c, int seed) {
    std::vector<std::string> args = c.synth;
    args.insert(args.end(), {"--out", "g.seg", "--seed", std::to_string(seed)});
    const seg::testing::ProgramRun s = run_program("synthvsp", args);
    EXPECT_EQ(s.status, 0) << s.err;
    std::vector<std::string> vargs = {"g.seg", c.emin, c.emax, "--no-plot"};
    vargs.insert(vargs.end(), c.vspq.begin(), c.vspq.end());
    const seg::testing::ProgramRun v = run_program("vspq", vargs);
    EXPECT_EQ(v.status, 0) << c.name << " seed " << seed << ": " << v.err;
    const json j = json::parse(read_file("vspq.json"));

    // The model synthvsp made, and the traces vspq used.
    std::ostringstream ignore;
    const synthvsp::Options o = *synthvsp::parse_options(args, ignore);
    const synthvsp::Model model = synthvsp::model_of(o);
    const std::vector<synthvsp::Position> where = synthvsp::positions_of(o);
    std::set<int> rejected;
    for (const json& r : j["traces_rejected"]) rejected.insert(r["trace"].get<int>());
    std::vector<int> used;
    for (int t = j["window_traces"][0].get<int>(); t <= j["window_traces"][1].get<int>(); ++t)
        if (!rejected.count(t)) used.push_back(t);
    const synthvsp::Position& a = where[static_cast<std::size_t>(used.front() - 1)];
    const synthvsp::Position& b = where[static_cast<std::size_t>(used.back() - 1)];
    const double fmin = j["band_hz"][0].get<double>(), fmax = j["band_hz"][1].get<double>();

    Run run;
    run.truth = synthvsp::window_inverse_q(model, a, b, fmin, fmax);
    const json& sr = j["q_spectral_ratio"];
    run.sr = sr["inverse_q"].get<double>();
    run.sr_lo = sr["inverse_q_ci95"][0].get<double>();
    run.sr_hi = sr["inverse_q_ci95"][1].get<double>();
    const json& dq = j["q_dispersion"];
    run.dq = dq["inverse_q"].get<double>();
    run.dq_lo = dq["inverse_q_ci95"][0].get<double>();
    run.dq_hi = dq["inverse_q_ci95"][1].get<double>();
    double sum = 0.0;
    int count = 0;
    for (const json& p : j["phase_velocity"]) {
        const double f = p["frequency_hz"].get<double>();
        const double e =
            p["velocity_m_s"].get<double>() / synthvsp::end_to_end_velocity(model, a, b, f) - 1.0;
        sum += e * e;
        ++count;
    }
    run.velocity_rms = std::sqrt(sum / std::max(count, 1));
    run.reversed = static_cast<int>(j["traces_reversed"].size());

    // The textbook estimate on the same traces, windows and band, at the
    // true arrival times of the band's middle frequency.
    std::vector<double> arrival;
    for (int t : used)
        arrival.push_back(
            o.t0 + synthvsp::travel_time(model, where[static_cast<std::size_t>(t - 1)], 0.5 * (fmin + fmax)));
    textbook(seg::testing::read_raw("g.seg"), o.dt, used, arrival, j["pre_pick_s"].get<double>(),
             j["gate_s"].get<double>(), fmin, fmax, run);
    return run;
}

// The least number of covering intervals out of n that a true 95 % interval
// gives with probability above 1 %: the smallest k with P(X < k) > 0.01,
// X binomial(n, 0.95)... taken as the largest k with P(X < k) <= 0.01.
int least_covering(int n) {
    int k = 0;
    double below = 0.0;  // P(X < k)
    for (int x = 0; x <= n; ++x) {
        const double p = std::exp(std::lgamma(n + 1.0) - std::lgamma(x + 1.0) - std::lgamma(n - x + 1.0) +
                                  x * std::log(0.95) + (n - x) * std::log(0.05));
        if (below + p > 0.01) break;
        below += p;
        k = x + 1;
    }
    return k;
}

// Squared errors of one case's runs: vspq's spectral ratio and the two
// textbook estimates, relative to the truth.
struct Errors {
    double vspq = 0.0, two_level = 0.0, least_squares = 0.0;
};

// Runs a case over its seeds and checks every bound; returns the sums of
// squared relative errors of its runs.
Errors check_case(const Case& c) {
    ScratchDir dir;
    std::vector<Run> runs;
    for (int seed = 1; seed <= c.seeds; ++seed) runs.push_back(run_case(c, seed));
    const bool noisy = c.seeds > 1;
    int sr_cover = 0, dq_cover = 0;
    Errors e;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Run& r = runs[k];
        const std::string what = c.name + " seed " + std::to_string(k + 1);
        std::printf(
            "%-28s seed %2zu: 1/Q true %.5f | spectral ratio %.5f [%.5f, %.5f] | dispersion %.5f "
            "[%.5f, %.5f] | textbook two-level %.5f, least squares %.5f | velocity RMS %.3f %%\n",
            c.name.c_str(), k + 1, r.truth, r.sr, r.sr_lo, r.sr_hi, r.dq, r.dq_lo, r.dq_hi, r.two_level,
            r.least_squares, 100.0 * r.velocity_rms);
        EXPECT_LE(std::fabs(r.sr / r.truth - 1.0), noisy ? 0.25 : 0.10) << what;
        EXPECT_LE(std::fabs(r.dq / r.truth - 1.0), noisy ? 0.25 : 0.15) << what;
        EXPECT_LE(r.velocity_rms, c.velocity_bound) << what;
        EXPECT_EQ(r.reversed, 0) << what;
        sr_cover += r.sr_lo <= r.truth && r.truth <= r.sr_hi;
        dq_cover += r.dq_lo <= r.truth && r.truth <= r.dq_hi;
        const auto sq = [&](double v) { return (v / r.truth - 1.0) * (v / r.truth - 1.0); };
        e.vspq += sq(r.sr);
        e.two_level += sq(r.two_level);
        e.least_squares += sq(r.least_squares);
    }
    std::printf("%-28s coverage: spectral ratio %d of %zu, dispersion %d of %zu (least %d)\n", c.name.c_str(),
                sr_cover, runs.size(), dq_cover, runs.size(), least_covering(c.seeds));
    if (noisy) {
        EXPECT_GE(sr_cover, least_covering(c.seeds)) << c.name;
        EXPECT_GE(dq_cover, least_covering(c.seeds)) << c.name;
        // At least as close as the textbook, over the seeds.
        EXPECT_LE(e.vspq, e.two_level) << c.name;
        EXPECT_LE(e.vspq, e.least_squares) << c.name;
    }
    return e;
}

// The survey: 2 ms, 15 m spacing, 100..700 m, two layers.
const std::vector<std::string> kTwoLayers = {"--depths",  "100,15,41", "--dt",     "0.002",
                                             "--ns",      "1000",      "--offset", "30",
                                             "--t0",      "0.1",       "--layers", "0:2000:40,350:2600:80",
                                             "--wavelet", "ricker:30"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST(VspqEarth, NoiseFree) {
    const Case cases[] = {
        {"two layers, Ricker", kTwoLayers, "-100", "-700", {}, 1},
        {"linear solid, Q ripples",
         {"--depths", "100,10,48", "--dt", "0.0005", "--ns", "2000", "--t0", "0.1", "--c0", "2000", "--q",
          "30", "--sls", "2,2000,6"},
         "-100",
         "-570",
         {},
         1},
        {"three layers, reflection, vibroseis",
         {"--depths", "100,10,60", "--dt", "0.001", "--ns", "3000", "--t0", "0.2", "--layers",
          "0:1800:25,250:2200:50,450:2800:100", "--reflection", "1300,0.3", "--wavelet", "vibroseis:8:90:6"},
         "-100",
         "-690",
         {},
         1},
        {"fibre, gauge 10 m",
         {"--depths", "200,1,400", "--dt", "0.0005", "--ns", "2000", "--t0", "0.05", "--offset", "150",
          "--c0", "2500", "--q", "30", "--wavelet", "ricker:60", "--fibre", "--gauge-length", "10"},
         "-200",
         "-599",
         {"--gauge-length", "10"},
         1},
    };
    // At least as close as the textbook over the table: on a linear solid
    // both measure a slope of f/Q(f) across the band rather than its mean,
    // and which lands nearer depends on the case; over the whole table the
    // textbook's neglect of dispersion and of the gauge tells.
    Errors all;
    for (const Case& c : cases) {
        const Errors e = check_case(c);
        all.vspq += e.vspq;
        all.two_level += e.two_level;
        all.least_squares += e.least_squares;
    }
    std::printf(
        "noise-free table, RMS relative error of 1/Q: vspq %.4f, two-level %.4f, least squares %.4f\n",
        std::sqrt(all.vspq / 4), std::sqrt(all.two_level / 4), std::sqrt(all.least_squares / 4));
    EXPECT_LE(all.vspq, all.two_level);
    EXPECT_LE(all.vspq, all.least_squares);
}

TEST(VspqEarth, Noisy) {
    const Case cases[] = {
        {"two layers, noise, gains",
         with(kTwoLayers,
              {"--noise-peak", "0.01", "--noise-band", "5,120", "--gains", "0.2", "--statics", "0.0005"}),
         "-100",
         "-700",
         {},
         12,
         0.005},
        {"deep traces, white noise",
         {"--depths", "100,10,81", "--dt", "0.0005", "--ns", "2400", "--t0", "0.05", "--c0", "2000", "--q",
          "30", "--spreading", "--noise-peak", "0.01"},
         "-100",
         "-900",
         {},
         12,
         0.005},
        {"fibre, noise",
         {"--depths",  "200,1,400", "--dt",    "0.0005",         "--ns", "2000",         "--t0",
          "0.05",      "--offset",  "150",     "--c0",           "2500", "--q",          "30",
          "--wavelet", "ricker:60", "--fibre", "--gauge-length", "10",   "--noise-peak", "0.02"},
         "-200",
         "-599",
         {"--gauge-length", "10"},
         12,
         0.015},
    };
    for (const Case& c : cases) check_case(c);
}

}  // namespace
