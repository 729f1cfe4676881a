// seg::segout_run, the stage's write of a batch of consecutive records,
// against the same records written one at a time by segout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "seg/seg.h"
#include "seg/testing/gather.h"

namespace {

struct RunCase {
    const char* what;
    int open_ns;  // samples of the record length the channel is opened for
    int ns;       // samples written per record
    int irec;     // first record written
    int count;
    float dt;
};

const RunCase kRuns[] = {
    {"whole records from record 1", 6, 6, 1, 5, 0.001f},
    {"records past the end of an existing run, milliseconds", 4, 4, 3, 4, 0.05f},
    {"shorter traces are padded with zeros", 7, 3, 2, 3, 0.00025f},
    {"one record", 5, 5, 4, 1, 0.002f},
};

// Each record's header different, in every byte position segout keeps.
std::vector<seg::Header> headers_for(int count) {
    std::vector<seg::Header> h(static_cast<std::size_t>(count));
    for (int l = 0; l < count; ++l)
        for (int b = 0; b < seg::kHeaderBytes; ++b)
            h[static_cast<std::size_t>(l)].bytes[static_cast<std::size_t>(b)] =
                static_cast<unsigned char>(b * 7 + l * 31 + 1);
    return h;
}

std::vector<float> samples_for(int count, int ns) {
    std::vector<float> s(static_cast<std::size_t>(count * ns));
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = 0.5f * static_cast<float>(k) - 3.25f;
    return s;
}

// A file opened with open_ns samples per record, three records of 9s, then
// one record written by segout at open_ns samples (fixing the length).
void prepare(seg::Channel& ch, const std::string& name, int open_ns) {
    const seg::Header blank{};
    const std::vector<float> nines(static_cast<std::size_t>(open_ns), 9.0f);
    for (int r = 1; r <= 3; ++r) seg::segout(ch, open_ns, nines, 0.001f, name, r, blank);
}

class RecordRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(RecordRun, WritesWhatSegoutWritesRecordByRecord) {
    const RunCase c = GetParam();
    seg::testing::ScratchDir dir;
    const std::vector<seg::Header> heads = headers_for(c.count);
    const std::vector<float> s = samples_for(c.count, c.ns);

    {
        seg::Channel ch(3);
        prepare(ch, "one.seg", c.open_ns);
        for (int l = 0; l < c.count; ++l)
            seg::segout(ch, c.ns, std::span<const float>(s.data() + l * c.ns, static_cast<std::size_t>(c.ns)),
                        c.dt, "one.seg", c.irec + l, heads[static_cast<std::size_t>(l)]);
    }
    {
        seg::Channel ch(3);
        prepare(ch, "run.seg", c.open_ns);
        seg::segout_run(ch, c.ns, s, c.dt, "run.seg", c.irec, heads);
    }
    const std::string one = seg::testing::read_file("one.seg");
    const std::string run = seg::testing::read_file("run.seg");
    EXPECT_EQ(run.size(), one.size());
    EXPECT_TRUE(run == one) << "files differ";

    // Independently of segout: the last record's fields and its first sample.
    const std::size_t len = 240 + 4 * static_cast<std::size_t>(c.open_ns);
    const std::size_t at = (static_cast<std::size_t>(c.irec + c.count) - 2) * len;
    ASSERT_GE(run.size(), at + len);
    seg::Header h;
    std::memcpy(h.bytes.data(), run.data() + at, 240);
    EXPECT_EQ(h.sample_count(), c.ns);
    EXPECT_EQ(h.interval_unit(), c.dt < 0.032768f ? 1 : 2);
    EXPECT_EQ(h.sample_interval(),
              c.dt < 0.032768f ? static_cast<int>(c.dt * 1e6f + 0.5f) : static_cast<int>(c.dt * 1e3f + 0.5f));
    EXPECT_EQ(h.i32(seg::offset::receiver_elevation), heads.back().i32(seg::offset::receiver_elevation));
    // The sample as the file holds it, little-endian on every host.
    const std::vector<seg::testing::RawRecord> records = seg::testing::read_raw("run.seg");
    ASSERT_EQ(records.size(), run.size() / len);
    EXPECT_EQ(records[static_cast<std::size_t>(c.irec + c.count) - 2].samples[0],
              s[static_cast<std::size_t>((c.count - 1) * c.ns)]);
    for (std::size_t b = at + 240 + 4 * static_cast<std::size_t>(c.ns); b < at + len; ++b)
        EXPECT_EQ(run[b], '\0') << "padding byte " << b - at;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Seg, RecordRun, ::testing::ValuesIn(kRuns));

TEST(RecordRunFailure, TooManySamplesFailBeforeAnythingChanges) {
    seg::testing::ScratchDir dir;
    seg::Channel ch(3);
    prepare(ch, "run.seg", 4);
    const std::string before = seg::testing::read_file("run.seg");
    const std::vector<seg::Header> heads = headers_for(2);
    const std::vector<float> s = samples_for(2, 5);
    EXPECT_THROW(seg::segout_run(ch, 5, s, 0.001f, "run.seg", 1, heads), fields::OutputError);
    // Samples short of count * ns fail the same way.
    EXPECT_THROW(seg::segout_run(ch, 4, std::span<const float>(s.data(), 7), 0.001f, "run.seg", 1, heads),
                 fields::OutputError);
    EXPECT_TRUE(seg::testing::read_file("run.seg") == before);
}

TEST(RecordRunFailure, NoRecordWritesNothingAndOpensNothing) {
    seg::testing::ScratchDir dir;
    seg::Channel ch(3);
    seg::segout_run(ch, 4, {}, 0.001f, "run.seg", 1, {});
    EXPECT_FALSE(ch.is_open());
}

}  // namespace
