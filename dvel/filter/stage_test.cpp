#include "dvel/filter/stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "dvel/filter/sections.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

// Gate cases on a ten-sample trace with dt = 0.25 s (times divide exactly),
// samples x[k] = k, so every gate has its own RMS. The expected gate is the
// hand-derived pair of sample numbers (from 1).
struct GateCase {
    const char* what;
    float t1, t2;
    int i1, i2;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.what; }

class L2normGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(L2normGate, ScalesWholeTraceByGateRms) {
    const GateCase c = GetParam();
    const int n = 10;
    const float dt = 0.25f;
    std::vector<float> x(n);
    for (int k = 1; k <= n; ++k) x[static_cast<std::size_t>(k - 1)] = static_cast<float>(k);
    double sum = 0.0;
    for (int k = c.i1; k <= c.i2; ++k) sum += double(k) * double(k);
    const float rms = static_cast<float>(std::sqrt(sum / (c.i2 - c.i1 + 1)));

    std::vector<float> y(n, -1.0f);
    l2norm(n, x, y, dt, c.t1, c.t2);
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(y[static_cast<std::size_t>(k)], x[static_cast<std::size_t>(k)] / rms)
            << c.what << ", sample " << k + 1;
}

const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Stage, L2normGate,
    ::testing::Values(
        // The frequency loop's gate: the last sample is scaled but not counted.
        GateCase{"whole trace", 0.0f, 9 * 0.25f, 1, 9},
        GateCase{"nearest sample", 0.4f, 1.1f, 2, 4},  // 1.6 -> 2, 4.4 -> 4
        GateCase{"t1 before the trace", -1.0f, 1.0f, 1, 4}, GateCase{"t2 beyond the end", 0.5f, 10.0f, 2, 10},
        GateCase{"gate at n*dt", 2.5f, 3.0f, 9, 10},
        GateCase{"gate far beyond the end", 100.0f, 200.0f, 9, 10},
        GateCase{"t2 before t1", 1.0f, 0.5f, 4, 5}, GateCase{"t2 equal to t1", 1.0f, 1.0f, 4, 5},
        GateCase{"times beyond int range", 1e30f, 1e31f, 9, 10},
        GateCase{"infinite gate", -kInf, kInf, 1, 10}, GateCase{"negative infinite end", 0.5f, -kInf, 2, 3},
        GateCase{"NaN start", std::numeric_limits<float>::quiet_NaN(), 1.0f, 1, 4}));

TEST(L2norm, SumOfSquaresInDouble) {
    // Squares of these samples overflow or underflow single precision; the
    // RMS over both is sqrt(5) times the smaller one.
    struct Case {
        float a, b;
    };
    for (const Case c : {Case{1e20f, 3e20f}, Case{1e-25f, 3e-25f}}) {
        std::vector<float> x = {c.a, c.b}, y(2);
        l2norm(2, x, y, 0.001f, 0.0f, 0.001f);
        EXPECT_NEAR(y[0], 1.0 / std::sqrt(5.0), 1e-6) << c.a;
        EXPECT_NEAR(y[1], 3.0 / std::sqrt(5.0), 1e-6) << c.a;
    }
}

TEST(L2norm, ZeroGateLeavesTraceUnscaled) {
    struct Case {
        std::vector<float> x;
    };
    // All zero; zero over the loop's gate (samples 1..n-1) but not the last.
    for (const Case& c : {Case{{0, 0, 0, 0, 0}}, Case{{0, 0, 0, 0, 5}}}) {
        std::vector<float> y(5, 9.0f);
        l2norm(5, c.x, y, 0.5f, 0.0f, 2.0f);
        EXPECT_EQ(y, c.x);
    }
}

TEST(L2norm, TooShortTraceIsRejected) {
    std::vector<float> x(4, 1.0f), y(4);
    EXPECT_THROW(l2norm(1, x, y, 0.1f, 0.0f, 0.3f), std::invalid_argument);
    EXPECT_THROW(l2norm(5, x, y, 0.1f, 0.0f, 0.3f), std::invalid_argument);
}

