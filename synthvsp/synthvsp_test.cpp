// Tests of synthvsp: the geometry and interval written to the headers, the
// arrival times and the phase velocity and attenuation measured back from the
// samples, the true-velocity table, dead and reversed traces, the noise, the
// refusal of unusable options, and the built program run end to end.
//
// Expectations come from the physics (r / c0 arrival of a zero-phase wavelet,
// constant-Q dispersion and decay measured by Fourier analysis of the
// samples) and from hand-computed header integers, never from saved output.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/main.h"
#include "fields/fields.h"
#include "seg/seg.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"
#include "synthvsp/synthvsp_cli.h"
#include "synthvsp/synthvsp_model.h"
#include "synthvsp/synthvsp_output.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::RawRecord;
using seg::testing::read_file;
using seg::testing::read_raw;
using seg::testing::ScratchDir;

// The status starts at -1, a value no test here expects, so a result whose status was never filled
// in cannot pass for success (0), a failure while writing (1) or a refused command line (2).
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// synthvsp run in this process, as the program's main runs it.
RunResult run_tool(const std::vector<std::string>& args) {
    // The run is handed the output stream alone. What ends up in err comes from report_error, so
    // err stays empty unless the run throws.
    std::ostringstream out, err;
    RunResult r;
    try {
        r.status = synthvsp::run(args, out);
    } catch (...) {
        // report_error is given no exception object, so this call has to stay inside the handler,
        // where the exception being handled is still current. Its return value stands in for the
        // exit status of the program.
        r.status = common::report_error("synthvsp", err);
    }
    // Both streams are copied after the try block, so text written before a throw is kept too. The
    // tests that expect an empty out after a refusal depend on this.
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Header fields read straight from the record bytes at their SEG-Y byte
// positions, little-endian.
std::int32_t i32(const RawRecord& rec, int off) {
    // Offsets count from 0, one less than the byte numbers of the SEG-Y layout: the receiver
    // elevation in bytes 41 to 44 is read with off 40. The offset is not checked, so off + 3 must
    // lie inside the header.
    const unsigned char* p = rec.header.data() + off;
    // The bytes are put together unsigned, lowest first, and the sign appears only in the final
    // cast. For example F0 D8 FF FF gives 0xFFFFD8F0, which is -10000, the receiver elevation of
    // the first default trace.
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) |
                            (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}
std::int16_t i16(const RawRecord& rec, int off) {
    const unsigned char* p = rec.header.data() + off;
    // The two bytes combine as an int from 0 to 65535, and the narrowing casts then bring the sign
    // back: 9C FF is 65436, which becomes the scalar -100.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

// The geometry a reader decodes: v / |s| for a negative scalar, |s| * v
// otherwise, in single precision.
float decode(std::int32_t v, std::int16_t s) {
    // Worked both ways: -57000 with scalar -100 gives -57000 / 100 = -570 m, and 89 with scalar 10
    // gives 890 m. A scalar of 0 takes the second branch and turns every value into 0.
    return s < 0 ? static_cast<float>(v) / static_cast<float>(-s)
                 : static_cast<float>(std::abs(s)) * static_cast<float>(v);
}

struct Geometry {
    double srcelev, srcdep, recelev, srcx, srcy, recx, recy;
    double distance() const {
        // Elevations count upwards and the source depth downwards, so the source sits at srcelev -
        // srcdep and u is the receiver's height above it. For the first default trace u is -100
        // and the horizontal part is 30, so the distance is sqrt(10000 + 900) = 104.403 m, which
        // takes 0.0522 s at 2000 m/s.
        const double u = (recelev - srcelev) + srcdep;
        const double h2 = (recx - srcx) * (recx - srcx) + (recy - srcy) * (recy - srcy);
        return std::sqrt(u * u + h2);
    }
};

Geometry geometry_of(const RawRecord& rec) {
    // One scalar serves the three vertical fields and the other the four horizontal ones. The list
    // returned below follows the member order of Geometry, not the byte order: the source's
    // surface elevation (44) comes before the receiver elevation (40). As all are plain numbers, a
    // swapped pair would still compile.
    const std::int16_t es = i16(rec, 68), cs = i16(rec, 70);
    return {decode(i32(rec, 44), es), decode(i32(rec, 48), es), decode(i32(rec, 40), es),
            decode(i32(rec, 72), cs), decode(i32(rec, 76), cs), decode(i32(rec, 80), cs),
            decode(i32(rec, 84), cs)};
}

// Fourier transform of a sampled trace at frequency f (sample k at k * dt).
std::complex<double> dtft(const std::vector<float>& x, double dt, double f) {
    // The sum is taken directly rather than by a fast transform, so f may be any frequency and not
    // just a multiple of 1 / (ns * dt). No factor dt is applied; it cancels in the ratios the
    // callers form.
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k)
        sum += static_cast<double>(x[k]) *
               std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(k) * dt);
    return sum;
}

// Time and value of the largest sample, refined by a parabola through it
// and its neighbours.
std::pair<double, double> peak(const std::vector<float>& x, double dt) {
    // The first and last samples are left out of the search so that both neighbours of the maximum
    // exist, which needs a trace of at least three samples. The largest signed value is sought,
    // not the largest magnitude, so this suits upright wavelets and not reversed ones.
    const auto it = std::max_element(x.begin() + 1, x.end() - 1);
    const std::size_t k = static_cast<std::size_t>(it - x.begin());
    const double a = x[k - 1], b = x[k], c = x[k + 1];
    // denom is the second difference, negative at a peak, and d is the offset of the vertex from
    // sample k in samples. With a = 0.5, b = 1 and c = 0.7, denom is -0.8, d is 0.125 and the
    // height is 1 + 0.25 * 0.2 * 0.125 = 1.00625. Three equal samples give denom 0, and the peak
    // stays on the sample.
    const double denom = a - 2.0 * b + c;
    const double d = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return {(static_cast<double>(k) + d) * dt, b - 0.25 * (a - c) * d};
}

// The mean is not subtracted, so an offset in the samples counts towards the level. The trace must
// not be empty, as the sum is divided by its length.
double rms(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x) s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(x.size()));
}

// base is taken by value, so a caller's shared option list stays as it was and can be extended
// again for the next run. The additions go after the base options, in their own order.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Directory iteration has no defined order, so the names are sorted and the expected lists must be
// written in alphabetical order. Subdirectories and leftover temporaries are listed like any other
// entry, which is how the tests notice them.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ------------------------------------------------------------ header geometry

struct GeometryCase {
    // Cases of a parameterised test are told apart by an index in its name, so this text goes into
    // every failure message to say which one broke.
    const char* what;
    std::vector<std::string> args;
    int trace;  // from 1
    // Expected header integers, worked out by hand from the options.
    std::int32_t receiver_elevation, source_surface_elevation, source_depth, source_x;
    // Both scalars are expected just as the options give them, sign included: negative ones divide
    // and positive ones multiply when the integers above are decoded.
    std::int16_t elevation_scalar, coordinate_scalar;
    // Expected decoded values.
    double recelev, srcelev, srcdep, srcx;
};

class SynthHeaderGeometry : public ::testing::TestWithParam<GeometryCase> {
protected:
    // Each case constructs its own scratch directory before the body runs and drops it afterwards.
    // The tests write to relative names such as g.seg and find them under dir.path(), so both
    // refer to the same place.
    ScratchDir dir;
};

