// The velocity sweep with the read-ahead buffer (fast kernels) against the
// sweep reading one record at a time (reference kernels): same results, same
// work arrays and header afterwards, same scan file, on window gathers with
// the records a trace file can hold (short, unreadable, past the end) and
// long enough for several read-aheads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "dvel/simd/kernel_testing.h"
#include "dvel/velocity/golden.h"
#include "dvel/velocity/scan.h"
#include "dvel/velocity/shifts.h"
#include "dvel/velocity/trace_run.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

using simd::testing::first_difference;

struct SweepCase {
    const char* what;
    int traces;
    int itr1, itr2;    // the window (itr2 may lie past the last record)
    int short_record;  // record whose sample_count is half the file's, 0 none
    int bad_record;    // record whose sample_count exceeds the file's, 0 none
    bool opened;       // the reader's channel already open at the first sweep
};

const SweepCase kCases[] = {
    {"three read-aheads and a part", 40, 1, 40, 0, 0, false},
    {"window inside the gather, channel open", 40, 3, 37, 0, 0, true},
    {"a short record", 40, 1, 40, 18, 0, true},
    {"a short record first in the window", 30, 18, 30, 18, 0, false},
    {"an unreadable record", 40, 1, 40, 0, 5, true},
    {"window past the end of the file", 20, 2, 24, 0, 0, true},
};

// What a sequence of sweeps leaves: every result, the work arrays, the header
// and the scan file.
struct Outcome {
    std::vector<float> results;
    seg::WorkArrays work;
    seg::Header header;
    std::string scan_file;
};

Outcome sweep(const SweepCase& c, const Geometry& geometry) {
    Outcome o;
    for (std::vector<float>* a : {&o.work.s1, &o.work.s2, &o.work.s4, &o.work.s5})
        for (std::size_t i = 0; i < a->size(); ++i) (*a)[i] = -0.5f - static_cast<float>(i % 7);
    seg::Channel channel(1);
    seg::Reader reader{channel, "gather.seg"};
    if (c.opened) reader.read(1, o.work.s1);
    Window window;
    window.itr1 = c.itr1;
    window.itr2 = c.itr2;
    ScanFile scan;
    for (float v : {1500.0f, 2000.0f})
        o.results.push_back(velscn(reader, 50.0f, ScanFiles::skip, v, geometry, window, o.work, scan, 10.0f));
    o.results.push_back(f(1800.0f, reader, geometry, window, o.work));
    const SignalGate gate = fsignal(1900.0f, reader, geometry, window, o.work, 50.0f);
    o.results.push_back(gate.maxsig);
    o.results.push_back(static_cast<float>(gate.imax));
    o.results.push_back(static_cast<float>(gate.ig1));
    o.results.push_back(static_cast<float>(gate.ig2));
    // The scan file written trace by trace, through a channel of its own.
    o.results.push_back(
        velscn(reader, 50.0f, ScanFiles::write, 2100.0f, geometry, window, o.work, scan, 10.0f));
    o.results.push_back(f(2200.0f, reader, geometry, window, o.work));
    scan.channel.close();
    std::ifstream in("v00500.seg", std::ios::binary);
    o.scan_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove("v00500.seg");
    o.header = reader.header;
    return o;
}

class ReadAhead : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ReadAhead, SweepsGiveWhatRecordByRecordReadsGive) {
    const SweepCase c = GetParam();
    seg::testing::ScratchDir dir;
    const int ns = 400;
    const float dt = 0.0005f;
    Geometry geometry(c.traces + 10);
    std::vector<seg::testing::TraceSpec> traces =
        seg::testing::plane_wave_gather(c.traces, ns, dt, 110.0f, 10.0f, 2000.0f, 50.0f);
    for (int r = 1; r <= c.traces; ++r) {
        seg::testing::TraceSpec& t = traces[static_cast<std::size_t>(r - 1)];
        t.receiver_elevation = -100 * r;  // every header different
        if (r == c.short_record) t.sample_count = ns / 2;
        if (r == c.bad_record) t.sample_count = ns + 1;
    }
    for (int r = 1; r < static_cast<int>(geometry.depth.size()); ++r) {
        geometry.depth[static_cast<std::size_t>(r)] = 100.0f + 10.0f * static_cast<float>(r);
        geometry.cosine[static_cast<std::size_t>(r)] = 1.0f;
        geometry.angle[static_cast<std::size_t>(r)] = 0.0f;
    }
    seg::testing::write_gather("gather.seg", traces);