// A small gather for the stage: distinct traces (one all zero), headers with
// their own geometry and with bytes in fields this system does not use, and
// the interval stored in milliseconds so that the writer visibly rewrites it.
class FilterStage : public ::testing::Test {
protected:
    static constexpr int kNs = 400;
    static constexpr int kTraces = 4;
    static constexpr float kDt = 0.002f;

    void SetUp() override {
        std::vector<seg::testing::TraceSpec> traces(kTraces);
        for (int i = 0; i < kTraces; ++i) {
            seg::testing::TraceSpec& t = traces[static_cast<std::size_t>(i)];
            t.samples.assign(kNs, 0.0f);
            if (i != 2) {
                for (int k = 0; k < kNs; ++k) {
                    const double time = k * 0.002;
                    t.samples[static_cast<std::size_t>(k)] = static_cast<float>(
                        (i + 1) * std::sin(2.0 * std::numbers::pi * (20.0 + 10.0 * i) * time) +
                        0.3 * std::cos(2.0 * std::numbers::pi * 90.0 * time + i));
                }
            }
            t.receiver_elevation = -100 * (i + 1);
            t.source_x = 7 + i;
            t.receiver_y = -3 * i;
            t.year = 2019;
            t.day_of_year = static_cast<std::int16_t>(100 + i);
            t.sample_interval = 2;
            t.interval_unit = 2;
        }
        seg::testing::write_gather("gather.seg", traces);
        // Unused header bytes: trace sequence number and the unassigned area.
        std::fstream f("gather.seg", std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 0; i < kTraces; ++i) {
            const long long rec = static_cast<long long>(i) * (240 + 4 * kNs);
            const unsigned char seq[4] = {static_cast<unsigned char>(i + 1), 0, 0, 0};
            const unsigned char tail[4] = {0xA5, static_cast<unsigned char>(0x10 + i), 0xFF, 0x01};
            f.seekp(rec);
            f.write(reinterpret_cast<const char*>(seq), 4);
            f.seekp(rec + 236);
            f.write(reinterpret_cast<const char*>(tail), 4);
        }
        ASSERT_TRUE(f.good());
        f.close();
        input_ = seg::testing::read_raw("gather.seg");
        ASSERT_EQ(input_.size(), std::size_t{kTraces});
    }

    // The record the stage should write for an input header and samples.
    static std::vector<unsigned char> expected_header(std::vector<unsigned char> h) {
        h[34] = 1;  // interval unit: microseconds
        h[35] = 0;
        h[114] = kNs & 0xff;  // sample count
        h[115] = kNs >> 8;
        h[116] = 2000 & 0xff;  // 2000 microseconds
        h[117] = 2000 >> 8;
        return h;
    }
    static std::vector<float> filtered(const std::vector<float>& input,
                                       std::vector<float>* before = nullptr) {
        std::vector<float> x = input;
        std::vector<float> y(x.size());
        int npoles = 14;
        EXPECT_EQ(arma(kNs, x, y, FilterType::band_pass, 40.0f, 10.0f, npoles, kDt, Phase::zero),
                  ArmaStatus::ok);
        if (before) *before = y;
        std::vector<float> out(x.size());
        l2norm(kNs, y, out, kDt, 0.0f, (kNs - 1) * kDt);
        return out;
    }

    FilterSettings loop_spec() const {
        FilterSettings settings;
        settings.type = FilterType::band_pass;
        settings.bw = 10.0f;
        settings.npoles = 15;  // made even and written back
        settings.fc = 40.0f;
        settings.t1 = 0.0f;
        settings.t2 = (kNs - 1) * kDt;
        settings.phase = Phase::zero;
        return settings;
    }

    seg::testing::ScratchDir dir_;
    std::vector<seg::testing::RawRecord> input_;
};