TEST_P(SynthHeaderGeometry, DecodesToTheRequestedGeometryRoundedToTheHeader) {
    const GeometryCase& c = GetParam();
    // 200 samples end at 0.0995 s, before the arrival at the deepest default receiver (about 0.285
    // s). That is accepted because the shallow traces still hold theirs: a gather is refused when
    // every arrival falls after the end. The header checks do not need the samples.
    const RunResult r = run_tool(with({"--out", "g.seg", "--ns", "200"}, c.args));
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::vector<RawRecord> recs = read_raw("g.seg");
    // This has to be an ASSERT: the record is indexed on the next line, and a short gather would
    // be read past its end.
    ASSERT_GE(static_cast<int>(recs.size()), c.trace) << c.what;
    const RawRecord& rec = recs[static_cast<std::size_t>(c.trace - 1)];
    EXPECT_EQ(i32(rec, 40), c.receiver_elevation) << c.what;
    EXPECT_EQ(i32(rec, 44), c.source_surface_elevation) << c.what;
    EXPECT_EQ(i32(rec, 48), c.source_depth) << c.what;
    EXPECT_EQ(i32(rec, 72), c.source_x) << c.what;
    EXPECT_EQ(i32(rec, 76), 0) << c.what;
    EXPECT_EQ(i32(rec, 80), 0) << c.what;
    EXPECT_EQ(i32(rec, 84), 0) << c.what;
    EXPECT_EQ(i16(rec, 68), c.elevation_scalar) << c.what;
    EXPECT_EQ(i16(rec, 70), c.coordinate_scalar) << c.what;
    const Geometry g = geometry_of(rec);
    // The decoded values are in single precision, whose steps near 1000 m are about 6e-5, so exact
    // equality cannot be asked for. The bound 1e-4 is still far below the smallest header step
    // used here, 0.01 m.
    EXPECT_NEAR(g.recelev, c.recelev, 1e-4) << c.what;
    EXPECT_NEAR(g.srcelev, c.srcelev, 1e-4) << c.what;
    EXPECT_NEAR(g.srcdep, c.srcdep, 1e-4) << c.what;
    EXPECT_NEAR(g.srcx, c.srcx, 1e-4) << c.what;

    // The same header read through the trace reader.
    seg::Channel ch(3);
    std::vector<float> buf(seg::kBufferSamples);
    int ns = 0;
    float dt = 0.0f;
    seg::Header header;
    // The reader counts traces from 1, as c.trace does, while recs above is indexed from 0. A
    // result of 0 means that the trace was read.
    ASSERT_EQ(seg::segin(ch, seg::kMaxSamples, ns, buf, dt, "g.seg", c.trace, header), 0);
    // These accessors are compared with the raw header integers, not with decoded metres, so no
    // scalar takes part.
    EXPECT_EQ(header.receiver_elevation(), c.receiver_elevation) << c.what;
    EXPECT_EQ(header.source_x(), c.source_x) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SynthHeaderGeometry,
    ::testing::Values(GeometryCase{"defaults, first trace: centimetres",
                                   {},
                                   1,
                                   -10000,
                                   0,
                                   0,
                                   3000,
                                   -100,
                                   -100,
                                   -100.0,
                                   0.0,
                                   0.0,
                                   30.0},
                      GeometryCase{"defaults, last trace: 100 + 47 * 10 m deep",
                                   {},
                                   48,
                                   -57000,
                                   0,
                                   0,
                                   3000,
                                   -100,
                                   -100,
                                   -570.0,
                                   0.0,
                                   0.0,
                                   30.0},
                      GeometryCase{"decimetres: fractional geometry rounded to the header",
                                   {"--elev-scalar", "-10", "--coord-scalar", "-10", "--surface", "123.456",
                                    "--depths", "10.04,2.5,3", "--src-depth", "1.26", "--offset", "55.57"},
                                   3,
                                   1084,  // 123.456 - 15.04 = 108.416 m -> 1084.16 dm
                                   1235,  // 1234.56 dm
                                   13,    // 12.6 dm
                                   556,   // 555.7 dm
                                   -10,
                                   -10,
                                   108.4,
                                   123.5,
                                   1.3,
                                   55.6},
                      GeometryCase{"positive scalars multiply",
                                   {"--elev-scalar", "10", "--coord-scalar", "2", "--surface", "1000",
                                    "--depths", "100,10,2", "--offset", "37.2"},
                                   2,
                                   89,   // 890 / 10
                                   100,  // 1000 / 10
                                   0,
                                   19,  // 37.2 / 2 = 18.6
                                   10,
                                   2,
                                   890.0,
                                   1000.0,
                                   0.0,
                                   38.0}));

// ------------------------------------------------- interval, label, date

struct IntervalCase {
    std::vector<std::string> args;
    // The pair as stored: unit 1 goes with microseconds and unit 2 with milliseconds, so 500 with
    // 1 is 0.0005 s and 50 with 2 is 0.05 s.
    std::int16_t interval, unit;
    // The interval a reader gets back, which is the stored one and can differ from the one asked
    // for: --dt 0.0003333 is held as 333 microseconds and reads back as 0.000333 s.
    float dt;
};

class SynthIntervalFields : public ::testing::TestWithParam<IntervalCase> {
protected:
    ScratchDir dir;
};

