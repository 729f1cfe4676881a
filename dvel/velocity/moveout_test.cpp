#include "dvel/velocity/moveout.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace dvel {
namespace {

// A trace whose neighbouring samples all differ, so that a shift by one
// sample, or an interpolation between the wrong pair, shows.
std::vector<float> test_trace(int n) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = std::sin(0.37f * static_cast<float>(i)) + 0.01f * static_cast<float>(i * i);
    return x;
}

// Expected output of a delay by m whole samples (m < 0: advance): sample i
// (1-based) comes from sample i - m when that lies in 1..n-1 (the time of the
// last sample itself already falls outside), else 0.
std::vector<float> whole_sample_shift(const std::vector<float>& x, int m) {
    const int n = static_cast<int>(x.size());
    std::vector<float> y(x.size(), 0.0f);
    for (int i = 1; i <= n; ++i) {
        const int src = i - m;
        if (src >= 1 && src < n) y[i - 1] = x[src - 1];
    }
    return y;
}

TEST(Vshft, ZeroShiftCopiesAllButTheLastSample) {
    const std::vector<float> x = test_trace(50);
    std::vector<float> y(50, 99.0f);
    vshft(50, x, y, 0.0f, 0.001f);  // dt not exact in binary: rounding allowed
    for (int i = 0; i < 49; ++i) EXPECT_NEAR(y[i], x[i], 2e-5f) << "sample " << i + 1;
    EXPECT_EQ(y[49], 0.0f);
}

TEST(Vshft, WholeSampleShifts) {
    // dt = 0.25 s is exact in binary, so whole-sample shifts are exact.
    const int n = 20;
    const float dt = 0.25f;
    const std::vector<float> x = test_trace(n);
    for (int m : {1, 3, 7, n - 2, n - 1, -1, -4, -(n - 2)}) {
        SCOPED_TRACE(m);
        std::vector<float> y(n, 99.0f);
        vshft(n, x, y, -static_cast<float>(m) * dt, dt);
        EXPECT_EQ(y, whole_sample_shift(x, m));
    }
}

TEST(Vshft, WholeSampleDelayWithInexactInterval) {
    const int n = 200;
    const float dt = 0.001f;
    const std::vector<float> x = test_trace(n);
    const int m = 17;
    std::vector<float> y(n, 99.0f);
    vshft(n, x, y, -static_cast<float>(m) * dt, dt);
    const std::vector<float> want = whole_sample_shift(x, m);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], want[i], 1e-3f) << "sample " << i + 1;
    EXPECT_EQ(y[m - 1], 0.0f);
    EXPECT_NE(y[n - 1], 0.0f);  // a delay keeps the last sample
}

TEST(Vshft, HalfSampleDelayGivesNeighbourMeans) {
    const int n = 30;
    for (float dt : {0.25f, 0.001f, 0.004f}) {
        SCOPED_TRACE(dt);
        const std::vector<float> x = test_trace(n);
        std::vector<float> y(n, 99.0f);
        vshft(n, x, y, -0.5f * dt, dt);
        EXPECT_EQ(y[0], 0.0f);
        for (int i = 1; i < n; ++i) EXPECT_NEAR(y[i], 0.5f * (x[i - 1] + x[i]), 1e-4f) << "sample " << i + 1;
    }
}

TEST(Vshft, ShiftsBeyondTheTraceGiveZeros) {
    const int n = 40;
    const float dt = 0.002f;
    const std::vector<float> x = test_trace(n);
    const float span = static_cast<float>(n - 1) * dt;
    for (float s : {span * 1.01f, -span * 1.01f, 5.0f, -5.0f, span}) {
        SCOPED_TRACE(s);
        std::vector<float> y(n, 99.0f);
        vshft(n, x, y, s, dt);
        EXPECT_EQ(y, std::vector<float>(n, 0.0f));
    }
}

