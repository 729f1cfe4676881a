// The velocity uncertainty against the least-squares slope error computed
// independently in long double, on both sides of the point where the
// single-precision formula overflows.
#include "dvel/run/uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dvel {
namespace {

struct Window {
    std::vector<float> depth, shifts;
};

// n receivers from `first` every `step`, with small residual shifts.
Window window(int n, float first, float step) {
    Window w;
    for (int i = 0; i < n; ++i) {
        w.depth.push_back(first + step * static_cast<float>(i));
        w.shifts.push_back(0.0004f * static_cast<float>((i * 7) % 5) - 0.0008f);
    }
    return w;
}

// The standard error of the slope of t against z, carried over to velocity:
// sqrt(n) (n Szz - Sz^2)^(3/2) / (Sz St - n Szt)^2 * s, in long double.
long double reference(const Window& w, float tbar, float vel, float s) {
    long double sz = 0, szz = 0, st = 0, szt = 0;
    const long double n = static_cast<long double>(w.depth.size());
    for (std::size_t i = 0; i < w.depth.size(); ++i) {
        const long double z = w.depth[i];
        const long double t = (static_cast<long double>(w.shifts[i]) - tbar) + z / vel;
        sz += z;
        szz += z * z;
        st += t;
        szt += z * t;
    }
    const long double d = n * szz - sz * sz;
    const long double b = sz * st - n * szt;
    return std::sqrt(n) * std::pow(d, 1.5L) / (b * b) * s;
}

// The single-precision formula in its written order, as the listing has
// always shown it.
float single_precision(const Window& w, float tbar, float vel, float svar, float dt) {
    float sz = 0, szz = 0, st = 0, szt = 0;
    for (std::size_t i = 0; i < w.depth.size(); ++i) {
        const float z = w.depth[i];
        const float t = (w.shifts[i] - tbar) + z / vel;
        sz = sz + z;
        szz = szz + z * z;
        st = st + t;
        szt = szt + z * t;
    }
    const float n = static_cast<float>(w.depth.size());
    const float a1 = n * szz - sz * sz;
    const float b1 = sz * st - n * szt;
    const float a = ((a1 * a1) * a1) * n;
    const float b = ((b1 * b1) * b1) * b1;
    return sqrtf(a) / sqrtf(b) * (dt > svar ? dt : svar);
}

struct Case {
    const char* what;
    int n;
    float first, step, vel;
    bool overflows;  // the single-precision B (or A) is infinite
};

class Uncertainty : public ::testing::TestWithParam<Case> {};

TEST_P(Uncertainty, MatchesTheSlopeErrorAndKeepsSinglePrecisionBitsWhereTheyAreFinite) {
    const Case& c = GetParam();
    const Window w = window(c.n, c.first, c.step);
    const float tbar = 0.0001f, svar = 0.0005f, dt = 0.001f;
    const float got = velocity_uncertainty(w.depth, w.shifts, tbar, c.vel, svar, dt);
    const float single = single_precision(w, tbar, c.vel, svar, dt);
    EXPECT_EQ(!std::isfinite(single) || single == 0.0f, c.overflows) << single;
    ASSERT_TRUE(std::isfinite(got)) << got;
    const long double truth = reference(w, tbar, c.vel, dt);
    if (!c.overflows) {
        EXPECT_EQ(got, single);  // to the bit
        EXPECT_NEAR(static_cast<double>(got / truth), 1.0, 1e-2);
    } else {
        EXPECT_NEAR(static_cast<double>(got / truth), 1.0, 1e-6);
    }
}

// A = (n Szz - Sz^2)^3 n overflows single precision (3.4e38) first; with n
// receivers every `step`, n Szz - Sz^2 = n^2 (n^2 - 1) step^2 / 12: for 600
// receivers A is 2.0e38 at 8 m and 4.0e38 at 9 m.
INSTANTIATE_TEST_SUITE_P(Cases, Uncertainty,
                         ::testing::Values(Case{"short", 12, 100.0f, 50.0f, 2000.0f, false},
                                           Case{"below", 600, 100.0f, 8.0f, 2500.0f, false},
                                           Case{"above", 600, 100.0f, 9.0f, 2500.0f, true},
                                           Case{"deep600", 600, 100.0f, 10.0f, 2500.0f, true},
                                           Case{"das2000", 2000, 50.0f, 1.0f, 1800.0f, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace dvel