TEST_P(SynthIntervalFields, HoldTheIntervalInItsUnit) {
    const IntervalCase& c = GetParam();
    const RunResult r = run_tool(with({"--out", "g.seg", "--depths", "100,10,2", "--q", "inf"}, c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<RawRecord> recs = read_raw("g.seg");
    ASSERT_EQ(recs.size(), 2u);
    // Both traces are checked, as every record carries its own copy of the interval and unit.
    for (const RawRecord& rec : recs) {
        EXPECT_EQ(i16(rec, 116), c.interval);
        EXPECT_EQ(i16(rec, 34), c.unit);
    }
    seg::Channel ch(3);
    std::vector<float> buf(seg::kBufferSamples);
    int ns = 0;
    float dt = 0.0f;
    seg::Header header;
    ASSERT_EQ(seg::segin(ch, seg::kMaxSamples, ns, buf, dt, "g.seg", 1, header), 0);
    // Compared without a tolerance: the reader has to arrive at the very float nearest to the
    // decimal value, not at a neighbour produced by a different order of scaling.
    EXPECT_EQ(dt, c.dt);
}

// 32767 microseconds is the most a signed 16-bit field can hold, so 0.032767 s is the last
// interval tried in microseconds, and 0.05 s (50000 of them) has to change to 50 milliseconds. The
// bands of the slow cases are lowered because sampling at 0.05 s carries nothing above 1 / (2 *
// 0.05) = 10 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthIntervalFields,
    ::testing::Values(IntervalCase{{}, 500, 1, 0.0005f}, IntervalCase{{"--dt", "0.001"}, 1000, 1, 0.001f},
                      IntervalCase{{"--dt", "0.00025"}, 250, 1, 0.00025f},
                      IntervalCase{
                          {"--dt", "0.032767", "--band", "1,2,5,10", "--ns", "100"}, 32767, 1, 0.032767f},
                      IntervalCase{{"--dt", "0.05", "--band", "1,2,5,10", "--ns", "100"}, 50, 2, 0.05f},
                      IntervalCase{{"--dt", "0.0003333"}, 333, 1, 0.000333f}));

TEST(SynthHeader, CarriesLabelYearDayAndSampleCount) {
    ScratchDir dir;
    const RunResult r = run_tool({"--out", "g.seg", "--depths", "100,10,3", "--ns", "321", "--year", "1999",
                                  "--day", "123", "--label", "AB"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<RawRecord> recs = read_raw("g.seg");
    ASSERT_EQ(recs.size(), 3u);
    for (const RawRecord& rec : recs) {
        EXPECT_EQ(i16(rec, 114), 321);
        EXPECT_EQ(rec.samples.size(), 321u);
        EXPECT_EQ(i16(rec, 156), 1999);
        EXPECT_EQ(i16(rec, 158), 123);
        // The label takes four bytes from offset 232 and is filled up with blanks, not zero bytes.
        // The length 4 is passed explicitly because the field has no terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.header.data()) + 232, 4), "AB  ");
    }
    // The size shows that the file is nothing but traces, with no file header in front: 3 * (240 +
    // 1284) = 4572 bytes, at 240 header bytes a trace and 4 bytes a sample.
    EXPECT_EQ(fs::file_size("g.seg"), 3u * (240u + 4u * 321u));
}

// ------------------------------------------------------ arrival times

struct ArrivalCase {
    const char* what;
    std::vector<std::string> args;
    // The body does not parse args, so the velocity (m/s) and the source delay (s) are repeated
    // here and must agree with the options, or with the defaults 2000 and 0 where the options are
    // absent.
    double c0, t0;
};

class SynthLosslessArrival : public ::testing::TestWithParam<ArrivalCase> {
protected:
    ScratchDir dir;
};

// With no dispersion a zero-phase wavelet peaks at its travel time: every
// trace's peak lies at t0 + r / c0, r from the geometry the header decodes
// to, and it keeps the unit height of the source wavelet (no loss).
TEST_P(SynthLosslessArrival, PeaksAtTheStraightRayTravelTime) {
    const ArrivalCase& c = GetParam();
    const RunResult r = run_tool(with({"--out", "g.seg", "--q", "inf"}, c.args));
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::vector<RawRecord> recs = read_raw("g.seg");
    ASSERT_FALSE(recs.empty());
    // The interval is taken as microseconds without looking at the unit field. This holds for the
    // intervals used here, 0.0005 and 0.001 s; a case long enough to be stored in milliseconds
    // would need another factor.
    const double dt = i16(recs[0], 116) * 1e-6;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const double expected = c.t0 + geometry_of(recs[i]).distance() / c.c0;
        const auto [time, height] = peak(recs[i].samples, dt);
        // The bound is a twentieth of a sample, 25 microseconds at the default interval. The
        // nearest sample alone can be half an interval off, so the check depends on the parabola
        // in peak().
        EXPECT_NEAR(time, expected, 0.05 * dt) << c.what << ", trace " << i + 1;
        EXPECT_NEAR(height, 1.0, 0.02) << c.what << ", trace " << i + 1;
    }
}

// In the offset case the first receiver is 33.3 m down and the source 7.3 m, so the ray spans 26 m
// vertically and 250 m horizontally. That makes 251.35 m, or 0.0914 s at 2750 m/s, and with the
// delay of 0.1 s the peak is due at 0.1914 s. The raised surface drops out, since it lifts both
// ends alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthLosslessArrival,
    ::testing::Values(ArrivalCase{"default geometry", {}, 2000.0, 0.0},
                      ArrivalCase{"offset source below a raised surface, source delay",
                                  {"--offset", "250", "--src-depth", "7.3", "--surface", "12.34", "--t0",
                                   "0.1", "--c0", "2750", "--depths", "33.3,17.7,20"},
                                  2750.0,
                                  0.1},
                      // Elevations held in whole hundreds of metres: requested depths
                      // 130, 170, 210 m are stored as 100, 200, 200 m, and the arrivals
                      // follow the stored geometry.
                      ArrivalCase{"coarse elevation scalar",
                                  {"--elev-scalar", "100", "--depths", "130,40,3", "--offset", "0", "--c0",
                                   "1500", "--band", "5,15,100,150"},
                                  1500.0,
                                  0.0},
                      ArrivalCase{"millisecond-range interval field, 1 ms samples",
                                  {"--dt", "0.001", "--band", "5,10,150,250", "--depths", "500,100,10",
                                   "--c0", "3000"},
                                  3000.0,
                                  0.0}));

TEST(SynthStoredGeometry, CoarseScalarSetsTheArrivals) {
    // The stored geometry, not the requested one, sets the arrival: receivers
    // requested at 130 and 170 m are stored at 100 and 200 m.
    ScratchDir dir;
    ASSERT_EQ(run_tool({"--out", "g.seg", "--q", "inf", "--elev-scalar", "100", "--depths", "130,40,2",
                        "--offset", "0", "--c0", "1500", "--band", "5,15,100,150"})
                  .status,
              0);
    const std::vector<RawRecord> recs = read_raw("g.seg");
    ASSERT_EQ(recs.size(), 2u);
    // With offset 0 the source is straight above the receivers and the distance is the stored
    // depth itself. The requested 130 m would put the peak 30 / 1500 = 0.02 s later, 40 samples
    // away, so the two geometries cannot be confused.
    EXPECT_NEAR(peak(recs[0].samples, 0.0005).first, 100.0 / 1500.0, 0.05 * 0.0005);
    EXPECT_NEAR(peak(recs[1].samples, 0.0005).first, 200.0 / 1500.0, 0.05 * 0.0005);
}

// ------------------------------------------ phase velocity and attenuation

struct MediumCase {
    const char* what;
    // c0 is the phase velocity at the reference frequency f0. Slower and faster frequencies lie
    // below and above f0 unless the medium is lossless.
    double c0, f0, q;  // q 0: lossless
    // Every frequency must be one at which the wavelet has energy, because the measurement divides
    // by the spectrum of the nearer receiver.
    std::vector<double> freqs;
};

class SynthConstantQ : public ::testing::TestWithParam<MediumCase> {
protected:
    ScratchDir dir;
};

// Between two receivers the phase of the arrival at frequency f turns by
// 2 pi f (r2 - r1) / c(f), and its amplitude falls by
// exp(-pi f (r2 - r1) / (c(f) Q)). Both are measured from the samples by
// Fourier analysis and compared with the constant-Q model. The source delay
// keeps each wavelet's tails inside the trace, so the transform of the ns
// samples is the arrival's whole spectrum.
TEST_P(SynthConstantQ, PhaseDelayAndDecayBetweenReceiversFollowTheModel) {
    const MediumCase& c = GetParam();
    // The values go to the tool through default stream formatting, which keeps six significant
    // digits. A case needing more would be run with a slightly different medium from the one it is
    // compared with.
    std::ostringstream c0, f0, q;
    c0 << c.c0;
    f0 << c.f0;
    q << (c.q > 0.0 ? c.q : 0.0);
    const RunResult r = run_tool({"--out", "g.seg", "--c0", c0.str(), "--f0", f0.str(), "--q", q.str(),
                                  "--depths", "100,10,30", "--offset", "40", "--t0", "0.3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<RawRecord> recs = read_raw("g.seg");
    ASSERT_EQ(recs.size(), 30u);
    const double dt = 0.0005;
    // Traces 10 and 20, at depths of 190 and 290 m. With the 40 m offset their distances are about
    // 194.2 and 292.7 m, so dr is about 98.6 m and not the 100 m between the receivers.
    const RawRecord& a = recs[9];
    const RawRecord& b = recs[19];
    const double dr = geometry_of(b).distance() - geometry_of(a).distance();
    // The exponent of the constant-Q velocity law c(f) = c0 * (f / f0)^g. For Q 30 it is
    // 0.0106064, so at 25 Hz the velocity is 2000 * 0.25^0.0106064, about 1970.8 m/s. Without loss
    // it is 0 and the velocity is c0 throughout.
    const double g = c.q > 0.0 ? std::atan(1.0 / c.q) / std::numbers::pi : 0.0;
    for (double f : c.freqs) {
        const double c_true = c.c0 * std::pow(f / c.f0, g);
        // Dividing the two transforms removes the source spectrum and the source delay, which both
        // arrivals share. What is left is the effect of the path dr alone.
        const std::complex<double> ratio = dtft(b.samples, dt, f) / dtft(a.samples, dt, f);
        // Delay from the phase, the whole number of periods taken from the
        // model (a period is far longer than the dispersion's effect).
        double delay = -std::arg(ratio) / (2.0 * std::numbers::pi * f);
        // std::arg knows the phase only within half a turn, so whole periods have to be added. At
        // 60 Hz without loss the true delay is 0.04929 s, or 2.957 periods: the phase gives -0.043
        // periods, the difference rounds to 3, and the delay comes out as 2.957 periods again.
        delay += std::round((dr / c_true - delay) * f) / f;
        EXPECT_NEAR(dr / delay, c_true, 1e-4 * c_true) << c.what << " at " << f << " Hz";
        // The expected ratio holds absorption only, with no geometric spreading, so the lossless
        // case must give 1. At 100 Hz and Q 30 the travel time of 0.0493 s gives exp(-0.516),
        // about 0.60.
        const double decay = c.q > 0.0 ? std::exp(-std::numbers::pi * f * (dr / c_true) / c.q) : 1.0;
        EXPECT_NEAR(std::abs(ratio), decay, 1e-3 * decay) << c.what << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, SynthConstantQ,
    ::testing::Values(MediumCase{"Q 30", 2000.0, 100.0, 30.0, {25, 40, 70, 100, 150, 190}},
                      MediumCase{"Q 10, faster, lower reference", 3000.0, 50.0, 10.0, {25, 40, 60, 90, 150}},
                      MediumCase{"lossless", 2000.0, 100.0, 0.0, {25, 60, 120, 190}}));

// ----------------------------------------------------------------- table

TEST(SynthTable, LosslessTableIsTheConstantVelocityAtDvelsFrequencies) {
    ScratchDir dir;
    ASSERT_EQ(
        run_tool({"--out", "g.seg", "--q", "inf", "--depths", "100,10,2", "--freqs", "20,50,10"}).status, 0);
    // Without --table the table takes the gather's name with the extension .vel. The whole text is
    // compared, so the heading and the four decimals are part of what is checked. --q inf and --q
    // 0 both print as Q inf.
    EXPECT_EQ(read_file("g.vel"),
              "# synthvsp true phase velocity: c0 2000 m/s at f0 100 Hz, Q inf; frequency (Hz), "
              "velocity (m/s)\n"
              "20.0000 2000.0000\n"
              "30.0000 2000.0000\n"
              "40.0000 2000.0000\n"
              "50.0000 2000.0000\n");
    // Frequencies stepped in single precision: (13 - 12.5) / 0.1 + 1 gives 6.
    ASSERT_EQ(run_tool({"--out", "g.seg", "--q", "0", "--c0", "1234.5", "--depths", "100,10,2", "--freqs",
                        "12.5,13,0.1", "--table", "t.txt"})
                  .status,
              0);
    EXPECT_EQ(read_file("t.txt"),
              "# synthvsp true phase velocity: c0 1234.5 m/s at f0 100 Hz, Q inf; frequency (Hz), "
              "velocity (m/s)\n"
              "12.5000 1234.5000\n"
              "12.6000 1234.5000\n"
              "12.7000 1234.5000\n"
              "12.8000 1234.5000\n"
              "12.9000 1234.5000\n"
              "13.0000 1234.5000\n");
}

TEST(SynthTable, DispersiveTableFollowsTheConstantQModel) {
    ScratchDir dir;
    ASSERT_EQ(run_tool({"--out", "g.seg", "--q", "30", "--depths", "100,10,2"}).status, 0);
    std::istringstream in(read_file("g.vel"));
    std::string line;
    // The heading is taken off first because the loop below expects two numbers on every remaining
    // line.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind("# ", 0), 0u);
    const double g = std::atan(1.0 / 30.0) / std::numbers::pi;
    std::vector<double> freqs;
    while (std::getline(in, line)) {
        double f = 0.0, v = 0.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &f, &v), 2) << line;
        // Four decimals are printed, so rounding alone may account for 5e-5. The bound 6e-5 leaves
        // very little for an error in the model itself.
        EXPECT_NEAR(v, 2000.0 * std::pow(f / 100.0, g), 6e-5) << line;
        freqs.push_back(f);
    }
    // Default frequencies 20, 30, ... 200 Hz.
    ASSERT_EQ(freqs.size(), 19u);
    for (std::size_t k = 0; k < freqs.size(); ++k) EXPECT_EQ(freqs[k], 20.0 + 10.0 * static_cast<double>(k));
    // 100 Hz is the reference: exactly c0; 20 Hz is 1.7 % slower, 200 Hz
    // 0.7 % faster (2000 * 0.2^0.0106064 and 2000 * 2^0.0106064).
    const std::string text = read_file("g.vel");
    // The newlines on both sides make each search match a whole line. Without the leading one, the
    // text for 20 Hz could be looked for inside the line of 120 Hz.
    EXPECT_NE(text.find("\n100.0000 2000.0000\n"), std::string::npos);
    EXPECT_NE(text.find("\n20.0000 1966.1491\n"), std::string::npos);
    EXPECT_NE(text.find("\n200.0000 2014.7578\n"), std::string::npos);
}

// ------------------------------------------------ dead, reversed, noise

TEST(SynthTraceEdits, DeadTracesAreZeroAndReversedOnesNegated) {
    ScratchDir dir;
    // Both runs share the seed, so their noise is the same and the edits are the one thing that
    // may set them apart.
    const std::vector<std::string> base = {"--depths", "100,10,8", "--noise", "0.2", "--seed", "77"};
    ASSERT_EQ(run_tool(with({"--out", "plain.seg"}, base)).status, 0);
    ASSERT_EQ(run_tool(with({"--out", "edit.seg", "--dead", "2,5", "--reverse", "3,8"}, base)).status, 0);
    const std::vector<RawRecord> plain = read_raw("plain.seg");
    const std::vector<RawRecord> edit = read_raw("edit.seg");
    ASSERT_EQ(plain.size(), 8u);
    ASSERT_EQ(edit.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const int trace = static_cast<int>(i) + 1;
        // The headers must be equal as well: neither a dead nor a reversed trace is marked as such
        // in its header.
        EXPECT_EQ(edit[i].header, plain[i].header) << "trace " << trace;
        ASSERT_EQ(edit[i].samples.size(), plain[i].samples.size());
        // The unedited trace must hold something, as otherwise zeroing and negating it could not
        // be told from leaving it alone.
        EXPECT_GT(rms(plain[i].samples), 0.0);
        for (std::size_t k = 0; k < plain[i].samples.size(); ++k) {
            // cppcheck-suppress unreadVariable ; read by the comparisons below
            const float p = plain[i].samples[k];
            const float e = edit[i].samples[k];
            // The comparisons are exact, which fixes the order of the steps: reversal acts on the
            // signal with its noise, and a dead trace keeps no noise. Traces 4, 6 and 7 show that
            // editing one trace does not shift the noise of those after it.
            if (trace == 2 || trace == 5)
                ASSERT_EQ(e, 0.0f) << "trace " << trace << " sample " << k;
            else if (trace == 3 || trace == 8)
                ASSERT_EQ(e, -p) << "trace " << trace << " sample " << k;
            else
                ASSERT_EQ(e, p) << "trace " << trace << " sample " << k;
        }
    }
}

TEST(SynthNoise, IsReproducibleFromItsSeedAndHasTheRequestedLevel) {
    ScratchDir dir;
    const std::vector<std::string> base = {"--depths", "100,10,6"};
    ASSERT_EQ(run_tool(with({"--out", "clean.seg"}, base)).status, 0);
    const std::vector<RawRecord> clean = read_raw("clean.seg");
    for (const double level : {0.1, 0.5, 2.0}) {
        std::ostringstream l;
        l << level;
        ASSERT_EQ(run_tool(with({"--out", "a.seg", "--noise", l.str(), "--seed", "12"}, base)).status, 0);
        ASSERT_EQ(run_tool(with({"--out", "b.seg", "--noise", l.str(), "--seed", "12"}, base)).status, 0);
        ASSERT_EQ(run_tool(with({"--out", "c.seg", "--noise", l.str(), "--seed", "13"}, base)).status, 0);
        EXPECT_EQ(read_file("a.seg"), read_file("b.seg")) << "same seed, level " << level;
        EXPECT_NE(read_file("a.seg"), read_file("c.seg")) << "other seed, level " << level;
        const std::vector<RawRecord> noisy = read_raw("a.seg");
        ASSERT_EQ(noisy.size(), clean.size());
        // The level is relative to each trace's own clean RMS, so it is measured trace by trace.
        // The allowance of 8 % is five times the expected scatter of 1.6 %, and the fixed seed
        // makes the outcome the same on every run.
        for (std::size_t i = 0; i < clean.size(); ++i) {
            std::vector<float> diff(clean[i].samples.size());
            for (std::size_t k = 0; k < diff.size(); ++k) diff[k] = noisy[i].samples[k] - clean[i].samples[k];
            // 2000 samples estimate an RMS to about 1.6 %.
            EXPECT_NEAR(rms(diff) / rms(clean[i].samples), level, 0.08 * level)
                << "level " << level << ", trace " << i + 1;
        }
    }
    // Traces draw different noise.
    const std::vector<RawRecord> noisy = read_raw("a.seg");
    // a.seg still holds the last pass of the loop, seed 12 at level 2.0, the strongest noise of
    // the three. Subtracting the clean traces leaves the noise of traces 1 and 2.
    std::vector<float> d1(noisy[0].samples.size()), d2(d1.size());
    for (std::size_t k = 0; k < d1.size(); ++k) {
        d1[k] = noisy[0].samples[k] - clean[0].samples[k];
        d2[k] = noisy[1].samples[k] - clean[1].samples[k];
    }
    double dot = 0.0;
    for (std::size_t k = 0; k < d1.size(); ++k) dot += static_cast<double>(d1[k]) * d2[k];
    // This is the correlation coefficient of the two noise series. For independent noise over 2000
    // samples it scatters by about 1 / sqrt(2000) = 0.022, while a shared series would give 1, so
    // 0.1 separates the two clearly.
    EXPECT_LT(std::abs(dot / (rms(d1) * rms(d2) * static_cast<double>(d1.size()))), 0.1);
}

TEST(SynthNoise, GeneratorIsSplitMix64WithGaussianOutput) {
    // splitmix64's published sequence for seed 1234567, reached here through
    // a raw generator: stream 0 and state seed - increment so the first
    // output used is the sequence's first.
    synthvsp::Noise raw(1234567ULL - 0x9e3779b97f4a7c15ULL, 0);
    // The seed passed above is smaller than the increment, so the subtraction wraps modulo 2^64.
    // Unsigned arithmetic defines this, and adding the increment again returns to 1234567.
    const std::uint64_t expected[] = {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                      4593380528125082431ULL, 16408922859458223821ULL};
    for (std::uint64_t e : expected) EXPECT_EQ(raw.next_u64(), e);

    synthvsp::Noise noise(99, 4);
    const int n = 200000;
    double sum = 0.0, sum2 = 0.0, sum4 = 0.0;
    int within1 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = noise.gaussian();
        sum += x;
        sum2 += x * x;
        sum4 += x * x * x * x;
        if (std::abs(x) < 1.0) ++within1;
    }
    // With 200000 draws the standard errors are about 0.0022 for the mean, 0.0032 for the
    // variance, 0.022 for the fourth moment and 0.001 for the share within one deviation, so the
    // bounds are a few errors wide. The last two values, 3 and 0.6827, test the shape: a uniform
    // spread of unit variance would have a fourth moment of 1.8.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sum2 / n, 1.0, 0.01);
    EXPECT_NEAR(sum4 / n, 3.0, 0.06);
    EXPECT_NEAR(static_cast<double>(within1) / n, 0.6827, 0.005);
}

// ------------------------------------------------------------- walkaways

struct ShotCase {
    const char* what;
    std::vector<std::string> args;  // besides the gather: 5 receivers 200 to 280 m down
    int shots;
    bool survey;  // the shot fields (bytes 1-20) written
    std::int32_t first_ffid;
    // This list and the next run in parallel and need one entry for each shot, as the body indexes
    // them by shot number. With the scalar -100 an entry here is 100 times the offset: 12.5 m is
    // 1250.
    std::vector<std::int32_t> source_x;  // each shot's header integer (centimetres)
    std::vector<double> offset;          // each shot's source x, m
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const ShotCase& c, std::ostream* os) { *os << c.what; }

class SynthWalkaway : public ::testing::TestWithParam<ShotCase> {
protected:
    ScratchDir dir;
};

// A walkaway is the whole receiver array once per shot: every trace carries
// its shot's field record number and source position, its receiver's depth
// and channel, and its arrival lies at the straight-ray time from its own
// shot's source (worked out here from the options, not from the headers).
// Without any shot option the shot fields stay 0, as they always were.
TEST_P(SynthWalkaway, EachShotHasItsRecordNumberSourceAndArrivals) {
    const ShotCase& c = GetParam();
    const double c0 = 2500.0;
    const RunResult r = run_tool(with(
        {"--out", "w.seg", "--depths", "200,20,5", "--ns", "1000", "--q", "inf", "--c0", "2500"}, c.args));
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::vector<RawRecord> recs = read_raw("w.seg");
    ASSERT_EQ(recs.size(), static_cast<std::size_t>(5 * c.shots)) << c.what;
    for (std::size_t n = 0; n < recs.size(); ++n) {
        const RawRecord& rec = recs[n];
        // Traces are written shot by shot with the receivers in order inside each shot, so
        // division and remainder by the receiver count recover both. The 5 must match the count in
        // --depths. For trace 8, n is 7, which is shot index 1 and receiver index 2.
        const int shot = static_cast<int>(n) / 5;
        const int receiver = static_cast<int>(n) % 5;
        const std::string where = std::string(c.what) + ", trace " + std::to_string(n + 1);
        // For trace 8 of the walkaway that starts at record 7, the four fields are 8 (trace number
        // in the file), 7 + 1 = 8 (field record), 3 (channel) and 2 (shot number). The first runs
        // on through the file, while the channel starts again at 1 in every shot.
        EXPECT_EQ(i32(rec, 0), c.survey ? static_cast<std::int32_t>(n) + 1 : 0) << where;
        EXPECT_EQ(i32(rec, 8), c.survey ? c.first_ffid + shot : 0) << where;
        EXPECT_EQ(i32(rec, 12), c.survey ? receiver + 1 : 0) << where;
        EXPECT_EQ(i32(rec, 16), c.survey ? shot + 1 : 0) << where;
        EXPECT_EQ(i32(rec, 72), c.source_x[static_cast<std::size_t>(shot)]) << where;
        EXPECT_EQ(i32(rec, 40), -(20000 + 2000 * receiver)) << where;
        const double depth = 200.0 + 20.0 * receiver;
        // For the last shot of the receding walkaway and the top receiver this is hypot(200, 540)
        // / 2500 = 0.2303 s. Source and surface are both at elevation 0 here, so the depth is the
        // whole vertical distance.
        const double expected = std::hypot(depth, c.offset[static_cast<std::size_t>(shot)]) / c0;
        EXPECT_NEAR(peak(rec.samples, 0.0005).first, expected, 0.05 * 0.0005) << where;
    }
}

// In the case that crosses the well the spacing is negative and the third source lies at 500 - 2 *
// 400 = -300 m. The arrival time depends on the distance alone, so it is the header integer that
// shows the sign was kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthWalkaway,
    ::testing::Values(ShotCase{"no shot option: one gather, shot fields 0", {}, 1, false, 0, {3000}, {30.0}},
                      ShotCase{"--first-ffid alone: one shot numbered",
                               {"--first-ffid", "42", "--offset", "12.5"},
                               1,
                               true,
                               42,
                               {1250},
                               {12.5}},
                      ShotCase{
                          "three shots walking away",
                          {"--shots", "3", "--shot-spacing", "250", "--first-ffid", "7", "--offset", "40"},
                          3,
                          true,
                          7,
                          {4000, 29000, 54000},
                          {40.0, 290.0, 540.0}},
                      ShotCase{"shots crossing the well",
                               {"--shots", "3", "--shot-spacing", "-400", "--offset", "500"},
                               3,
                               true,
                               1,
                               {50000, 10000, -30000},
                               {500.0, 100.0, -300.0}}));

