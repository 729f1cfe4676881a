#include "dvel/velocity/golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dvel/velocity/scan.h"
#include "dvel/velocity/velocity_testing.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

using testing::Gather;
using testing::Receiver;

TEST(Fnewx, PlacesThePointInTheLargerSubinterval) {
    struct Case {
        float low, middle, high;
        float x, d;
        Side side;
    };
    const Case cases[] = {
        {1000.0f, 1500.0f, 3000.0f, 2072.9492f, 1500.0f, Side::upper},  // dr > dl
        {1000.0f, 1500.0f, 2000.0f, 1309.0170f, 500.0f, Side::lower},   // dr = dl: low side
        {1000.0f, 2500.0f, 3000.0f, 1927.0508f, 1500.0f, Side::lower},  // dl > dr
        {3000.0f, 1500.0f, 1000.0f, 927.05084f, 1500.0f, Side::lower},  // widths, not order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.low << " " << c.middle << " " << c.high);
        const TrialPoint p = fnewx(c.low, c.middle, c.high);
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_EQ(p.d, c.d);
        EXPECT_EQ(p.side, c.side);
    }
}

std::vector<float> wiggle(int n, float phase) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = std::sin(0.45f * static_cast<float>(i) + phase) * (1.0f + 0.03f * static_cast<float>(i));
    return x;
}

// Traces at one depth: the aligned traces are the recorded ones (last sample
// zeroed) at every velocity.
Receiver level(std::vector<float> samples, float angle = 0.0f) {
    return Receiver{std::move(samples), 1000.0f, 1.0f, angle};
}

// The objective from the samples, in double: the mean over all n samples of
// S^2 / (nwin E), samples with no energy adding nothing.
double objective_of(const std::vector<Receiver>& rs) {
    const std::size_t n = rs[0].samples.size();
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        double s = 0.0, e = 0.0;
        for (const Receiver& r : rs) {
            const double y = r.angle < 88.0f ? r.samples[i] : 0.0;
            s += y;
            e += y * y;
        }
        if (e > 0.0) sum += s * s / e;
    }
    return sum / (static_cast<double>(rs.size()) * static_cast<double>(n));
}