    Outcome want;
    {
        simd::testing::Use use(simd::Kernels::reference, simd::Isa::baseline);
        want = sweep(c, geometry);
    }
    for (simd::Isa level : simd::testing::levels()) {
        simd::testing::Use use(simd::Kernels::fast, level);
        const Outcome got = sweep(c, geometry);
        const char* at = simd::name(level);
        ASSERT_EQ(got.results.size(), want.results.size());
        EXPECT_EQ(
            first_difference(got.results.data(), want.results.data(), static_cast<long>(want.results.size())),
            -1)
            << at;
        const std::vector<float> seg::WorkArrays::*arrays[] = {&seg::WorkArrays::s1, &seg::WorkArrays::s2,
                                                               &seg::WorkArrays::s4, &seg::WorkArrays::s5};
        const char* names[] = {"s1", "s2", "s4", "s5"};
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ(first_difference((got.work.*arrays[a]).data(), (want.work.*arrays[a]).data(),
                                       static_cast<long>((want.work.*arrays[a]).size())),
                      -1)
                << names[a] << ", " << at;
        EXPECT_TRUE(got.header.bytes == want.header.bytes) << "header, " << at;
        EXPECT_TRUE(got.scan_file == want.scan_file) << "scan file, " << at;
    }
}

// Records read ahead are not handed out once their channel has been written
// through: the write may have changed them. The trace handed out before goes
// to the caller's flush while the buffer still holds it. A write through
// another channel (the scan file's) leaves the read-ahead alone.
TEST(TraceRun, AWriteThroughTheChannelSendsTheRestOfTheSweepToSegin) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("g.seg",
                               seg::testing::plane_wave_gather(20, 8, 0.001f, 100.0f, 10.0f, 2000.0f, 50.0f));
    seg::WorkArrays work;
    seg::Channel in(1);
    seg::Reader reader{in, "g.seg"};
    ASSERT_EQ(reader.read(1, work.s1), 0);
    kernels::TraceRun run(work.fast);
    std::vector<float> flushed;
    auto flush = [&](std::span<const float> t) { flushed.assign(t.begin(), t.end()); };

    const std::span<const float> first = run.next(reader, 1, 20, work.s1.size(), flush);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(std::memcmp(first.data(), work.s1.data(), 32), 0) << "record 1 as segin reads it";
    EXPECT_EQ(first.data(), work.fast.ahead.data()) << "held in the run's room";

    seg::Channel other(2);
    seg::segout(other, 8, std::vector<float>(8, 9.0f), 0.001f, "scan.seg", 1, seg::Header{});
    EXPECT_EQ(run.next(reader, 2, 20, work.s1.size(), flush).size(), 8u) << "held, no read";
    EXPECT_TRUE(flushed.empty());

    // The reader's channel closed and opened again to write record 3.
    in.close();
    seg::segout(in, 8, std::vector<float>(8, 9.0f), 0.001f, "g.seg", 3, seg::Header{});
    EXPECT_TRUE(run.next(reader, 3, 20, work.s1.size(), flush).empty());
    EXPECT_EQ(flushed.size(), 8u) << "record 2 handed to flush";
    EXPECT_TRUE(run.next(reader, 4, 20, work.s1.size(), flush).empty()) << "no more reading ahead";
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Velocity, ReadAhead, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace dvel