TEST(SynthWalkaway, SummaryNamesTheShots) {
    ScratchDir dir;
    const RunResult r = run_tool({"--out", "w.seg", "--depths", "100,10,4", "--ns", "500", "--shots", "3",
                                  "--shot-spacing", "150", "--first-ffid", "101"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The figures follow from the options: 3 * 4 = 12 traces, records 101 to 101 + 2 = 103, and
    // sources from the default 30 m to 30 + 2 * 150 = 330 m.
    EXPECT_EQ(r.out,
              "synthvsp: wrote 12 traces of 500 samples (dt 0.0005 s) to w.seg in 3 shots of 4 traces, "
              "FFID 101 to 103, source x 30 to 330 m; true phase velocities in w.vel\n");
}

struct RepeatCase {
    const char* what;
    std::vector<std::string> args;
    bool same_in_every_shot;  // the shots' samples equal
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.what; }

class SynthRepeatedShots : public ::testing::TestWithParam<RepeatCase> {
protected:
    ScratchDir dir;
};

// Shots repeated at one position: what belongs to a receiver (its gain,
// static, a dead or reversed channel) is the same in every shot, the noise
// is new in each; the first shot is the gather a single run writes.
TEST_P(SynthRepeatedShots, ReceiverEffectsRepeatNoiseDoesNot) {
    const RepeatCase& c = GetParam();
    // No shot spacing is given, so the three shots share one source position and the arrivals
    // cannot account for a difference between them.
    const std::vector<std::string> base = with({"--depths", "100,10,4", "--ns", "600"}, c.args);
    ASSERT_EQ(run_tool(with({"--out", "one.seg"}, base)).status, 0) << c.what;
    const RunResult r = run_tool(with({"--out", "shots.seg", "--shots", "3"}, base));
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::vector<RawRecord> one = read_raw("one.seg");
    const std::vector<RawRecord> shots = read_raw("shots.seg");
    ASSERT_EQ(one.size(), 4u);
    ASSERT_EQ(shots.size(), 12u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The first shot must equal the single gather sample for sample, noise included, so adding
        // shots may not change what an existing seed produces for the first one.
        EXPECT_EQ(shots[i].samples, one[i].samples) << c.what << ", receiver " << i + 1;
        for (std::size_t s = 1; s < 3; ++s) {
            // Receiver i of shot s is found at 4 * s + i, as each shot writes its four receivers
            // together. The inequality below compares whole sample lists, so a single differing
            // sample satisfies it; it shows that the noise changes, not how independent it is.
            const RawRecord& later = shots[4 * s + i];
            if (c.same_in_every_shot)
                EXPECT_EQ(later.samples, one[i].samples)
                    << c.what << ", shot " << s + 1 << ", receiver " << i + 1;
            else
                EXPECT_NE(later.samples, one[i].samples)
                    << c.what << ", shot " << s + 1 << ", receiver " << i + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SynthRepeatedShots,
    ::testing::Values(RepeatCase{"dead and reversed receivers", {"--dead", "2", "--reverse", "3"}, true},
                      RepeatCase{"receiver gains and statics (earth model)",
                                 {"--gains", "0.3", "--statics", "0.002", "--reverse", "4"},
                                 true},
                      RepeatCase{"noise, relative to each trace", {"--noise", "0.1"}, false},
                      RepeatCase{
                          "noise, relative to the peak (earth model)", {"--noise-peak", "0.05"}, false}));

// -------------------------------------------------------------- failures

struct BadCase {
    std::vector<std::string> args;
    const char* message;  // expected in the error message
    // The initialiser lets the cases leave the status out. Only the last one sets it, to 1,
    // because its table directory is found to be missing after writing has begun.
    int status = 2;       // an unusable command line, unless found while writing
};

class SynthBadOptions : public ::testing::TestWithParam<BadCase> {
protected:
    ScratchDir dir;
};

TEST_P(SynthBadOptions, RefusedWithAMessageAndLeaveNoFile) {
    const BadCase& c = GetParam();
    // The arguments are passed just as the case lists them, with no --out added, because some
    // cases test a missing or misplaced output name.
    const RunResult r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{}) << c.message;
}

// Several values lie just beyond a limit. The default interval has a Nyquist frequency of 1 / (2 *
// 0.0005) = 1000 Hz, so 1000.5 is refused. An interval of 40 s is 40000 ms, above 32767, and its
// band stays below 0.0125 Hz so that the interval is the sole problem. An offset of -2.2e7 m is
// -2.2e9 cm, below the 32-bit minimum of about -2.147e9.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthBadOptions,
    ::testing::Values(
        BadCase{{"--out", "g.seg", "--bogus", "1"}, "unknown option '--bogus'"},
        BadCase{{"g.seg"}, "'g.seg': unexpected argument"},
        BadCase{{"--ns", "100"}, "--out: an output file name is required"},
        BadCase{{"--out", "g.seg", "--ns"}, "--ns: N is missing"},
        BadCase{{"--out", "g.seg", "--ns", "1"}, "--ns: '1' is outside 2 to 32767"},
        BadCase{{"--out", "g.seg", "--ns", "32768"}, "--ns: '32768' is outside 2 to 32767"},
        BadCase{{"--out", "g.seg", "--ns", "20x"}, "--ns: '20x' is not a whole number"},
        BadCase{{"--out", "g.seg", "--dt", "0"}, "--dt: the sample interval must be above 0 s"},
        BadCase{{"--out", "g.seg", "--dt", "-0.001"}, "--dt: the sample interval must be above 0 s"},
        BadCase{{"--out", "g.seg", "--dt", "fast"}, "--dt: 'fast' is not a number"},
        BadCase{{"--out", "g.seg", "--dt", "nan"}, "--dt: 'nan' is not a number"},
        BadCase{{"--out", "g.seg", "--dt", "1e-7"}, "--dt: 1e-07 s does not fit"},
        BadCase{{"--out", "g.seg", "--dt", "40", "--band", "0.001,0.002,0.003,0.004"},
                "--dt: 40 s does not fit"},
        BadCase{{"--out", "g.seg", "--band", "10,20,200,1000.5"},
                "--band: fhi2 1000.5 Hz is above the Nyquist"},
        BadCase{{"--out", "g.seg", "--dt", "0.002", "--band", "10,20,200,300"},
                "above the Nyquist frequency 250"},
        BadCase{{"--out", "g.seg", "--band", "10,20,200"}, "--band: '10,20,200' must be 4"},
        BadCase{{"--out", "g.seg", "--band", "30,20,200,300"}, "--band: need 0 <= flo1"},
        BadCase{{"--out", "g.seg", "--band", "0,20,200,300"}, "--band: with a finite Q"},
        BadCase{{"--out", "g.seg", "--elev-scalar", "0"}, "--elev-scalar: 0 must be a non-zero"},
        BadCase{{"--out", "g.seg", "--coord-scalar", "40000"}, "--coord-scalar: '40000' is outside"},
        BadCase{{"--out", "g.seg", "--surface", "3e7"}, "--surface: 3e+07 does not fit the 32-bit"},
        BadCase{{"--out", "g.seg", "--offset", "-2.2e7"}, "--offset: -2.2e+07 does not fit"},
        BadCase{{"--out", "g.seg", "--depths", "100,3e7,48"}, "--depths: "},
        BadCase{{"--out", "g.seg", "--depths", "100,10"}, "--depths: '100,10' must be FIRST,STEP,COUNT"},
        BadCase{{"--out", "g.seg", "--depths", "100,10,0"}, "--depths: '0' is outside"},
        BadCase{{"--out", "g.seg", "--year", "40000"}, "--year: '40000' is outside"},
        BadCase{{"--out", "g.seg", "--label", "ABCDE"}, "--label: 'ABCDE' is longer than 4"},
        BadCase{{"--out", "g.seg", "--dead", "49"}, "--dead: trace 49 is not in 1..48"},
        BadCase{{"--out", "g.seg", "--reverse", "3,x"}, "--reverse: 'x' is not a whole number"},
        BadCase{{"--out", "g.seg", "--q", "-5"}, "--q: Q must be positive"},
        BadCase{{"--out", "g.seg", "--c0", "0"}, "--c0: the velocity must be above 0"},
        BadCase{{"--out", "g.seg", "--noise", "-1"}, "--noise: the noise level must be >= 0"},
        BadCase{{"--out", "g.seg", "--freqs", "0,100,10"}, "--freqs: need 0 < fmin"},
        BadCase{{"--out", "g.seg", "--seed", "-1"}, "--seed: '-1' is not a whole number"},
        BadCase{{"--out", "g.vel"}, "--table: the table would replace the gather"},
        BadCase{{"--out", "g.seg", "--shots", "0"}, "--shots: '0' is outside 1 to 100000"},
        BadCase{{"--out", "g.seg", "--shots", "3", "--depths", "100,1,40000"},
                "--shots: 3 shots of 40000 traces make 120000 traces, more than 100000"},
        BadCase{{"--out", "g.seg", "--first-ffid", "0"}, "--first-ffid: '0' is outside 1 to 2147483647"},
        BadCase{{"--out", "g.seg", "--first-ffid", "2147483647", "--shots", "2"},
                "--first-ffid: field record numbers 2147483647 to 2147483648 do not fit 1..2147483647"},
        BadCase{
            {"--out", "g.seg", "--shots", "3", "--shot-spacing", "1.5e7"},
            "--shot-spacing: shot 3's source x 3e+07 does not fit the 32-bit header field with scalar -100"},
        BadCase{{"--out", "g.seg", "--shot-spacing", "nan"}, "--shot-spacing: 'nan' is not a number"},
        BadCase{
            {"--out", "g.seg", "--shots", "2", "--shot-spacing", "100", "--layers", "0:2000:30,300:2500:50"},
            "--shots: the --layers table holds the velocity between the first and last receivers of one "
            "shot"},
        BadCase{{"--out", "g.seg", "--shots", "2", "--shot-spacing", "100", "--truth", "t.json"},
                "--shots: the --truth file describes one shot's first and last receivers"},
        // Found only while writing: the gather's temporary file is removed.
        BadCase{{"--out", "g.seg", "--table", "no/such/dir/t.vel"}, "cannot create 'no/such/dir/t.vel'", 1}));

TEST(SynthFailedRun, KeepsAnEarlierGather) {
    ScratchDir dir;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the run starts.
    std::ofstream("g.seg") << "earlier";
    const RunResult r = run_tool({"--out", "g.seg", "--table", "no/such/dir/t.vel"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file("g.seg"), "earlier");
    // The earlier file must be alone in the directory: the failed run may leave neither a
    // temporary gather nor a table beside it.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"g.seg"});
}

TEST(SynthOptions, HelpWritesTheUsageAndNoFile) {
    ScratchDir dir;
    for (const char* flag : {"-h", "--help"}) {
        // The help flag comes after a valid --out, which would be enough to write a gather, so the
        // test shows that help wins over the work asked for.
        const RunResult r = run_tool({"--out", "g.seg", flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage: synthvsp --out FILE [options]"), std::string::npos);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});
    }
}

TEST(SynthOptions, EqualsFormAndReplacingAnExistingGather) {
    ScratchDir dir;
    // A longer earlier file of the same name is replaced, not overwritten in
    // place (the trace writer never truncates).
    ASSERT_EQ(run_tool({"--out=g.seg", "--depths=100,10,5", "--ns=300"}).status, 0);
    ASSERT_EQ(run_tool({"--out=g.seg", "--depths=100,10,2", "--ns=300"}).status, 0);
    EXPECT_EQ(read_raw("g.seg").size(), 2u);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"g.seg", "g.vel"}));
}

// ------------------------------------------------------------ end to end

RunResult run_program(const std::vector<std::string>& args) {
    // Unlike run_tool, this starts the built program as a separate process, so its main, its exit
    // status and its real output streams are tested as well.
    const seg::testing::ProgramRun run = seg::testing::run_program("synthvsp", args);
    return RunResult{run.status, run.out, run.err};
}

TEST(SynthProgram, HelpAndDefaultGather) {
    ScratchDir dir;
    const RunResult help = run_program({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: synthvsp --out FILE [options]"), std::string::npos);

    const RunResult r = run_program({"--out", "g.seg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "synthvsp: wrote 48 traces of 2000 samples (dt 0.0005 s) to g.seg; true phase "
              "velocities in g.vel\n");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"g.seg", "g.vel"}));

    // The gather as dvel reads it: 48 records of 2000 samples at 0.5 ms.
    seg::Channel ch(3);
    std::vector<float> buf(seg::kBufferSamples);
    int ns = 0;
    float dt = 0.0f;
    // Traces are read by number, records + 1, until the reader returns something other than 0, so
    // the counter ends at the number of traces. The checks after the loop look at ns, dt and
    // header as they stand after the read past the last trace.
    int records = 0;
    seg::Header header;
    while (seg::segin(ch, seg::kMaxSamples, ns, buf, dt, "g.seg", records + 1, header) == 0) ++records;
    EXPECT_EQ(records, 48);
    EXPECT_EQ(ns, 2000);
    EXPECT_EQ(dt, 0.0005f);
    EXPECT_EQ(header.label(), "SYNT");

    const RunResult bad = run_program({"--out", "h.seg", "--ns", "0"});
    EXPECT_EQ(bad.status, 2);
    // The whole of standard error is compared here, including the closing hint, which the
    // in-process cases leave unchecked because they search for a part of the text.
    EXPECT_EQ(bad.err, "synthvsp: --ns: '0' is outside 2 to 32767\nTry 'synthvsp --help'.\n");
    EXPECT_FALSE(fs::exists("h.seg"));
}

// ------------------------------------------------- unusable gathers

struct UnusableCase {
    std::vector<std::string> args;  // after --out g.seg
    int status;                     // 2: refused up front; 1: found in the samples as made
    const char* message;            // standard error, after "synthvsp: "
};
// These cases have no describing text, so the arguments themselves are printed to identify a
// failing one.
void PrintTo(const UnusableCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << " ";
}

class SynthUnusableGather : public ::testing::TestWithParam<UnusableCase> {
protected:
    ScratchDir dir;
};

// A gather no reader can use (samples beyond single precision, or no
// arrival in it) is refused naming the options behind it, and the files
// under the final names stay as they were.
TEST_P(SynthUnusableGather, IsRefusedAndLeavesTheEarlierFiles) {
    const UnusableCase& c = GetParam();
    std::ofstream("g.seg") << "earlier";
    const RunResult r = run_program(with({"--out", "g.seg"}, c.args));
    EXPECT_EQ(r.status, c.status);
    // rfind with position 0 can match only at the very start, so this is a prefix test. Cases may
    // therefore stop before a figure that is not spelled out, such as the exact arrival time.
    EXPECT_EQ(r.err.rfind(std::string("synthvsp: ") + c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // The comparison is made inside EXPECT_TRUE so that a failure prints the short message and not
    // the contents of a whole binary gather.
    EXPECT_TRUE(read_file("g.seg") == "earlier") << "the earlier gather was replaced";
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"g.seg"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SynthUnusableGather,
    ::testing::Values(
        UnusableCase{{"--noise-peak", "1e308"},
                     1,
                     "--noise-peak 1e+308: trace 1 holds samples beyond single precision (infinite or not a "
                     "number)\n"},
        UnusableCase{{"--gains", "1e3"}, 1, "--gains 1000: trace "},
        UnusableCase{{"--fibre", "--gauge-length", "1e308"}, 1, "--gauge-length 1e+308: "},
        UnusableCase{{"--q", "1e-300"},
                     2,
                     "--q: Q 1e-300 is below 0.5, the smallest Q a gather is made for (0 or inf: no loss)\n"},
        UnusableCase{{"--layers", "0:2000:30,200:2500:0.01"},
                     2,
                     "--layers: layer 2: Q 0.01 is below 0.5, the smallest Q a gather is made for"},
        UnusableCase{{"--f0", "1e300"},
                     2,
                     "--f0 1e+300: every arrival falls after the trace end at 0.9995 s (--ns 2000, --dt "
                     "0.0005); the earliest, at trace 1, comes at "},
        UnusableCase{{"--src-depth", "1e6", "--ns", "100"},
                     2,
                     "--src-depth 1e+06: every arrival falls after the trace end at 0.0495 s (--ns 100, --dt "
                     "0.0005); the earliest, at trace 48, comes at 487.659 s\n"},
        UnusableCase{{"--t0", "0.05", "--ns", "100", "--dt", "0.001", "--q", "inf"},
                     2,
                     "--t0 0.05, --q inf: every arrival falls after the trace end at 0.099 s (--ns 100, --dt "
                     "0.001); the earliest, at trace 1, comes at 0.102202 s\n"},
        UnusableCase{{"--ns", "50", "--c0", "1000", "--reflection", "1000,0.5"},
                     2,
                     "--c0 1000: every arrival falls after the trace end at 0.0245 s (--ns 50, --dt 0.0005)"},
        // In a walkaway each shot is a gather.
        UnusableCase{
            {"--shots", "3", "--shot-spacing", "250", "--ns", "400"},
            2,
            "--shot-spacing 250: every arrival of shot 3 falls after the trace end at 0.1995 s (--ns "
            "400, --dt 0.0005); the earliest, at trace 97, comes at "},
        // Within the ranges, but a low Q over kilometres leaves nothing.
        UnusableCase{
            {"--q", "0.5", "--depths", "5000,10,3", "--ns", "20000"},
            1,
            "--q 0.5, --depths 5000,10,3: every live trace holds only zeros in single precision (the "
            "arrivals fade to nothing)\n"}));

// -------------------------------------------- replacing earlier files

// Every entry of a directory: its name and contents, "/" for a directory;
// contents longer than a short text as their size and hash, so that a
// failure shows which files differ rather than pages of samples.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // A map keeps the entries in name order, so two snapshots compare with == whatever order the
    // directory was listed in. Subdirectories are noted but not entered.
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string text = e.is_directory() ? "/" : read_file(e.path());
        // The hash is good for comparison within one process, which is how the tests use it:
        // std::hash need not give the same value in another run. Texts of up to 40 characters stay
        // readable in a failure message.
        if (text.size() > 40)
            text = std::to_string(text.size()) + " bytes, hash " +
                   std::to_string(std::hash<std::string>{}(text));
        entries[e.path().filename().string()] = text;
    }
    return entries;
}

struct KeepCase {
    const char* what;
    std::vector<std::string> earlier;  // a run made first; none when empty
    std::vector<std::string> dirs;     // directories made next
    std::vector<std::string> args;     // the run that must fail
    const char* message;               // its standard error, after "synthvsp: "
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.what; }

class SynthFailedReplacement : public ::testing::TestWithParam<KeepCase> {
protected:
    ScratchDir dir;
};

// A run that cannot write one of its files leaves every earlier file byte
// for byte as it was, and no temporary.
TEST_P(SynthFailedReplacement, LeavesTheEarlierFilesAsTheyWere) {
    const KeepCase& c = GetParam();
    // The order matters: the earlier run comes before the directories, so it can still write its
    // files, and the snapshot is taken after both. The directories in the way are thus part of the
    // state that must survive.
    if (!c.earlier.empty()) {
        ASSERT_EQ(run_program(c.earlier).status, 0) << c.what;
    }
    for (const std::string& d : c.dirs) fs::create_directory(d);
    const auto before = snapshot(dir.path());
    const RunResult r = run_program(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, std::string("synthvsp: ") + c.message + "\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    // This one comparison covers replaced files, removed files and leftover temporaries alike,
    // since each of them would change an entry or the set of names.
    EXPECT_EQ(snapshot(dir.path()), before) << c.what;
}

// The failing run asks for another size than the earlier one, so a replaced gather would show: 3
// traces of 60 samples take 3 * 480 = 1440 bytes, and 2 traces of 50 samples take 2 * 440 = 880.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthFailedReplacement,
    ::testing::Values(KeepCase{"a directory in the way of the table",
                               {"--out", "g.seg", "--ns", "60", "--depths", "10,10,3"},
                               {"t.vel"},
                               {"--out", "g.seg", "--table", "t.vel", "--ns", "50", "--depths", "10,10,2"},
                               "cannot write 't.vel': it is a directory"},
                      KeepCase{"a directory in the way of the table, no earlier gather",
                               {},
                               {"t.vel"},
                               {"--out", "g.seg", "--table", "t.vel", "--ns", "50", "--depths", "10,10,2"},
                               "cannot write 't.vel': it is a directory"},
                      KeepCase{"a directory in the way of the gather",
                               {"--out", "x.seg", "--table", "t.vel", "--ns", "60", "--depths", "10,10,3"},
                               {"g.seg"},
                               {"--out", "g.seg", "--table", "t.vel", "--ns", "50", "--depths", "10,10,2"},
                               "cannot write 'g.seg': it is a directory"},
                      KeepCase{
                          "the table's directory missing",
                          {"--out", "g.seg", "--ns", "60", "--depths", "10,10,3"},
                          {},
                          {"--out", "g.seg", "--table", "none/t.vel", "--ns", "50", "--depths", "10,10,2"},
                          "cannot create 'none/t.vel': No such file or directory"}));

// Started with `sig` at its default action, in the current directory; once
// it has made its temporaries (`entries` entries more in the directory) the
// run is sent `sig`. Returns the wait status.
int interrupt_run(const std::vector<std::string>& args, std::size_t entries, int sig) {
    // An ignored signal stays ignored in a started program, so a test run with SIGINT ignored
    // would pass that on and the child would not react. The action is therefore set to the default
    // around the start. For SIGKILL, whose action cannot be changed, both sigaction calls fail and
    // leave things as they are.
    struct sigaction dfl {
    }, previous{};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, &previous);
    const pid_t pid = seg::testing::start_program(seg::testing::program_dir() / "synthvsp", args,
                                                  fs::current_path(), "/dev/null", "/dev/null");
    // Restored as soon as the child has been started, and before the early return, so the test
    // process gets its own handling back on every path.
    sigaction(sig, &previous, nullptr);
    if (pid < 0) return -1;
    int status = 0;
    // The number of directory entries is the sign that the temporaries exist, looked at every 10
    // ms. With WNOHANG waitpid returns 0 while the child is still running, so the return inside
    // the loop is taken once it has ended. By then it has been reaped, and its pid must not be
    // signalled any more.
    while (snapshot(fs::current_path()).size() < entries) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;  // ended by itself
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, sig);
    // This waits until the child is gone, so the directory no longer changes when the caller looks
    // at it, and status tells how it ended.
    waitpid(pid, &status, 0);
    return status;
}

