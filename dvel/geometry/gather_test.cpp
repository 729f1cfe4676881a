/*
 * Exercises chktrc, findxyz and stage1 on small gathers. The tests that read traces work in a
 * scratch directory, wrap a channel and a file name in a seg::Reader and hand it over unopened;
 * the findxyz tests need no file and fill a seg::Header directly. trace_with supplies traces of
 * finite samples, to which a test adds the header fields or bad samples it is about, and
 * geometry_gather builds the four receivers shared by two of the stage1 tests.
 */
#include "dvel/geometry/gather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "fields/fields.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

using seg::testing::TraceSpec;

// Samples are all 0.5, a finite value, so a non-finite report can come only from samples a test
// overwrites.
TraceSpec trace_with(int ns) {
    TraceSpec t;
    t.samples.assign(static_cast<std::size_t>(ns), 0.5f);
    return t;
}

TEST(Chktrc, CountsRecordsAndTakesShapeFromRecordOne) {
    // Declared first and so destroyed last, after the reader and channel that use g.seg.
    seg::testing::ScratchDir dir;
    std::vector<TraceSpec> traces(24, trace_with(50));
    // Set on trace 1 alone, the record dt is taken from: 2 ms must come back as 0.002 s.
    traces[0].sample_interval = 2;
    traces[0].interval_unit = 2;  // milliseconds
    seg::testing::write_gather("g.seg", traces);
    seg::Channel ch(1);
    seg::Reader input{ch, "g.seg"};
    seg::WorkArrays w;
    // A leftover entry, so the final check fails unless chktrc clears the list even when it finds
    // nothing.
    std::vector<NonFiniteSample> nonfinite{{9, 9, 9.0f}};
    EXPECT_EQ(chktrc(input, w.s1, nonfinite), 24);
    EXPECT_EQ(input.ns, 50);
    EXPECT_FLOAT_EQ(input.dt, 0.002f);
    EXPECT_FALSE(ch.is_open());
    EXPECT_TRUE(nonfinite.empty());
}

// The first NaN or infinite sample of each trace is reported, whatever
// follows it in the trace; finite extremes are not.
TEST(Chktrc, ReportsTheFirstNonFiniteSampleOfEachTrace) {
    seg::testing::ScratchDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TraceSpec> traces(5, trace_with(6));
    // The last of six samples in the second trace, reported as trace 2, sample 6, because both
    // numbers count from 1.
    traces[1].samples[5] = -inf;
    // The largest float and the smallest positive one are finite, so trace 3 must be absent from
    // the report.
    traces[2].samples[0] = std::numeric_limits<float>::max();
    traces[2].samples[1] = std::numeric_limits<float>::denorm_min();
    // Trace 4 has two bad samples: the NaN at sample 3 is reported, the infinity at sample 5 is
    // not.
    traces[3].samples[2] = nan;
    traces[3].samples[4] = inf;
    seg::testing::write_gather("g.seg", traces);
    seg::Channel ch(1);
    seg::Reader input{ch, "g.seg"};
    seg::WorkArrays w;
    std::vector<NonFiniteSample> nonfinite;
    EXPECT_EQ(chktrc(input, w.s1, nonfinite), 5);
    // Ends the test on a wrong count, since the indexing below could run past the end of the
    // vector.
    ASSERT_EQ(nonfinite.size(), 2u);
    EXPECT_EQ(nonfinite[0].trace, 2);
    EXPECT_EQ(nonfinite[0].sample, 6);
    EXPECT_EQ(nonfinite[0].value, -inf);
    EXPECT_EQ(nonfinite[1].trace, 4);
    EXPECT_EQ(nonfinite[1].sample, 3);
    // NaN compares unequal to itself, so an equality check would fail even on the right value.
    EXPECT_TRUE(std::isnan(nonfinite[1].value));
}