TEST(Vshft, EverySampleIsTheInterpolationAtItsSourceTime) {
    // vshft works in blocks; sample by sample it must give valxx at
    // (i - 1) * dt + s inside [0, (n - 1) * dt) and 0 outside, to the bit.
    const float dts[] = {0.001f, 0.002f, 0.00025f, 0.004f, 0.1f, 0.3f, 0.0007f};
    const int ns[] = {2, 3, 5, 255, 256, 257, 1000, 1031};
    unsigned seed = 12345u;
    auto uniform = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    int rounded_up = 0;
    for (float dt : dts) {
        for (int n : ns) {
            const std::vector<float> x = test_trace(n);
            const float span = static_cast<float>(n - 1) * dt;
            // A shift just below the trace length puts the first source time
            // where t / dt + 1 can round up to n (the last-pair rule).
            const float edge = std::nextafter(span, 0.0f);
            if (edge / dt + 1.0f >= static_cast<float>(n)) ++rounded_up;
            std::vector<float> shifts = {0.0f, -dt, dt, -span, span, -0.5f * dt, edge};
            for (int r = 0; r < 12; ++r) shifts.push_back((2.4f * uniform() - 1.2f) * span);
            for (float s : shifts) {
                SCOPED_TRACE(::testing::Message() << "dt " << dt << " n " << n << " s " << s);
                std::vector<float> y(static_cast<std::size_t>(n), 99.0f);
                vshft(n, x, y, s, dt);
                for (int i = 0; i < n; ++i) {
                    const float t = static_cast<float>(i) * dt + s;
                    const float want = (t < span && t >= 0.0f) ? valxx(t, x, dt, n) : 0.0f;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(want))
                        << "sample " << i + 1 << ": " << y[i] << " vs " << want;
                }
            }
        }
    }
    EXPECT_GT(rounded_up, 0);
}

TEST(Valxx, InterpolatesLinearlyBetweenSamples) {
    const std::vector<float> x = {1.0f, 3.0f, -1.0f, 5.0f};
    struct Case {
        float t, want;
    };
    const Case cases[] = {{0.0f, 1.0f},  {0.125f, 2.0f},  {0.25f, 3.0f}, {0.375f, 1.0f},
                          {0.5f, -1.0f}, {0.5625f, 0.5f}, {0.7f, 3.8f}};
    for (const Case& c : cases) EXPECT_NEAR(valxx(c.t, x, 0.25f, 4), c.want, 1e-5f) << c.t;
}

TEST(Valxx, TimeJustBeforeTheLastSampleUsesTheLastPair) {
    // Where t / dt + 1 rounds up to n for the t just below (n - 1) * dt, the
    // last pair is used: the value comes out at the last sample, and no sample
    // past the end is touched (the vector holds exactly n samples).
    int found = 0;
    for (float dt : {0.1f, 0.3f, 0.7f, 0.001f, 0.003f, 0.0007f}) {
        for (int n = 3; n < 200; ++n) {
            const float tend = static_cast<float>(n - 1) * dt;
            const float t = std::nextafter(tend, 0.0f);
            if (!(t / dt + 1.0f >= static_cast<float>(n))) continue;
            ++found;
            std::vector<float> x(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i % 5) - 2.0f;
            EXPECT_NEAR(valxx(t, x, dt, n), x[n - 1], 1e-3f) << "dt " << dt << " n " << n;
        }
    }
    EXPECT_GT(found, 0);
}

TEST(Valxx, TimesOutsideTheTraceStayInside) {
    const std::vector<float> x = {1.0f, 2.0f, 4.0f};
    EXPECT_TRUE(std::isnan(valxx(std::numeric_limits<float>::quiet_NaN(), x, 0.5f, 3)));
    // Extrapolated along the line through the last pair, (0.5, 2) and (1, 4).
    EXPECT_FLOAT_EQ(valxx(2.0f, x, 0.5f, 3), 8.0f);
    EXPECT_FLOAT_EQ(valxx(1e30f, x, 0.5f, 3), 4e30f);
    EXPECT_FLOAT_EQ(valxx(-0.25f, x, 0.5f, 3), 0.5f);
    EXPECT_FLOAT_EQ(valxx(0.25f, x, 0.5f, 99), 1.5f);  // n held to the trace length
}

