// Reading a record again goes straight into the caller's buffer (a channel
// remembers the records it has read whole with the file's sample count until
// it is closed or written through). These cases check that the shortcut
// never changes what segin gives: a record rewritten in between, one past
// the end, and one that was never whole.
#include <gtest/gtest.h>

#include <vector>

#include "seg/seg.h"
#include "seg/testing/gather.h"

namespace {

constexpr float kSentinel = -77.0f;

std::vector<seg::testing::TraceSpec> ramp_gather(int ntr, int ns) {
    std::vector<seg::testing::TraceSpec> g;
    for (int i = 1; i <= ntr; ++i) {
        seg::testing::TraceSpec t;
        for (int k = 0; k < ns; ++k) t.samples.push_back(static_cast<float>(100 * i + k));
        t.receiver_x = i;
        g.push_back(t);
    }
    return g;
}

TEST(RecordReread, SecondReadGivesTheSameSamplesAndHeader) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("g.seg", ramp_gather(3, 6));
    seg::Channel ch(1);
    seg::Reader r{ch, "g.seg"};
    for (int pass = 0; pass < 3; ++pass) {
        for (int rec : {2, 1, 3}) {
            std::vector<float> trace(64, kSentinel);
            ASSERT_EQ(r.read(rec, trace), 0) << pass << " " << rec;
            for (int k = 0; k < 6; ++k) EXPECT_EQ(trace[static_cast<std::size_t>(k)], 100.0f * rec + k);
            EXPECT_EQ(trace[6], kSentinel) << "nothing beyond the record's samples";
            EXPECT_EQ(r.header.receiver_x(), rec);
        }
    }
    // One past the end after the others are known: the end, nothing touched.
    std::vector<float> trace(64, kSentinel);
    EXPECT_EQ(r.read(4, trace), 1);
    EXPECT_EQ(trace[0], kSentinel);
    EXPECT_EQ(r.header.receiver_x(), 3);
}

TEST(RecordReread, RecordRewrittenShorterThroughTheChannelKeepsTheTailOnTheNextRead) {
    seg::testing::ScratchDir dir;
    // Two records of 6 samples written through the channel, which then reads
    // them back (a channel open for writing reads too).
    seg::Channel ch(2);
    seg::Header written{};
    for (int rec = 1; rec <= 2; ++rec) {
        std::vector<float> ramp(6);
        for (int k = 0; k < 6; ++k) ramp[static_cast<std::size_t>(k)] = static_cast<float>(100 * rec + k);
        seg::segout(ch, 6, ramp, 0.001f, "g.seg", rec, written);
    }
    seg::Reader r{ch, "g.seg"};
    std::vector<float> trace(64, kSentinel);
    ASSERT_EQ(r.read(2, trace), 0);  // record 2 now known whole
    ASSERT_EQ(r.read(2, trace), 0);
    EXPECT_EQ(trace[5], 205.0f);

    // Record 2 rewritten with 3 samples (segout pads the record to its
    // length): the next read must see the new sample count, not the
    // channel's memory of the record.
    written.set_i32(seg::offset::receiver_x, 9);
    seg::segout(ch, 3, std::vector<float>{-1.0f, -2.0f, -3.0f}, 0.001f, "g.seg", 2, written);

    std::vector<float> again(64, kSentinel);
    again[3] = 55.0f;
    ASSERT_EQ(r.read(2, again), 0);
    EXPECT_EQ(again[0], -1.0f);
    EXPECT_EQ(again[2], -3.0f);
    EXPECT_EQ(again[3], 55.0f) << "samples beyond the record's own count are kept";
    EXPECT_EQ(r.header.sample_count(), 3);
    EXPECT_EQ(r.header.receiver_x(), 9);
}

TEST(RecordReread, ChannelReopenedOnAnotherFileForgetsWhatItKnew) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("a.seg", ramp_gather(2, 6));
    std::vector<seg::testing::TraceSpec> b = ramp_gather(2, 6);
    b[1].sample_count = 2;  // record 2 of b.seg holds 2 samples
    seg::testing::write_gather("b.seg", b);
    seg::Channel ch(1);
    seg::Reader r{ch, "a.seg"};
    std::vector<float> trace(64, kSentinel);
    ASSERT_EQ(r.read(2, trace), 0);
    ASSERT_EQ(r.read(2, trace), 0);
    ch.close();
    r.name = "b.seg";
    std::vector<float> other(64, kSentinel);
    ASSERT_EQ(r.read(2, other), 0);
    EXPECT_EQ(other[1], 201.0f);
    EXPECT_EQ(other[2], kSentinel);
}

}  // namespace