TEST(F, AveragesTheSemblanceOverAllSamples) {
    const int n = 32;
    // Identical traces live on their first 10 samples only: the scan's
    // semblance is 1 but the objective counts the silent samples in n.
    std::vector<float> head(n, 0.0f);
    for (int i = 0; i < 10; ++i) head[i] = wiggle(n, 0.4f)[i];
    struct Case {
        const char* what;
        std::vector<Receiver> receivers;
        double want;
    };
    const std::vector<Receiver> mixed = {level(wiggle(n, 0.0f)), level(wiggle(n, 1.3f)),
                                         level(wiggle(n, 2.2f), 88.0f), level(wiggle(n, 0.1f))};
    const Case cases[] = {
        {"identical, silent tail", {level(head), level(head), level(head)}, 10.0 / 32.0},
        {"mixed with a dead trace", mixed, objective_of(mixed)},
        {"all dead", {level(head, 88.0f), level(head, 90.0f)}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gather g(c.receivers, 125, 2);
        EXPECT_NEAR(f(2000.0f, g.reader, g.geometry, g.window, g.work), c.want, 2e-6);
    }
    // The scan semblance of the silent-tail window, for contrast.
    Gather g({level(head), level(head), level(head)}, 125, 2);
    ScanFile scan;
    EXPECT_NEAR(velscn(g.reader, 10.0f, ScanFiles::skip, 2000.0f, g.geometry, g.window, g.work, scan, 10.0f),
                1.0, 2e-6);
}

// Two receivers 12500 m apart recording a 50 Hz wavelet travelling at
// 1000 m/s: a velocity error of 1.0e-5 already misaligns them by 0.125 ms,
// so even a bracket narrower than the search tolerance tells its points apart.
Gather far_pair() {
    const std::vector<seg::testing::TraceSpec> trace_specs =
        seg::testing::plane_wave_gather(2, 16000, 0.001f, 100.0f, 12500.0f, 1000.0f, 50.0f);
    return Gather({Receiver{trace_specs[0].samples, 100.0f, 1.0f, 0.0f},
                   Receiver{trace_specs[1].samples, 12600.0f, 1.0f, 0.0f}},
                  1000, 1);
}

TEST(Gs, NarrowBracketTakesTheBetterOfMiddleAndTrialPoint) {
    struct Case {
        const char* what;
        bool constant;  // objective the same at every velocity
        float low, middle, high;
        bool middle_wins;
    };
    const Case cases[] = {
        {"middle at the true velocity", false, 999.96f, 1000.0f, 1000.05f, true},
        {"trial point at the true velocity", false, 999.96f, 999.981f, 1000.03f, false},
        {"tie: the trial point", true, 1000.0f, 1000.01f, 1000.03f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = 64;
        Gather g = c.constant ? Gather({level(wiggle(n, 0.0f)), level(wiggle(n, 1.0f))}, 125, 2) : far_pair();
        const TrialPoint p = fnewx(c.low, c.middle, c.high);
        ASSERT_LE(p.d, 1.0e-4f * c.middle);
        const GoldenResult r = gs(c.low, c.middle, c.high, g.reader, g.geometry, g.window, g.work);
        EXPECT_EQ(r.ngs, 0);
        EXPECT_EQ(r.vbest, c.middle_wins ? c.middle : p.x);
        const float f_middle = f(c.middle, g.reader, g.geometry, g.window, g.work);
        const float f_trial = f(p.x, g.reader, g.geometry, g.window, g.work);
        EXPECT_EQ(r.semblance, c.middle_wins ? f_middle : f_trial);
        if (!c.constant) {
            EXPECT_NE(f_middle, f_trial);
        }
    }
}

// Trial velocities of a scan, equally spaced in slowness from vmin to vmax.
std::vector<float> trial_velocities(float vmin, float vmax, int nvel) {
    std::vector<float> v;
    for (int l = 1; l <= nvel; ++l) {
        const double slow = 1.0 / vmax + (nvel - l) / double(nvel - 1) * (1.0 / vmin - 1.0 / vmax);
        v.push_back(static_cast<float>(1.0 / slow));
    }
    return v;
}

TEST(Gs, ConvergesToThePlaneWaveVelocity) {
    struct Case {
        float velocity, fpeak, vmin, vmax;
        int nvel;
    };
    const Case cases[] = {
        {2000.0f, 15.0f, 1000.0f, 4000.0f, 21},
        {1370.0f, 20.0f, 800.0f, 3000.0f, 25},
        {3100.0f, 12.0f, 1500.0f, 5000.0f, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.velocity);
        // 12 receivers 50 m apart straight below the source, 1 ms sampling.
        const std::vector<seg::testing::TraceSpec> trace_specs =
            seg::testing::plane_wave_gather(12, 1000, 0.001f, 100.0f, 50.0f, c.velocity, c.fpeak);
        std::vector<Receiver> rs;
        for (int i = 0; i < 12; ++i)
            rs.push_back(Receiver{trace_specs[static_cast<std::size_t>(i)].samples,
                                  100.0f + 50.0f * static_cast<float>(i), 1.0f, 0.0f});
        Gather g(rs, 1000, 1);

        const std::vector<float> trial = trial_velocities(c.vmin, c.vmax, c.nvel);
        ScanFile scan;
        int best = 0;
        float best_semb = -1.0e20f;
        for (int l = 0; l < c.nvel; ++l) {
            const float s = velscn(g.reader, 10.0f, ScanFiles::skip, trial[static_cast<std::size_t>(l)],
                                   g.geometry, g.window, g.work, scan, 10.0f);
            if (s > best_semb) {
                best_semb = s;
                best = l;
            }
        }
        ASSERT_GT(best, 0);
        ASSERT_LT(best, c.nvel - 1);
        EXPECT_LT(trial[static_cast<std::size_t>(best - 1)], c.velocity);
        EXPECT_GT(trial[static_cast<std::size_t>(best + 1)], c.velocity);

        const GoldenResult r =
            gs(trial[static_cast<std::size_t>(best - 1)], trial[static_cast<std::size_t>(best)],
               trial[static_cast<std::size_t>(best + 1)], g.reader, g.geometry, g.window, g.work);
        EXPECT_NEAR(r.vbest, c.velocity, 1.0e-3f * c.velocity);
        EXPECT_GE(r.ngs, 13);
        EXPECT_LE(r.ngs, 20);
        EXPECT_LE(r.semblance, 1.0f);
        // The refined velocity does at least as well as the best trial one.
        EXPECT_GE(r.semblance,
                  f(trial[static_cast<std::size_t>(best)], g.reader, g.geometry, g.window, g.work));
    }
}

}  // namespace
}  // namespace dvel