// Window of three traces at the given depths (cosine 1) and trace 2's angle.
struct Fixture {
    Geometry g{10};
    Window w;
    Fixture(float d1, float d2, float d3, float angle2 = 0.0f) {
        const float d[] = {d1, d2, d3};
        for (int i = 1; i <= 3; ++i) {
            g.depth[i] = d[i - 1];
            g.cosine[i] = 1.0f;
            g.angle[i] = 0.0f;
        }
        g.angle[2] = angle2;
        w.itr1 = 1;
        w.itr2 = 3;
    }
};

TEST(Aplyv, DelaysToTheLaterEndArrival) {
    // v = 1000 m/s and dt = 0.25 s: every 250 m of path is one sample.
    const int n = 24;
    const float dt = 0.25f;
    const std::vector<float> x = test_trace(n);
    struct Case {
        const char* what;
        float d1, d2, d3;
        int j;
        int delay;  // samples
    };
    const Case cases[] = {
        {"last receiver farther: first trace delayed", 500.0f, 1000.0f, 2000.0f, 1, 6},
        {"last receiver farther: middle trace delayed", 500.0f, 1000.0f, 2000.0f, 2, 4},
        {"last receiver farther: it stays", 500.0f, 1000.0f, 2000.0f, 3, 0},
        {"first receiver farther: it stays", 2000.0f, 1000.0f, 500.0f, 1, 0},
        {"first receiver farther: last trace delayed", 2000.0f, 1000.0f, 500.0f, 3, 6},
        {"equal ends: both stay", 1000.0f, 500.0f, 1000.0f, 3, 0},
        {"equal ends: middle delayed", 1000.0f, 500.0f, 1000.0f, 2, 2},
        {"middle farther than both ends: advanced", 500.0f, 1500.0f, 1000.0f, 2, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.d1, c.d2, c.d3);
        std::vector<float> y(n, 99.0f);
        aplyv(n, x, y, c.j, 1000.0f, f.g, dt, f.w);
        EXPECT_EQ(y, whole_sample_shift(x, c.delay));
    }
}

TEST(Aplyv, PathLengthUsesTheCosine) {
    // Depth 500 m at cosine 0.5 is a 1000 m path: 4 samples, like depth 1000.
    const int n = 16;
    const std::vector<float> x = test_trace(n);
    Fixture f(500.0f, 600.0f, 1000.0f);
    f.g.cosine[1] = 0.5f;
    std::vector<float> y(n, 99.0f);
    aplyv(n, x, y, 2, 1000.0f, f.g, 0.25f, f.w);
    // tref is that of either end (both 1000 m); trace 2 at 600 m: 1.6 samples.
    std::vector<float> want(n, 0.0f);
    for (int i = 3; i <= n; ++i) {
        const float src = static_cast<float>(i) - 1.6f;  // 1-based source position
        const int k = static_cast<int>(src);
        want[i - 1] = x[k - 1] + (src - static_cast<float>(k)) * (x[k] - x[k - 1]);
    }
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], want[i], 1e-4f) << "sample " << i + 1;
}

TEST(Aplyv, UndefinedLastEndTimeFallsBackToTheFirst) {
    // A last end receiver level with the source (depth 0, cosine 0) has no
    // travel time; tref is the first trace's.
    const int n = 16;
    const std::vector<float> x = test_trace(n);
    Fixture f(1000.0f, 500.0f, 0.0f);
    f.g.cosine[3] = 0.0f;
    std::vector<float> y(n, 99.0f);
    aplyv(n, x, y, 2, 1000.0f, f.g, 0.25f, f.w);
    EXPECT_EQ(y, whole_sample_shift(x, 2));
}

TEST(Aplyv, SteepAnglesAreZeroed) {
    const int n = 16;
    const std::vector<float> x = test_trace(n);
    struct Case {
        float angle;
        bool zeroed;
    };
    const Case cases[] = {{88.0f, true},  {87.99f, false}, {90.0f, true},
                          {179.0f, true}, {0.0f, false},   {std::numeric_limits<float>::quiet_NaN(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        Fixture f(500.0f, 1000.0f, 1500.0f, c.angle);
        std::vector<float> y(n, 99.0f);
        aplyv(n, x, y, 2, 1000.0f, f.g, 0.25f, f.w);
        EXPECT_EQ(y, c.zeroed ? std::vector<float>(n, 0.0f) : whole_sample_shift(x, 2));
    }
}

}  // namespace
}  // namespace dvel