TEST(Chktrc, AbsentFileHasNoTracesAndLeavesShapeAlone) {
    seg::testing::ScratchDir dir;
    seg::Channel ch(1);
    seg::Reader input{ch, "absent.seg"};
    input.ns = 0;
    input.dt = 0.0f;
    seg::WorkArrays w;
    std::vector<NonFiniteSample> nonfinite;
    EXPECT_EQ(chktrc(input, w.s1, nonfinite), 0);
    EXPECT_EQ(input.ns, 0);
    // Looking for a missing file must not create it.
    EXPECT_FALSE(std::filesystem::exists("absent.seg"));
}

struct ScalarCase {
    std::int16_t scalar;
    std::int32_t value;
    float expected;
};

class FindxyzScalar : public ::testing::TestWithParam<ScalarCase> {};

// The same scalar goes into both scalar fields, so one expected value serves two coordinates and
// the source depth.
TEST_P(FindxyzScalar, AppliesCoordinateAndElevationScalars) {
    const ScalarCase& c = GetParam();
    seg::Header h{};
    h.set_i16(seg::offset::coordinate_scalar, c.scalar);
    h.set_i16(seg::offset::elevation_scalar, c.scalar);
    h.set_i32(seg::offset::source_x, c.value);
    h.set_i32(seg::offset::receiver_y, c.value);
    h.set_i32(seg::offset::source_depth, c.value);
    const SourceReceiver g = findxyz(h);
    EXPECT_FLOAT_EQ(g.srcx, c.expected);
    EXPECT_FLOAT_EQ(g.recy, c.expected);
    EXPECT_FLOAT_EQ(g.srcdep, c.expected);
}

// Negative scalars divide, 12345 / 100 = 123.45; positive ones multiply, 12345 * 10 = 123450; 0
// gives 0. The value -7 shows that a value's own sign survives.
INSTANTIATE_TEST_SUITE_P(Cases, FindxyzScalar,
                         ::testing::Values(ScalarCase{-100, 12345, 123.45f}, ScalarCase{10, 12345, 123450.0f},
                                           ScalarCase{0, 12345, 0.0f}, ScalarCase{1, -7, -7.0f},
                                           ScalarCase{-1, 8, 8.0f}));

// The source sits at 100 - 20 = 80 and the receiver at -320, a drop of 400; with 300 across, the
// 3-4-5 triangle gives 500.
TEST(Findxyz, DistanceIsTheStraightRay) {
    seg::Header h{};
    h.set_i16(seg::offset::coordinate_scalar, 1);
    h.set_i16(seg::offset::elevation_scalar, 1);
    h.set_i32(seg::offset::receiver_x, 300);
    h.set_i32(seg::offset::source_surface_elevation, 100);
    h.set_i32(seg::offset::source_depth, 20);
    h.set_i32(seg::offset::receiver_elevation, -320);  // 400 below the source
    const SourceReceiver g = findxyz(h);
    EXPECT_FLOAT_EQ(g.dist, 500.0f);
}

// Receivers: 300 east of a surface source and 400 below it; straight below
// at depth 500; straight below at 12.5 (centimetre scalar); at the source.
std::vector<TraceSpec> geometry_gather() {
    std::vector<TraceSpec> t(4, trace_with(8));
    t[0].receiver_x = 300;
    t[0].receiver_elevation = -400;
    t[1].source_surface_elevation = 100;
    t[1].receiver_elevation = -400;
    // -125 / 10 puts this receiver at -12.5. The fourth trace keeps its defaults, which leave the
    // receiver at the source.
    t[2].elevation_scalar = -10;
    t[2].receiver_elevation = -125;
    return t;
}

