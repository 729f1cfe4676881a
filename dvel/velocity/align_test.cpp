// The fast alignment kernels against the reference, at every instruction-set
// level this machine runs: every output sample, stack and energy entry must
// match to the bit.
#include "dvel/velocity/align.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dvel/simd/kernel_testing.h"
#include "dvel/velocity/moveout.h"

namespace dvel {
namespace {

using simd::testing::Content;
using simd::testing::first_difference;
using simd::testing::samples;

// Shifts in samples (times dt), chosen for what they exercise: none, whole
// samples (k lands on sample boundaries, where rounding decides), fractions,
// advances, shifts beyond the trace, and a dt that is not a binary fraction.
struct ShiftCase {
    const char* what;
    // Multiplied by dt to give the shift s in seconds. Output sample i takes the input at time i *
    // dt + s, so a negative value delays the trace: with -3, output sample 4 falls on input sample
    // 1 and the samples before it lie ahead of the trace and come out as zero.
    float shift_samples;
    float dt;
};

// The two shifts of 5000 samples exceed the longest trace tested, 4001 samples, so every source
// time falls outside the trace and the whole output must be zero at every length.
const ShiftCase kShifts[] = {
    {"no shift", 0.0f, 0.001f},
    {"whole-sample delay", -3.0f, 0.001f},
    {"whole-sample delay, inexact dt", -7.0f, 0.00025f * 1.1f},
    {"half-sample delay", -0.5f, 0.002f},
    {"fractional advance", 2.37f, 0.001f},
    {"fractional delay", -11.61f, 0.0005f},
    {"tiny delay", -1.0e-4f, 0.001f},
    {"beyond the trace", -5000.0f, 0.001f},
    {"advance beyond the trace", 5000.0f, 0.001f},
};

const Content kContents[] = {Content::smooth,    Content::noise,    Content::zeros,
                             Content::denormals, Content::specials, Content::huge};

// Each case computes the reference once, then compares the fast kernel of each level with it in
// the three ways it can be called: with stack and energy, with neither, and with the stack alone.
// That makes 9 shifts, 6 contents and 72 lengths, or 3888 cases per level. ASSERT ends the test at
// the first mismatch.
TEST(Align, FastShiftStackAndEnergyMatchTheReference) {
    std::mt19937 gen(5);
    std::vector<int> lengths;
    // The shift kernels need n >= 2, so the lengths start there. 70 is four vectors of 16 and a
    // tail of 6.
    for (int n = 2; n <= 70; ++n) lengths.push_back(n);  // every tail length of every width
    // 255 is 15 vectors of 16 with the longest tail, 15; 1000 is a whole number of vectors of 4 or
    // 8 but leaves 8 over at width 16; 4001 leaves a single sample at every width.
    for (int n : {255, 1000, 4001}) lengths.push_back(n);

    for (const ShiftCase& c : kShifts) {
        for (Content content : kContents) {
            for (int n : lengths) {
                const std::vector<float> x = samples(content, n, gen);
                // The sums start from generated values rather than zeros, so a kernel that stored
                // y instead of adding it would be caught.
                const std::vector<float> stk0 = samples(Content::noise, n, gen);
                const std::vector<float> eng0 = samples(Content::smooth, n, gen);
                const float s = c.shift_samples * c.dt;

                std::vector<float> y_ref(static_cast<std::size_t>(n)), stk_ref = stk0, eng_ref = eng0;
                align::shift_reference(n, x.data(), y_ref.data(), s, c.dt, stk_ref.data(), eng_ref.data());
                // A second reference run without energy gives the stack expected from the fast
                // call that also passes a null eng; its y_only is not compared.
                std::vector<float> y_only(static_cast<std::size_t>(n)), stk_only = stk0;
                align::shift_reference(n, x.data(), y_only.data(), s, c.dt, stk_only.data(), nullptr);

                for (simd::Isa level : simd::testing::levels()) {
                    // shift_fast picks its kernel through the process-wide level, so the level has
                    // to be set before the calls below. The reference does not depend on it, which
                    // is why it is computed outside this loop.
                    simd::testing::Use use(simd::Kernels::fast, level);
                    // Filled with 7 because zero is a legitimate output outside the trace: a
                    // sample the kernel failed to write would otherwise pass unnoticed there.
                    std::vector<float> y(static_cast<std::size_t>(n), 7.0f), stk = stk0, eng = eng0;
                    align::shift_fast(n, x.data(), y.data(), s, c.dt, stk.data(), eng.data());
                    const char* at = simd::name(level);
                    ASSERT_EQ(first_difference(y.data(), y_ref.data(), n), -1)
                        << c.what << ", " << simd::testing::name(content) << ", n " << n << ", " << at;
                    ASSERT_EQ(first_difference(stk.data(), stk_ref.data(), n), -1)
                        << "stack: " << c.what << ", n " << n << ", " << at;
                    ASSERT_EQ(first_difference(eng.data(), eng_ref.data(), n), -1)
                        << "energy: " << c.what << ", n " << n << ", " << at;

                    // The shift alone, and the stack without the energy.
                    std::vector<float> y2(static_cast<std::size_t>(n), 7.0f), stk2 = stk0;
                    align::shift_fast(n, x.data(), y2.data(), s, c.dt, nullptr, nullptr);
                    ASSERT_EQ(first_difference(y2.data(), y_ref.data(), n), -1) << c.what << ", " << at;
                    align::shift_fast(n, x.data(), y2.data(), s, c.dt, stk2.data(), nullptr);
                    ASSERT_EQ(first_difference(stk2.data(), stk_only.data(), n), -1) << c.what << ", " << at;
                }
            }
        }
    }
}

// Unlike the shift, the sums accept n = 0 and n = 1, so the lengths start at zero. Up to 40, each
// tail of a 16-wide vector occurs both alone and after a full vector.
TEST(Align, FastAccumulateMatchesTheReference) {
    std::mt19937 gen(9);
    for (Content content : kContents) {
        for (int n = 0; n <= 40; ++n) {
            const std::vector<float> y = samples(content, n, gen);
            const std::vector<float> stk0 = samples(Content::specials, n, gen);
            std::vector<float> stk_ref = stk0, eng_ref = stk0;
            align::accumulate_reference(n, y.data(), stk_ref.data(), eng_ref.data());
            for (simd::Isa level : simd::testing::levels()) {
                simd::testing::Use use(simd::Kernels::fast, level);
                std::vector<float> stk = stk0, eng = stk0;
                align::accumulate_fast(n, y.data(), stk.data(), eng.data());
                EXPECT_EQ(first_difference(stk.data(), stk_ref.data(), n), -1) << n << simd::name(level);
                EXPECT_EQ(first_difference(eng.data(), eng_ref.data(), n), -1) << n << simd::name(level);
            }
        }
    }
}

// aplyv_stack is aplyv followed by the running sums, whichever kernels run:
// a window of three traces, one of them zeroed for its angle, aligned at a
// velocity that puts the shifts between samples.
TEST(Align, AplyvStackIsAplyvThenTheSums) {
    const int n = 301;
    const float dt = 0.001f;
    Geometry geometry(5);
    // Entry 0 is a filler, so that the index equals the 1-based trace number j.
    const float depths[] = {0.0f, 500.0f, 730.0f, 910.0f};
    // Trace 2, at 89 degrees, is not below the limit of 88 and is zeroed, but its zeros are still
    // added to the sums.
    const float angles[] = {0.0f, 10.0f, 89.0f, 20.0f};
    for (int j = 1; j <= 3; ++j) {
        geometry.depth[static_cast<std::size_t>(j)] = depths[j];
        geometry.cosine[static_cast<std::size_t>(j)] = 0.97f;
        geometry.angle[static_cast<std::size_t>(j)] = angles[j];
    }
    // The later of the two end traces' travel times is the reference time. Here that is trace 3,
    // whose own shift is zero, while trace 1 is delayed by (910 - 500) / 2137 / 0.97 = 0.1978 s,
    // about 197.8 samples of the 301.
    Window window;
    window.itr1 = 1;
    window.itr2 = 3;
    std::mt19937 gen(1);
    for (simd::Kernels k : {simd::Kernels::reference, simd::Kernels::fast}) {
        for (simd::Isa level : simd::testing::levels()) {
            simd::testing::Use use(k, level);
            // Cleared once per level, not per trace, since the sums must build up over all three
            // traces.
            std::vector<float> stk(n, 0.0f), eng(n, 0.0f), want_s(n, 0.0f), want_e(n, 0.0f);
            for (int j = 1; j <= 3; ++j) {
                const std::vector<float> x = samples(Content::smooth, n, gen);
                std::vector<float> y(n), y2(n);
                aplyv(n, x, y, j, 2137.0f, geometry, dt, window);
                // The expected sums are added trace by trace in the same order as aplyv_stack adds
                // them, because the order of float additions can change the last bits.
                for (int i = 0; i < n; ++i) {
                    want_s[static_cast<std::size_t>(i)] += y[static_cast<std::size_t>(i)];
                    want_e[static_cast<std::size_t>(i)] +=
                        y[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
                }
                aplyv_stack(n, x, y2, j, 2137.0f, geometry, dt, window, stk.data(), eng.data());
                EXPECT_EQ(first_difference(y2.data(), y.data(), n), -1) << j;
            }
            EXPECT_EQ(first_difference(stk.data(), want_s.data(), n), -1) << simd::name(level);
            EXPECT_EQ(first_difference(eng.data(), want_e.data(), n), -1) << simd::name(level);
        }
    }
}

}  // namespace
}  // namespace dvel