TEST(SynthInterrupted, RemovesItsTemporariesAndKeepsTheEarlierGather) {
    for (const int sig : {SIGINT, SIGTERM}) {
        // The directory is made inside the loop, so the second signal starts from a fresh state
        // and not from what the first one left.
        ScratchDir dir;
        ASSERT_EQ(run_program({"--out", "g.seg", "--ns", "60", "--depths", "10,10,3"}).status, 0);
        const auto before = snapshot(dir.path());
        // A 100 s sweep makes every trace a transform of 2^18 points: over
        // a minute of work for 40000 traces, unless interrupted.
        const int status = interrupt_run({"--out", "g.seg", "--ns", "200", "--depths", "100,0.001,40000",
                                          "--wavelet", "vibroseis:10:100:100"},
                                         before.size() + 2, sig);
        // The run has to die from the signal itself. Cleaning up and then leaving with an ordinary
        // exit status would not satisfy WIFSIGNALED, and a calling shell could not tell that it
        // was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "signal " << sig << ", status " << status;
        EXPECT_EQ(snapshot(dir.path()), before) << "signal " << sig;
    }
}

// A run killed outright (SIGKILL: nothing can clean up) leaves its
// temporaries, named after the outputs; the next run of the same output
// removes them (their lock died with the run), so they do not pile up run
// after run (they once stayed, 50-125 MB each).
TEST(SynthInterrupted, KilledRunsLeaveNoPileOfTemporaries) {
    ScratchDir dir;
    ASSERT_EQ(run_program({"--out", "g.seg", "--ns", "60", "--depths", "10,10,3"}).status, 0);
    const auto before = snapshot(dir.path());
    for (int k = 0; k < 2; ++k) {
        const int status = interrupt_run({"--out", "g.seg", "--ns", "200", "--depths", "100,0.001,40000",
                                          "--wavelet", "vibroseis:10:100:100"},
                                         before.size() + 2, SIGKILL);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // Two killed runs: one set of temporaries, named after the outputs.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        std::string n = e.path().filename().string();
        const std::size_t mark = n.find(".tmp-");
        // A temporary is the output name, then ".tmp-" (5 characters), 8 varying characters and
        // ".part" (5). The varying part is replaced by a star so that names can be compared. A
        // name of any other shape is kept as it is and would make the comparison below fail.
        if (mark != std::string::npos && n.size() == mark + 5 + 8 + 5 && n.ends_with(".part")) {
            n.resize(mark);
            n += ".tmp-*.part";
        }
        names.insert(n);
    }
    EXPECT_EQ(names, (std::set<std::string>{"g.seg", "g.vel", "g.seg.tmp-*.part", "g.vel.tmp-*.part"}));
    // The set merges temporaries that differ only in their varying part, so it would look the same
    // with two sets of them. Counting the files themselves tells these apart: 2 outputs and 2
    // temporaries make 4, and a second set would make 6.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 4u) << "the first killed run's temporaries were not removed by the second";
    // The next whole run leaves the outputs alone.
    ASSERT_EQ(run_program({"--out", "g.seg", "--ns", "60", "--depths", "10,10,3"}).status, 0);
    names.clear();
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    // The names are taken unshortened this time, so any temporary still present would appear as an
    // extra entry.
    EXPECT_EQ(names, (std::set<std::string>{"g.seg", "g.vel"}));
}