TEST(Stage1, FillsArraysAndListsGeometryTable) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("g.seg", geometry_gather());
    seg::Channel ch(1);
    seg::Reader input{ch, "g.seg"};
    seg::WorkArrays w;
    Geometry g;
    std::ostringstream listing, console;
    // The channel is still closed here, so stage1 has to open the file by name itself.
    stage1(input, 4, w.s1, g, listing, console);

    // Entries start at 1, so t[0] is found at index 1: depth 400 over distance 500 is 0.8, whose
    // arc cosine is 36.87 degrees.
    EXPECT_FLOAT_EQ(g.depth[1], 400.0f);
    EXPECT_FLOAT_EQ(g.cosine[1], 0.8f);
    EXPECT_NEAR(g.angle[1], 36.8699f, 1e-3f);
    EXPECT_FLOAT_EQ(g.elev[1], -400.0f);
    EXPECT_FLOAT_EQ(g.depth[2], 500.0f);
    EXPECT_EQ(g.cosine[2], 1.0f);
    EXPECT_EQ(g.angle[2], 0.0f);
    EXPECT_FLOAT_EQ(g.depth[3], 12.5f);
    EXPECT_TRUE(std::isnan(g.angle[4]));
    EXPECT_TRUE(std::isnan(g.cosine[4]));
    // Unlike chktrc, stage1 leaves the channel open.
    EXPECT_TRUE(ch.is_open());

    // Compared as exact text, so column widths count. The smaller depths carry two decimals
    // (12.50), the larger ones one (400.0).
    EXPECT_EQ(listing.str(),
              "\n"
              "   GEOMETRY:\n"
              "\n"
              "     Trace     Depth     Angle     Cos(0)\n"
              "\n"
              "         1     400.0      36.9     0.8000\n"
              "         2     500.0       0.0     1.0000\n"
              "         3     12.50       0.0     1.0000\n"
              "         4      0.00       NaN        NaN\n");
    EXPECT_EQ(console.str(), "  \n");
}

TEST(Stage1, MoreTracesThanCapacityStopsBeforeTheTable) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("g.seg", geometry_gather());
    seg::Channel ch(1);
    seg::Reader input{ch, "g.seg"};
    seg::WorkArrays w;
    // Room for three traces against the four asked for.
    Geometry g(3);
    std::ostringstream listing, console;
    try {
        stage1(input, 4, w.s1, g, listing, console);
        // Reached only when nothing was thrown; it records the failure and leaves the test.
        FAIL() << "no stop";
    } catch (const fields::Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        EXPECT_EQ(stop.console, "  ABORT--number of traces>mdim dimension\n");
    }
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(listing.str(), "");
}

// Straight below the source, depth and distance are formed in different
// orders; where rounding makes their ratio exceed 1 the angle is 0, not NaN.
TEST(Stage1, RatioAboveOneByRoundingGivesAngleZero) {
    seg::testing::ScratchDir dir;
    // Search centimetre geometries for one whose float ratio exceeds 1.
    TraceSpec found = trace_with(4);
    // Tested in both loop conditions, so the first hit ends the whole search and stays in found.
    bool have = false;
    for (std::int32_t se = 1; se < 4000 && !have; se += 7) {
        for (std::int32_t sd = 1; sd < 300 && !have; sd += 3) {
            // Ties the receiver to the source elevation: se = 1 gives -12346, or -123.46 after the
            // division by 100.
            const std::int32_t re = -12345 - se;
            const float fse = static_cast<float>(se) / 100.0f, fsd = static_cast<float>(sd) / 100.0f,
                        fre = static_cast<float>(re) / 100.0f;
            // The same vertical distance is summed in two orders, so the last bit can differ;
            // sqrtf(u * u) is the distance when there is no horizontal part.
            const float depth = std::fabs((fse - fsd) - fre);
            const float u = (fre - fse) + fsd;
            if (depth / sqrtf(u * u) > 1.0f) {
                found.elevation_scalar = -100;
                found.source_surface_elevation = se;
                found.source_depth = sd;
                found.receiver_elevation = re;
                have = true;
            }
        }
    }
    // Without a hit, found would keep its default geometry and the checks below would say nothing
    // about rounding.
    ASSERT_TRUE(have) << "no rounding case found";
    seg::testing::write_gather("g.seg", {found});
    seg::Channel ch(1);
    seg::Reader input{ch, "g.seg"};
    seg::WorkArrays w;
    Geometry g;
    std::ostringstream listing, console;
    stage1(input, 1, w.s1, g, listing, console);
    // Exact equality is meant: a ratio limited to 1 has an angle of exactly 0, while the arc
    // cosine of anything above 1 is NaN.
    EXPECT_EQ(g.angle[1], 0.0f);
    EXPECT_EQ(g.cosine[1], 1.0f);
}

}  // namespace
}  // namespace dvel
