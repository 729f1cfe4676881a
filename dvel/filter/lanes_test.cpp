// The fast filter kernels against the reference: lanes::cascade against arma
// trace by trace, and the batched filter stage against the one-trace stage,
// at every instruction-set level this machine runs. The reference is the
// oracle: every output bit must match, NaN payloads and signs of zero
// included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dvel/filter/lanes.h"
#include "dvel/filter/sections.h"
#include "dvel/filter/stage.h"
#include "dvel/simd/kernel_testing.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

using simd::testing::Content;
using simd::testing::first_difference;
using simd::testing::samples;

// ------------------------------------------------------------- cascade

struct SectionCase {
    const char* what;
    FilterType type;
    float fc, bw;
    int npoles;
    Phase mode;
};

const SectionCase kSections[] = {
    {"band-pass 14 poles zero phase (the stage's)", FilterType::band_pass, 50.0f, 10.0f, 14, Phase::zero},
    {"band-pass 2 poles minimum phase", FilterType::band_pass, 120.0f, 40.0f, 2, Phase::minimum},
    {"low-pass 6 poles zero phase", FilterType::low_pass, 80.0f, 0.0f, 6, Phase::zero},
    {"high-pass 4 poles minimum phase", FilterType::high_pass, 30.0f, 0.0f, 4, Phase::minimum},
    // bw 0: B = 0 and b2 = -0, a coefficient whose sign must survive.
    {"band-pass of zero width", FilterType::band_pass, 50.0f, 0.0f, 2, Phase::zero},
};

const Content kContents[] = {Content::smooth,    Content::noise,    Content::zeros, Content::signed_zeros,
                             Content::denormals, Content::specials, Content::huge};

// Runs lanes::cascade over the 32 traces interleaved, at every level, and
// expects lane l to hold want[l] to the bit.
void expect_lanes(const Section& s, int npass, Phase mode, int n,
                  const std::vector<std::vector<float>>& traces, const std::vector<std::vector<float>>& want,
                  const std::string& what) {
    for (simd::Isa level : simd::testing::levels()) {
        simd::testing::Use use(simd::Kernels::fast, level);
        std::vector<float> buf(static_cast<std::size_t>(n) * lanes::kTraces);
        for (int l = 0; l < lanes::kTraces; ++l)
            for (int j = 0; j < n; ++j)
                buf[static_cast<std::size_t>(j * lanes::kTraces + l)] =
                    traces[static_cast<std::size_t>(l)][static_cast<std::size_t>(j)];
        lanes::cascade(s, npass, mode, n, buf.data());
        for (int l = 0; l < lanes::kTraces; ++l) {
            std::vector<float> got(static_cast<std::size_t>(n));
            for (int j = 0; j < n; ++j)
                got[static_cast<std::size_t>(j)] = buf[static_cast<std::size_t>(j * lanes::kTraces + l)];
            EXPECT_EQ(first_difference(got.data(), want[static_cast<std::size_t>(l)].data(), n), -1)
                << what << ", n " << n << ", lane " << l << " ("
                << simd::testing::name(kContents[l % std::size(kContents)]) << "), " << simd::name(level);
        }
    }
}

TEST(LanesCascade, EveryLaneIsArmaOfItsTrace) {
    const float dt = 0.001f;
    std::mt19937 gen(7);
    for (const SectionCase& c : kSections) {
        for (int n : {2, 3, 4, 5, 8, 17, 31, 64, 257}) {
            // 32 different traces, contents cycling through every kind.
            std::vector<std::vector<float>> traces;
            for (int l = 0; l < lanes::kTraces; ++l)
                traces.push_back(samples(kContents[l % std::size(kContents)], n, gen));

            std::vector<std::vector<float>> want;
            for (const auto& t : traces) {
                std::vector<float> x = t, y(t.size());
                int npoles = c.npoles;
                ASSERT_EQ(arma(n, x, y, c.type, c.fc, c.bw, npoles, dt, c.mode), ArmaStatus::ok);
                want.push_back(y);
            }
            const int npass = c.npoles / 2;
            const Section s = design(c.type, c.fc, c.bw, npass, dt);
            expect_lanes(s, npass, c.mode, n, traces, want, c.what);
        }
    }
}