// ------------------------------------------------------ standard output

// The built synthvsp run as run_program runs it, but with its standard
// output closed.
RunResult run_with_stdout_closed(const std::vector<std::string>& args) {
    const seg::testing::ProgramRun run = seg::testing::run_program_stdout_closed("synthvsp", args);
    // out is left empty, since a closed standard output has nothing to capture. The status and the
    // error text are the only results.
    RunResult r;
    r.status = run.status;
    r.err = run.err;
    return r;
}

enum class Stdout { full, closed };

struct OutCase {
    const char* what;
    Stdout where;
    bool gather;  // the run writes g.seg (and g.vel) with `args`
    std::vector<std::string> args;
    int status;
    const char* err;
};
void PrintTo(const OutCase& c, std::ostream* os) { *os << c.what; }

class SynthStandardOutput : public ::testing::TestWithParam<OutCase> {
protected:
    ScratchDir dir;
};

// Every write to standard output is checked; a closed standard output is
// never a file's descriptor, so the files hold no console text.
TEST_P(SynthStandardOutput, IsCheckedAndNeverAFile) {
    const OutCase& c = GetParam();
    // The device /dev/full refuses every write for lack of space and does not exist on every
    // system, so its cases are skipped where it is missing. The cases with a closed output still
    // run.
    if (c.where == Stdout::full && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::vector<std::string> args = c.gather ? with({"--out", "g.seg"}, c.args) : c.args;
    RunResult r;
    if (c.where == Stdout::full) {
        const seg::testing::ProgramRun run = seg::testing::run_program("synthvsp", args, "/dev/full");
        r = RunResult{run.status, run.out, run.err};
    } else {
        r = run_with_stdout_closed(args);
    }
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // A help run makes no gather, so the check for an empty directory ends the test here; the
    // comparison with a reference applies to the runs that write files.
    if (!c.gather) {
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{}) << c.what;
        return;
    }
    // The same options are run again with an ordinary standard output. Equal files show that the
    // gather and table are complete even where the run reported status 1 for its summary, and that
    // no summary text found its way into them.
    ASSERT_EQ(run_program(with({"--out", "ref.seg"}, c.args)).status, 0);
    EXPECT_EQ(read_file("g.seg"), read_file("ref.seg")) << c.what;
    EXPECT_EQ(read_file("g.vel"), read_file("ref.vel")) << c.what;
}

// The two kinds of output differ in the result: a failed write to the full device gives status 1
// and a message, while a closed output counts as nobody listening and the run ends with 0 and no
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynthStandardOutput,
    ::testing::Values(OutCase{"help to a full device",
                              Stdout::full,
                              false,
                              {"--help"},
                              1,
                              "synthvsp: cannot write standard output: No space left on device\n"},
                      OutCase{"summary to a full device",
                              Stdout::full,
                              true,
                              {"--ns", "50", "--depths", "10,10,3"},
                              1,
                              "synthvsp: cannot write standard output: No space left on device\n"},
                      OutCase{"help with standard output closed", Stdout::closed, false, {"--help"}, 0, ""},
                      OutCase{"gather with standard output closed",
                              Stdout::closed,
                              true,
                              {"--ns", "50", "--depths", "10,10,3"},
                              0,
                              ""}));

}  // namespace