TEST_F(FilterStage, WritesEveryTraceFilteredAndNormalised) {
    seg::Channel in(1), out(2);
    seg::Reader reader{in, "gather.seg                              "};
    seg::WorkArrays w;
    FilterSettings settings = loop_spec();
    filter(kTraces, reader, out, "d00400.seg                              ", settings, w.s1, w.s2, w.fast);

    EXPECT_EQ(settings.npoles, 14);
    EXPECT_TRUE(in.is_open());
    EXPECT_TRUE(out.is_open());
    EXPECT_EQ(reader.ns, kNs);
    out.close();

    const std::vector<seg::testing::RawRecord> written = seg::testing::read_raw("d00400.seg");
    ASSERT_EQ(written.size(), std::size_t{kTraces});
    std::vector<float> last_before;
    for (int i = 0; i < kTraces; ++i) {
        const auto& rec = written[static_cast<std::size_t>(i)];
        const auto& src = input_[static_cast<std::size_t>(i)];
        EXPECT_EQ(rec.header, expected_header(src.header)) << "record " << i + 1;
        const std::vector<float> expected = filtered(src.samples, &last_before);
        EXPECT_EQ(rec.samples, expected) << "record " << i + 1;
        if (i == 2) {
            EXPECT_EQ(rec.samples, std::vector<float>(kNs, 0.0f));
        } else {
            // Unit RMS over samples 1..n-1.
            double sum = 0.0;
            for (int k = 0; k < kNs - 1; ++k)
                sum += double(rec.samples[static_cast<std::size_t>(k)]) *
                       rec.samples[static_cast<std::size_t>(k)];
            EXPECT_NEAR(std::sqrt(sum / (kNs - 1)), 1.0, 1e-5) << "record " << i + 1;
        }
    }
    // The buffers end with the last trace as written and before scaling.
    EXPECT_EQ(std::vector<float>(w.s1.begin(), w.s1.begin() + kNs), written.back().samples);
    EXPECT_EQ(std::vector<float>(w.s2.begin(), w.s2.begin() + kNs), last_before);
}

TEST_F(FilterStage, UnreadableRecordIsFilteredFromBufferContents) {
    // One record more than the file holds: the reader leaves the header and
    // the buffer (the normalised last trace) as they were, and that is
    // filtered and written as the extra record.
    seg::Channel in(1), out(2);
    seg::Reader reader{in, "gather.seg"};
    seg::WorkArrays w;
    FilterSettings settings = loop_spec();
    filter(kTraces + 1, reader, out, "d00400.seg", settings, w.s1, w.s2, w.fast);
    out.close();

    const std::vector<seg::testing::RawRecord> written = seg::testing::read_raw("d00400.seg");
    ASSERT_EQ(written.size(), std::size_t{kTraces + 1});
    EXPECT_EQ(written[kTraces].header, written[kTraces - 1].header);
    EXPECT_EQ(written[kTraces].samples, filtered(written[kTraces - 1].samples));
}

TEST_F(FilterStage, RejectedTraceThrowsBeforeWriting) {
    struct Case {
        const char* input;
        FilterType type;
    };
    // An unknown type code; a file that cannot be opened (no samples).
    for (const Case& c :
         {Case{"gather.seg", static_cast<FilterType>(4)}, Case{"absent.seg", FilterType::band_pass}}) {
        seg::Channel in(1), out(2);
        seg::Reader reader{in, c.input};
        seg::WorkArrays w;
        FilterSettings settings = loop_spec();
        settings.type = c.type;
        EXPECT_THROW(filter(kTraces, reader, out, "d00400.seg", settings, w.s1, w.s2, w.fast),
                     std::invalid_argument)
            << c.input;
        EXPECT_EQ(settings.npoles, 15);
        EXPECT_FALSE(out.is_open());
        EXPECT_FALSE(std::filesystem::exists("d00400.seg"));
    }
}

}  // namespace
}  // namespace dvel