// Sections built by hand around the shortened band-pass recursion: it must
// be taken exactly when b1 is a zero, b2 is -b0 to the sign bit and a0 can
// divide a zero into a zero, and give the full recursion's bits then.
struct HandSection {
    const char* what;
    Section s;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const HandSection kHandSections[] = {
    {"band-pass form, a0 negative", {0.3f, 0.0f, -0.3f, -1.7f, 0.4f, -0.9f}},
    {"band-pass form, b1 negative zero", {0.3f, -0.0f, -0.3f, 1.7f, -1.2f, 0.6f}},
    {"b0 and b2 both +0 (not negatives of each other)", {0.0f, 0.0f, 0.0f, 1.5f, 1.1f, 0.5f}},
    {"b2 one step from -b0", {0.3f, 0.0f, std::nextafter(-0.3f, 0.0f), 1.7f, -1.2f, 0.6f}},
    {"a0 zero", {0.3f, 0.0f, -0.3f, 0.0f, -1.2f, 0.6f}},
    {"a0 NaN", {0.3f, 0.0f, -0.3f, kNaN, -1.2f, 0.6f}},
    {"a0 infinite", {0.3f, 0.0f, -0.3f, kInf, -1.2f, 0.6f}},
    {"a0 subnormal", {0.3f, 0.0f, -0.3f, 1e-40f, -1.2f, 0.6f}},
    {"b0 NaN", {kNaN, 0.0f, -kNaN, 1.7f, -1.2f, 0.6f}},
    {"b1 non-zero", {0.3f, 0.2f, -0.3f, 1.7f, -1.2f, 0.6f}},
    {"b1 tiny but not zero", {0.3f, 1e-30f, -0.3f, 1.7f, -1.2f, 0.6f}},
};

TEST(LanesCascade, HandBuiltSectionsMatchThePassesOneTraceAtATime) {
    std::mt19937 gen(5);
    for (const HandSection& c : kHandSections) {
        // One forward pass shows a wrong sign of a zero term: later passes
        // can hide it again.
        for (const auto& [npass, mode] :
             {std::pair{1, Phase::minimum}, std::pair{2, Phase::minimum}, std::pair{2, Phase::zero}}) {
            for (int n : {2, 3, 6, 40}) {
                std::vector<std::vector<float>> traces, want;
                for (int l = 0; l < lanes::kTraces; ++l) {
                    traces.push_back(samples(kContents[l % std::size(kContents)], n, gen));
                    std::vector<float> x = traces.back(), y(x.size());
                    run_passes(c.s, npass, mode, n, x.data(), y.data());
                    want.push_back(y);
                }
                expect_lanes(c.s, npass, mode, n, traces, want,
                             std::string(c.what) + ", npass " + std::to_string(npass) + ", mode " +
                                 std::to_string(static_cast<int>(mode)));
            }
        }
    }
}

// ------------------------------------------------------------- the stage

// A gather for the stage, with the irregular records a trace file can hold.
struct StageCase {
    const char* what;
    int traces;
    int ns;
    int extra_ntr;     // records asked for beyond the file's end
    int short_record;  // record (from 1) whose sample_count is below ns, 0 none
    int bad_record;    // record whose sample_count exceeds ns (unreadable), 0 none
    FilterType type = FilterType::band_pass;
    int npoles = 14;
    Phase mode = Phase::zero;
};

const StageCase kStages[] = {
    {"one batch and a part (70 traces of 2 samples)", 70, 2, 0, 0, 0},
    {"exactly one batch", 32, 45, 0, 0, 0},
    {"one trace", 1, 9, 0, 0, 0},
    {"records past the end are filtered from the buffer", 33, 40, 3, 0, 0},
    {"a short record keeps the tail of the previous output", 40, 50, 0, 7, 0},
    {"a short record first in its batch", 40, 50, 0, 33, 0},
    {"an unreadable record in the middle", 40, 50, 0, 0, 20},
    {"low-pass, minimum phase", 35, 30, 0, 0, 0, FilterType::low_pass, 4, Phase::minimum},
    {"no pass at all (npoles 1): work is normalised as it was", 5, 12, 0, 0, 0, FilterType::band_pass, 1,
     Phase::zero},
};

struct StageResult {
    std::string file;
    std::vector<float> trace, work;
    seg::Header header;
    int npoles = 0;
};

// One stage call; `fast` is the room kept from call to call, as a run keeps it.
StageResult run_stage(const StageCase& c, const std::string& out, seg::FastRoom& fast) {
    std::mt19937 gen(11);  // the same starting buffers for every run
    StageResult r;
    r.trace = samples(Content::noise, c.ns + 5, gen);
    r.work = samples(Content::noise, c.ns + 5, gen);
    seg::Channel in(1), outch(2);
    seg::Reader reader{in, "gather.seg"};
    FilterSettings settings;
    settings.type = c.type;
    settings.bw = 10.0f;
    settings.npoles = c.npoles;
    settings.fc = 60.0f;
    settings.t1 = 0.0f;
    settings.t2 = static_cast<float>(c.ns - 1) * 0.001f;
    settings.phase = c.mode;
    filter(c.traces + c.extra_ntr, reader, outch, out, settings, r.trace, r.work, fast);
    outch.close();
    std::ifstream f(out, std::ios::binary);
    r.file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    r.header = reader.header;
    r.npoles = settings.npoles;
    return r;
}

// Where two trace files of ns-sample records differ: headers byte for byte,
// samples as first_difference compares them (any NaN matches any NaN).
// Empty when they are the same.
std::string file_difference(const std::string& a, const std::string& b, int ns) {
    if (a.size() != b.size()) return "sizes differ";
    const std::size_t len = 240 + 4 * static_cast<std::size_t>(ns);
    if (a.size() % len != 0) return "not whole records";
    for (std::size_t r = 0; r < a.size() / len; ++r) {
        const std::size_t at = r * len;
        if (a.compare(at, 240, b, at, 240) != 0) return "header of record " + std::to_string(r + 1);
        std::vector<float> fa(static_cast<std::size_t>(ns)), fb(static_cast<std::size_t>(ns));
        std::memcpy(fa.data(), a.data() + at + 240, 4 * static_cast<std::size_t>(ns));
        std::memcpy(fb.data(), b.data() + at + 240, 4 * static_cast<std::size_t>(ns));
        const long k = first_difference(fa.data(), fb.data(), ns);
        if (k >= 0) return "sample " + std::to_string(k + 1) + " of record " + std::to_string(r + 1);
    }
    return "";
}

class LanesStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(LanesStage, BatchedStageWritesWhatTheOneTraceStageWrites) {
    const StageCase c = GetParam();
    seg::testing::ScratchDir dir;
    std::mt19937 gen(3);
    std::vector<seg::testing::TraceSpec> trace_specs;
    for (int i = 1; i <= c.traces; ++i) {
        seg::testing::TraceSpec t;
        t.samples = samples(i % 5 == 0 ? Content::specials : Content::smooth, c.ns, gen);
        t.receiver_elevation = -10 * i;  // every header different
        if (i == c.short_record) t.sample_count = c.ns / 2;
        if (i == c.bad_record) t.sample_count = c.ns + 1;
        trace_specs.push_back(t);
    }
    seg::testing::write_gather("gather.seg", trace_specs);

    StageResult want;
    seg::FastRoom fast;  // one room for every call, each finding the last one's contents
    {
        simd::testing::Use use(simd::Kernels::reference, simd::Isa::baseline);
        want = run_stage(c, "reference.seg", fast);
    }
    ASSERT_FALSE(want.file.empty());
    for (simd::Isa level : simd::testing::levels()) {
        simd::testing::Use use(simd::Kernels::fast, level);
        const StageResult got = run_stage(c, std::string("fast_") + simd::name(level) + ".seg", fast);
        const char* at = simd::name(level);
        EXPECT_EQ(file_difference(got.file, want.file, c.ns), "") << at;
        EXPECT_EQ(first_difference(got.trace.data(), want.trace.data(), static_cast<long>(want.trace.size())),
                  -1)
            << "trace buffer, " << at;
        EXPECT_EQ(first_difference(got.work.data(), want.work.data(), static_cast<long>(want.work.size())),
                  -1)
            << "work buffer, " << at;
        EXPECT_TRUE(got.header.bytes == want.header.bytes) << "header after the stage, " << at;
        EXPECT_EQ(got.npoles, want.npoles) << at;
    }
}

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Filter, LanesStage, ::testing::ValuesIn(kStages));

}  // namespace
}  // namespace dvel
