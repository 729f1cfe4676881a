// Trace file record access. Files are built with seg::testing::write_gather or
// byte by byte, and what segout writes is checked with read_raw and raw file
// bytes, so neither direction is checked only against the other.
#include "seg/seg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "seg/testing/gather.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::TraceSpec;

// A value none of the test files holds as a sample, so an entry of a trace buffer that still shows
// it was not written by the read.
constexpr float kSentinel = -777.0f;
// No successful open can store this count, since a record 1 with a sample count below 1 is
// refused. Finding it still in place proves that segin left ns alone.
constexpr int kNsBefore = -5;
constexpr float kDtBefore = -9.5f;

std::vector<unsigned char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held: the truncation matters where a loop writes the same name again
// with another size.
void put_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Adds n copies of value at the end and keeps what is there; n = 0 leaves the file as it was.
void append_bytes(const fs::path& path, std::size_t n, unsigned char value) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::vector<char> pad(n, static_cast<char>(value));
    out.write(pad.data(), static_cast<std::streamsize>(n));
}

// The receiver_x argument serves as a tag: after a read, header.receiver_x() tells which record,
// or which file, the header came from.
TraceSpec trace_of(std::vector<float> samples, std::int32_t receiver_x = 0) {
    TraceSpec t;
    t.samples = std::move(samples);
    t.receiver_x = receiver_x;
    return t;
}

// A header every byte of which is distinctive, so a lost or moved byte shows.
seg::Header patterned_header() {
    seg::Header h;
    // The factor 7 is odd, so i * 7 + 3 modulo 256 does not repeat within 256 steps and the 240
    // bytes all differ: byte 0 is 3, byte 36 is 255, byte 37 wraps to 6. Read as fields the
    // pattern is mostly nonsense (the sample count comes out as 10273), so a test that puts it in
    // a file has to set the count first.
    for (int i = 0; i < seg::kHeaderBytes; ++i)
        h.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + 3);
    return h;
}

// Reader state before a call, to check a failed call changes nothing.
struct Outputs {
    int ns = kNsBefore;
    float dt = kDtBefore;
    // Far longer than the 64 samples the tests pass as maxns; segin needs at least maxns entries,
    // and the surplus lets the tests look past the end of a record.
    std::vector<float> trace = std::vector<float>(seg::kBufferSamples, kSentinel);
};

// googletest builds a new fixture for each test, so each one starts with the patterned header
// whatever an earlier test read into it.
class SegTest : public ::testing::Test {
protected:
    // The tests open files by bare relative names, and one of them expects the current directory
    // to be empty after a read, so they depend on this member having made a fresh directory
    // current before the test body runs.
    seg::testing::ScratchDir dir;
    // The header segin fills and segout writes.
    seg::Header header = patterned_header();
};

// ------------------------------------------------------------- round trip

TEST_F(SegTest, SegoutThenSeginRoundTripsSamplesAndHeader) {
    // The comparison after reading uses exact equality, which holds even for 1e-30f because
    // samples travel as their 32-bit patterns and no arithmetic is done on them.
    const std::vector<std::vector<float>> samples = {{1.0f, -2.5f, 3.25f, 0.0f, 1e-30f},
                                                     {-1.0f, 2.0f, -3.0f, 4.0f, 5.0f},
                                                     {0.5f, 0.25f, 0.125f, 0.0625f, 7.0f}};
    seg::Channel out(2);
    for (int r = 0; r < 3; ++r) {
        // Two fields change with the record number, one of 32 bits and one of 16, so a header
        // delivered with the wrong record is noticed.
        header.set_i32(seg::offset::receiver_x, 100 * (r + 1));
        header.set_i16(seg::offset::year, static_cast<std::int16_t>(2000 + r));
        seg::segout(out, 5, samples[static_cast<std::size_t>(r)], 0.004f, fields::fixed_text("rt.seg", 40),
                    r + 1, header);
    }
    EXPECT_TRUE(out.is_open());
    // The length was fixed by the first segout, which opened the file: 260 bytes for 5 samples.
    EXPECT_EQ(out.record_length(), 240 + 4 * 5);
    out.close();
    EXPECT_FALSE(out.is_open());

    seg::Channel in(1);
    Outputs o;
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, fields::fixed_text("rt.seg", 40), r + 1, header),
                  0);
        // Set by the first pass, which opens the file; the later passes check that reading on an
        // open channel does not disturb it.
        EXPECT_EQ(o.ns, 5);
        EXPECT_EQ(o.dt, 0.004f);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(o.trace[static_cast<std::size_t>(k)],
                      samples[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)]);
        // Index 5 is the first entry past the record's five samples, which segin must not touch.
        EXPECT_EQ(o.trace[5], kSentinel);
        EXPECT_EQ(header.receiver_x(), 100 * (r + 1));
        EXPECT_EQ(header.year(), 2000 + r);
        EXPECT_EQ(header.sample_count(), 5);
        // 0.004 s is 4000 microseconds, below 32768, so the fine unit is used. These fields
        // replaced the pattern bytes in the record, not in the header that was passed to segout.
        EXPECT_EQ(header.sample_interval(), 4000);
        EXPECT_EQ(header.interval_unit(), 1);
    }
    EXPECT_TRUE(in.is_open());
    // The channel keeps the bare name, although the calls passed it through fixed_text with a
    // width of 40.
    EXPECT_EQ(in.name(), "rt.seg");
    EXPECT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "rt.seg", 4, header), 1);
}

// ------------------------------------------------------------- intervals

struct WriteIntervalCase {
    float dt;
    // The expected 16-bit content of header bytes 117-118, in microseconds when unit is 1 and in
    // milliseconds when it is 2.
    std::int16_t stored;
    std::int16_t unit;
};

TEST_F(SegTest, IntervalStoredInMicrosecondsOrMillisecondsAndReadBack) {
    // The cases straddle the switch of units. 0.032767 s is 32767 microseconds, the largest value
    // 16 bits hold, and stays in unit 1; 0.04 s would be 40000 microseconds, so it is stored as 40
    // with unit 2.
    const WriteIntervalCase cases[] = {
        {0.00025f, 250, 1}, {0.001f, 1000, 1}, {0.004f, 4000, 1}, {0.032767f, 32767, 1},
        {0.05f, 50, 2},     {0.1f, 100, 2},    {0.04f, 40, 2},    {2.0f, 2000, 2},
    };
    int file = 0;
    for (const WriteIntervalCase& c : cases) {
        const std::string name = "dt" + std::to_string(file++) + ".seg";
        const std::vector<float> s = {1.0f, 2.0f};
        seg::Channel out(2);
        seg::segout(out, 2, s, c.dt, name, 1, header);
        out.close();
        const auto raw = seg::testing::read_raw(name);
        // Fatal on purpose: the lines below index raw[0].
        ASSERT_EQ(raw.size(), 1u) << c.dt;
        const auto& h = raw[0].header;
        // The value is put together from its two bytes, low byte first, so that this check does
        // not lean on the accessors of seg::Header.
        EXPECT_EQ(static_cast<std::int16_t>(h[116] | (h[117] << 8)), c.stored) << c.dt;
        EXPECT_EQ(static_cast<std::int16_t>(h[34] | (h[35] << 8)), c.unit) << c.dt;

        seg::Channel in(1);
        Outputs o;
        ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, name, 1, header), 0);
        // Exact equality works because these intervals are whole numbers of the unit they are
        // stored in. A finer one would come back rounded: 0.0501 s goes to milliseconds as
        // trunc(50.1 + 0.5) = 50 and reads as 0.05.
        EXPECT_EQ(o.dt, c.dt) << "reading gives the same dt back";
    }
}

struct ReadIntervalCase {
    std::int16_t unit;
    std::int16_t interval;
    float dt;
};

TEST_F(SegTest, IntervalUnitAboveOneMeansMilliseconds) {
    // The unit is compared as a signed number. Taken as unsigned, -300 would be 65236 and count as
    // milliseconds, turning 500 into 0.5 s instead of 0.0005 s. Units 3 and 7 show that the rule
    // is "above 1", not "equal to 2", and the last case that a negative interval is passed on with
    // its sign.
    const ReadIntervalCase cases[] = {
        {0, 2000, 0.002f},  {1, 2000, 0.002f},    {2, 2, 0.002f}, {3, 2, 0.002f},
        {-1, 2000, 0.002f}, {-300, 500, 0.0005f}, {7, 100, 0.1f}, {1, -1000, -0.001f},
    };
    int file = 0;
    for (const ReadIntervalCase& c : cases) {
        const std::string name = "ri" + std::to_string(file++) + ".seg";
        TraceSpec t = trace_of({1.0f, 2.0f, 3.0f});
        t.interval_unit = c.unit;
        t.sample_interval = c.interval;
        seg::testing::write_gather(name, {t});
        seg::Channel in(1);
        Outputs o;
        ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, name, 1, header), 0);
        EXPECT_EQ(o.dt, c.dt) << "unit " << c.unit << " interval " << c.interval;
        EXPECT_EQ(o.ns, 3);
    }
}

TEST_F(SegTest, IntervalThatDoesNotFitFailsBeforeTouchingAnything) {
    const std::vector<float> s = {1.0f};
    // The second value falls between the two checks: 32767.99 is below 32768, so microseconds are
    // chosen, but trunc(32767.99 + 0.5) is 32768, one more than 16 bits hold. The unit is settled
    // before the rounding, so there is no second try in milliseconds.
    for (const float dt : {40.0f, 0.03276799f}) {  // 40000 ms; 32767.99 us rounds to 32768
        seg::Channel out(2);
        EXPECT_THROW(seg::segout(out, 1, s, dt, "big.seg", 1, header), fields::OutputError) << dt;
        EXPECT_FALSE(out.is_open());
        // The interval has to be checked before the file is opened for writing, because opening
        // creates an absent file and a refused call would leave an empty one behind.
        EXPECT_FALSE(fs::exists("big.seg"));
    }
}

// ------------------------------------------------------------- end flag

TEST_F(SegTest, AbsentFileIsTheEndAndNothingIsCreated) {
    // segin takes the header by reference, so a copy is needed to show that the failed call left
    // it alone.
    const seg::Header before = header;
    seg::Channel in(1);
    Outputs o;
    EXPECT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, fields::fixed_text("none.seg", 40), 1, header), 1);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(o.ns, kNsBefore);
    EXPECT_EQ(o.dt, kDtBefore);
    EXPECT_EQ(o.trace[0], kSentinel);
    EXPECT_EQ(header.bytes, before.bytes);
    EXPECT_FALSE(fs::exists("none.seg"));
    // Wider than the check before it, which looks for one spelling of the name: this one also
    // notices a file created under another, for example with blanks at its end.
    EXPECT_TRUE(fs::is_empty(fs::current_path())) << "reading left a file behind";
}

TEST_F(SegTest, FileTooShortForRecordOneHeaderIsTheEnd) {
    // An empty file, a single byte, and a file one byte short of a whole header.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{239}}) {
        // Record 1 would be a valid one-sample header if long enough.
        std::vector<unsigned char> bytes(size, 0);
        // Offset 114 is the low byte of the sample count, so the 239-byte file claims one sample
        // and its length is the sole reason to refuse it. The smaller files have no such byte,
        // hence the guard.
        if (size > 115) bytes[114] = 1;
        put_bytes("short.seg", bytes);
        const seg::Header before = header;
        seg::Channel in(1);
        Outputs o;
        EXPECT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "short.seg", 1, header), 1) << size;
        EXPECT_FALSE(in.is_open()) << size;
        EXPECT_EQ(o.ns, kNsBefore);
        EXPECT_EQ(o.dt, kDtBefore);
        EXPECT_EQ(o.trace[0], kSentinel);
        EXPECT_EQ(header.bytes, before.bytes);
        EXPECT_EQ(fs::file_size("short.seg"), size) << "the file is left as it was";
    }
}

TEST_F(SegTest, RecordNumberBelowOneIsTheEnd) {
    seg::testing::write_gather("g.seg", {trace_of({1, 2, 3}, 11), trace_of({4, 5, 6}, 22)});
    seg::Channel in(1);
    Outputs o;
    // The first read on a closed channel may ask for any record: the file is opened, ns and dt
    // come from record 1, and then record 2 is read. Its header and samples are what the failed
    // reads below must preserve.
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "g.seg", 2, header), 0);
    const seg::Header after_read = header;
    // For these numbers the offset (irec - 1) * 252 is negative, -252 for record 0, so they have
    // to be turned down before any positioned read.
    for (const int irec : {0, -1, -1000}) {
        EXPECT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "g.seg", irec, header), 1) << irec;
        EXPECT_EQ(header.bytes, after_read.bytes);
        EXPECT_EQ(o.trace[0], 4.0f);
    }
    // On a channel not yet open, irec 0 still opens the file (ns and dt come
    // from record 1) but reads nothing.
    seg::Channel fresh(3);
    // A second set of outputs, because the first already holds the 3 samples and the interval of
    // this file and could not show that the new channel sets them.
    Outputs f;
    EXPECT_EQ(seg::segin(fresh, 64, f.ns, f.trace, f.dt, "g.seg", 0, header), 1);
    EXPECT_TRUE(fresh.is_open());
    EXPECT_EQ(f.ns, 3);
    EXPECT_EQ(f.dt, 0.001f);
    EXPECT_EQ(f.trace[0], kSentinel);
    EXPECT_EQ(header.bytes, after_read.bytes);
}

TEST_F(SegTest, OnePastTheLastRecordKeepsHeaderAndTrace) {
    seg::testing::write_gather("g.seg", {trace_of({1, 2}, 11), trace_of({3, 4}, 22), trace_of({5, 6}, 33)});
    seg::Channel in(1);
    Outputs o;
    int read = 0;
    while (seg::segin(in, 64, o.ns, o.trace, o.dt, "g.seg", read + 1, header) == 0) ++read;
    // The loop ends on the failed read of record 4, so the checks below look at what that call
    // left behind, which must still be record 3.
    EXPECT_EQ(read, 3);
    EXPECT_EQ(header.receiver_x(), 33);
    EXPECT_EQ(o.trace[0], 5.0f);
    EXPECT_EQ(o.trace[1], 6.0f);
    EXPECT_EQ(o.trace[2], kSentinel);
}

TEST_F(SegTest, TrailingPartialRecordIsNotARecord) {
    struct Case {
        std::size_t extra;
        int records;
    };
    // Two 3-sample records (252 bytes each), then `extra` bytes.
    const Case cases[] = {{0, 2}, {1, 2}, {240, 2}, {251, 2}, {252, 3}};
    for (const Case& c : cases) {
        seg::testing::write_gather("p.seg", {trace_of({1, 2, 3}), trace_of({4, 5, 6})});
        append_bytes("p.seg", c.extra, 0);
        // Below 116 bytes the tail does not reach past the sample count, and writing there would
        // lengthen the file: with one extra byte it ends at 505, while the count of record 3 sits
        // at offset 618.
        if (c.extra >= 116) {  // give the partial record a valid sample_count
            // Opening for both input and output keeps the contents, where output alone would
            // truncate them. The stream is closed at the end of this block, which puts the byte in
            // the file before segin opens it.
            std::fstream f("p.seg", std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(2 * 252 + 114);
            f.put(3);
        }
        seg::Channel in(1);
        Outputs o;
        int read = 0;
        while (seg::segin(in, 64, o.ns, o.trace, o.dt, "p.seg", read + 1, header) == 0) ++read;
        EXPECT_EQ(read, c.records) << "extra bytes " << c.extra;
    }
}

TEST_F(SegTest, RecordOneShorterThanItsOwnLengthOpensButIsNotARecord) {
    seg::testing::write_gather("p.seg", {trace_of({1, 2, 3})});
    // The header can be read and gives 3 samples, so record 1 should end at byte 252, but the file
    // stops at 248.
    fs::resize_file("p.seg", 240 + 8);  // header whole, one sample missing
    seg::Channel in(1);
    Outputs o;
    EXPECT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "p.seg", 1, header), 1);
    EXPECT_EQ(o.trace[0], kSentinel);
    EXPECT_EQ(header.bytes, patterned_header().bytes);
}

TEST_F(SegTest, RecordOneWithoutSamplesCannotBeOpened) {
    for (const int count : {0, -1, -32768}) {
        TraceSpec t = trace_of({1, 2, 3});
        // The mask turns -1 into 65535 and -32768 into 32768, whose low 16 bits read back as the
        // negative count. Three samples still follow the header, so the refusal rests on the count
        // and not on a short file.
        t.sample_count = count & 0xffff;  // written as the 16-bit pattern
        seg::testing::write_gather("z.seg", {t});
        const seg::Header before = header;
        seg::Channel in(1);
        Outputs o;
        EXPECT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "z.seg", 1, header), 1) << count;
        EXPECT_FALSE(in.is_open()) << count;
        EXPECT_EQ(o.ns, kNsBefore);
        EXPECT_EQ(o.dt, kDtBefore);
        EXPECT_EQ(o.trace[0], kSentinel);
        EXPECT_EQ(header.bytes, before.bytes) << count;
    }
}

TEST_F(SegTest, RecordWithFewerSamplesReadsOnlyThoseAndKeepsTheTail) {
    TraceSpec shorter = trace_of({10, 20, 30, 40, 50}, 22);
    shorter.sample_count = 3;  // same record length, fewer samples used
    TraceSpec longer = trace_of({6, 7, 8, 9, 10}, 33);
    // Six samples need 264 bytes while the records of this file are 260 long. The count is well
    // below maxns, so it is the record length that rules this record out.
    longer.sample_count = 6;  // more than the record holds
    TraceSpec negative = trace_of({6, 7, 8, 9, 10}, 44);
    negative.sample_count = 0xffff;  // -1
    seg::testing::write_gather("v.seg", {trace_of({1, 2, 3, 4, 5}, 11), shorter, longer, negative});

    seg::Channel in(1);
    Outputs o;
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "v.seg", 1, header), 0);
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "v.seg", 2, header), 0);
    // Record 2 replaces the first three entries and leaves 4 and 5 from record 1, which is why
    // record 1 is read first into the same buffer.
    const std::vector<float> want = {10, 20, 30, 4, 5};
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(o.trace[k], want[k]) << k;
    EXPECT_EQ(header.receiver_x(), 22);
    EXPECT_EQ(header.sample_count(), 3);
    EXPECT_EQ(o.ns, 5) << "ns is record 1's";

    // Both records are refused on their own sample count before anything is copied, so header and
    // trace still show record 2.
    for (const int irec : {3, 4}) {
        EXPECT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "v.seg", irec, header), 1) << irec;
        EXPECT_EQ(header.receiver_x(), 22) << irec;
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(o.trace[k], want[k]) << irec;
    }
}

// ------------------------------------------------------------- runs of records

// read_run takes the well-formed records from irec on and stops where segin
// would not read the file's sample count: a record with another count, a
// partial record, the end. Five 3-sample records (252 bytes each), receiver_x
// 10 * record number; the case changes one record or cuts the file.
TEST_F(SegTest, ReadRunTakesWholeRecordsOfTheFileSampleCountInOrder) {
    struct Case {
        const char* what;
        int irec, count;
        int odd_record;  // record given sample count `odd_count`, 0 none
        int odd_count;
        std::size_t cut;  // bytes cut from the end of the file
        // The number of records read_run should return.
        int taken;
    };
    // The five records take 1260 bytes. Cutting one byte leaves record 5, which starts at 1008,
    // incomplete, so four are taken. A record with another count ends the run even though whole
    // records follow it: with record 2 odd just record 1 is taken.
    const Case cases[] = {
        {"all five", 1, 5, 0, 0, 0, 5},
        {"from the third", 3, 5, 0, 0, 0, 3},
        {"fewer wanted than there are", 2, 2, 0, 0, 0, 2},
        {"a shorter record stops the run", 1, 5, 4, 2, 0, 3},
        {"a longer record stops the run", 1, 5, 2, 4, 0, 1},
        {"the odd record first: nothing", 4, 2, 4, 2, 0, 0},
        {"a partial last record is not taken", 1, 5, 0, 0, 1, 4},
        {"past the end: nothing", 6, 3, 0, 0, 0, 0},
        {"record 0: nothing", 0, 3, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<TraceSpec> traces;
        for (int r = 1; r <= 5; ++r) {
            // Each value names its record and sample, 3.5 being the last sample of record 3.
            // Quarters are exact in binary, so the sums can be compared for equality.
            const auto v = static_cast<float>(r);
            traces.push_back(trace_of({v, v + 0.25f, v + 0.5f}, 10 * r));
            // Just the count in the header changes; three samples are still given, which keeps the
            // records after it at their multiples of 252 bytes.
            if (r == c.odd_record) traces.back().sample_count = c.odd_count;
        }
        seg::testing::write_gather("r.seg", traces);
        if (c.cut > 0) fs::resize_file("r.seg", fs::file_size("r.seg") - c.cut);
        seg::Channel in(1);
        Outputs o;
        // read_run does not open files, so this segin call has to come first; it also supplies the
        // sample count passed on below.
        ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "r.seg", 1, header), 0) << c.what;
        const seg::Header after_segin = header;

        // Room for eight records, more than any case asks for: with less room than count records
        // read_run returns 0 whatever the file holds.
        std::vector<seg::Header> headers(8);
        std::vector<float> samples(8 * 3, kSentinel);
        const int taken = seg::read_run(in, o.ns, c.irec, c.count, headers, samples);
        EXPECT_EQ(taken, c.taken) << c.what;
        // Entries past the records taken are not examined, as read_run may have overwritten them.
        for (int l = 0; l < taken; ++l) {
            const int r = c.irec + l;
            EXPECT_EQ(headers[static_cast<std::size_t>(l)].receiver_x(), 10 * r)
                << c.what << ", record " << r;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(samples[static_cast<std::size_t>(3 * l + k)],
                          static_cast<float>(r) + 0.25f * static_cast<float>(k))
                    << c.what << ", record " << r << ", sample " << k;
        }
        EXPECT_EQ(header.bytes, after_segin.bytes) << c.what << ": header untouched";
        // Whatever read_run took, segin reads the same records the same way.
        for (int l = 0; l < taken; ++l) {
            ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "r.seg", c.irec + l, header), 0);
            EXPECT_EQ(header.bytes, headers[static_cast<std::size_t>(l)].bytes) << c.what;
            // Twelve bytes are the three floats of one record, compared bit for bit.
            EXPECT_EQ(std::memcmp(o.trace.data(), samples.data() + 3 * l, 12), 0) << c.what;
        }
    }
}

TEST_F(SegTest, ReadRunNeedsAChannelOpenForReadingWithThatRecordLength) {
    seg::testing::write_gather("r.seg", {trace_of({1, 2, 3}), trace_of({4, 5, 6})});
    std::vector<seg::Header> headers(2);
    std::vector<float> samples(6, kSentinel);
    seg::Channel closed(1);
    EXPECT_EQ(seg::read_run(closed, 3, 1, 2, headers, samples), 0) << "not open";

    seg::Channel in(1);
    Outputs o;
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "r.seg", 1, header), 0);
    // The channel was opened with 252-byte records; 2 samples would mean 248, and reading with
    // that step would drift away from the record starts.
    EXPECT_EQ(seg::read_run(in, 2, 1, 2, headers, samples), 0) << "another record length";
    // Two records need 6 floats and 5 are offered. The answer is 0 and not the one record that
    // would fit.
    EXPECT_EQ(seg::read_run(in, 3, 1, 2, headers, std::span<float>(samples).first(5)), 0)
        << "room for fewer records than wanted";
    EXPECT_EQ(samples[0], kSentinel);

    seg::Channel out(2);
    seg::segout(out, 3, std::vector<float>{7, 8, 9}, 0.001f, "w.seg", 1, header);
    // The record length matches and record 1 has been written, so the refusal comes from the
    // channel having been opened by segout.
    EXPECT_EQ(seg::read_run(out, 3, 1, 1, headers, samples), 0) << "open for writing";
}

// ------------------------------------------------------------- dimension

TEST_F(SegTest, RecordOneLongerThanTheBufferStopsWithTheDimensionMessage) {
    seg::testing::write_gather("long.seg", {trace_of(std::vector<float>(100, 1.0f))});
    const seg::Header before = header;
    seg::Channel in(1);
    Outputs o;
    ::testing::internal::CaptureStdout();
    // Starts at a value that Stop does not carry here, so the check on the status also fails when
    // nothing is thrown.
    int status = -1;
    std::string console;
    try {
        seg::segin(in, 64, o.ns, o.trace, o.dt, "long.seg", 1, header);
    } catch (const fields::Stop& stop) {
        status = stop.status;
        console = stop.console;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "seg prints nothing";
    EXPECT_EQ(status, 1);
    // Both lengths are right-aligned in six columns: 64 follows four blanks and 100 follows three.
    EXPECT_EQ(console,
              "   ABORT!!!!---dimensions exceeded\n"
              " Maximum Trace Length =    64\n"
              " Current Trace Length =   100\n"
              "   Use RSAM to resample data OR\n"
              "     increase program dimensions\n");
    EXPECT_FALSE(in.is_open());
    // The count of 100 was read from the file to make the decision, yet it must not reach the
    // caller.
    EXPECT_EQ(o.ns, kNsBefore);
    EXPECT_EQ(header.bytes, before.bytes);

    // Exactly maxns samples fit.
    seg::testing::write_gather("fit.seg", {trace_of(std::vector<float>(64, 2.0f))});
    // The limit itself is allowed: 64 samples with maxns 64 are read, and ns changes from its
    // starting value to 64.
    seg::Channel fit(2);
    EXPECT_EQ(seg::segin(fit, 64, o.ns, o.trace, o.dt, "fit.seg", 1, header), 0);
    EXPECT_EQ(o.ns, 64);
}

// ------------------------------------------------------------- bytes

TEST_F(SegTest, HeaderCopiedBetweenFilesKeepsAllButTheThreeFields) {
    // Input: one record whose header bytes are all distinctive.
    seg::Header in_header = patterned_header();
    // The pattern alone would give 10273 samples, far above the maxns of 64 used below, and segin
    // would throw instead of reading.
    in_header.set_i16(seg::offset::sample_count, 2);
    std::vector<unsigned char> bytes(in_header.bytes.begin(), in_header.bytes.end());
    // The 8 added bytes are two zero samples, which make the file exactly one whole record.
    bytes.resize(240 + 8, 0);
    put_bytes("src.seg", bytes);

    // Cleared so that the match below can come from the read alone; the fixture's header already
    // holds nearly the same pattern.
    header = seg::Header{};
    seg::Channel in(1);
    Outputs o;
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "src.seg", 1, header), 0);
    EXPECT_EQ(header.bytes, in_header.bytes);

    seg::Channel out(2);
    // 0.05 s is 50000 microseconds, too many for 16 bits, so this write also has to change the
    // unit field, which the source file fills with pattern bytes.
    seg::segout(out, 2, o.trace, 0.05f, "dst.seg", 1, header);
    out.close();
    const auto written = file_bytes("dst.seg");
    ASSERT_EQ(written.size(), 240u + 8u);
    for (int i = 0; i < 240; ++i) {
        // The three fields segout sets, two bytes each: the unit at 34, the sample count at 114
        // and the interval at 116.
        const bool set_by_segout = i == 34 || i == 35 || (i >= 114 && i <= 117);
        if (set_by_segout) continue;
        EXPECT_EQ(written[static_cast<std::size_t>(i)], in_header.bytes[static_cast<std::size_t>(i)])
            << "byte " << i + 1;
    }
    EXPECT_EQ(written[34], 2);  // interval_unit 2: milliseconds
    EXPECT_EQ(written[35], 0);
    EXPECT_EQ(written[114], 2);  // sample_count
    EXPECT_EQ(written[115], 0);
    EXPECT_EQ(written[116], 50);  // 50 ms
    EXPECT_EQ(written[117], 0);
}

TEST_F(SegTest, FileBytesAreLittleEndian) {
    header = seg::Header{};
    // Four different bytes, so any wrong order shows; written high byte first they would appear as
    // 01 02 03 04.
    header.set_i32(seg::offset::source_x, 0x01020304);
    header.set_i16(seg::offset::coordinate_scalar, -100);  // 0xFF9C
    const std::vector<float> s = {1.0f, -2.5f, 0.0f};      // 0x3F800000, 0xC0200000
    seg::Channel out(2);
    seg::segout(out, 3, s, 0.002f, "le.seg", 1, header);
    out.close();
    const auto b = file_bytes("le.seg");
    ASSERT_EQ(b.size(), 240u + 12u);
    // Pairs of a byte offset and the bytes expected from there on. Samples start at 240, so the
    // second is at 244; 2000 is 0x07D0 and is stored as D0 07.
    const std::vector<std::pair<int, std::vector<unsigned char>>> expected = {
        {34, {0x01, 0x00}},               // interval_unit 1
        {70, {0x9C, 0xFF}},               // coordinate_scalar -100
        {72, {0x04, 0x03, 0x02, 0x01}},   // source_x
        {114, {0x03, 0x00}},              // sample_count 3
        {116, {0xD0, 0x07}},              // 2000 us
        {240, {0x00, 0x00, 0x80, 0x3F}},  // 1.0f
        {244, {0x00, 0x00, 0x20, 0xC0}},  // -2.5f
        {248, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& [off, want] : expected)
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(b[static_cast<std::size_t>(off) + i], want[i])
                << "byte offset " << off + static_cast<int>(i);

    // And the other way: hand-made bytes are read as little-endian.
    std::vector<unsigned char> raw(240 + 8, 0);
    // Bytes not set here stay zero. That leaves interval_unit at 0, which reads as microseconds,
    // so the 1000 below means 0.001 s.
    raw[114] = 2;  // sample_count 2
    raw[116] = 0xE8;
    raw[117] = 0x03;  // 1000 us
    raw[80] = 0x78;
    raw[81] = 0x56;
    raw[82] = 0x34;
    raw[83] = 0x12;  // receiver_x
    raw[68] = 0xFE;
    raw[69] = 0xFF;  // elevation_scalar -2
    // The upper half of 0x3F800000; the two low bytes at 240 and 241 are zero. The second sample
    // is 0xC0400000, stored the same way from 244 on.
    raw[242] = 0x80;
    raw[243] = 0x3F;  // 1.0f
    raw[246] = 0x40;
    raw[247] = 0xC0;  // -3.0f
    put_bytes("hand.seg", raw);
    seg::Channel in(1);
    Outputs o;
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "hand.seg", 1, header), 0);
    EXPECT_EQ(o.ns, 2);
    EXPECT_EQ(o.dt, 0.001f);
    EXPECT_EQ(o.trace[0], 1.0f);
    EXPECT_EQ(o.trace[1], -3.0f);
    EXPECT_EQ(header.receiver_x(), 0x12345678);
    EXPECT_EQ(header.elevation_scalar(), -2);
}

// ------------------------------------------------------------- writing

TEST_F(SegTest, SegoutIntoALongerFileLeavesLaterRecordsUntouched) {
    std::vector<TraceSpec> gather;
    for (int r = 0; r < 5; ++r) gather.push_back(trace_of({1.0f * r, 2.0f * r, 3.0f * r, 4.0f * r}, r + 1));
    seg::testing::write_gather("old.seg", gather);
    // Taken before any write, as the reference for both the file size and the records that must
    // survive.
    const auto before = file_bytes("old.seg");

    header = seg::Header{};
    seg::Channel out(2);
    const std::vector<float> s = {9, 9, 9, 9};
    seg::segout(out, 4, s, 0.001f, "old.seg", 1, header);
    seg::segout(out, 4, s, 0.001f, "old.seg", 2, header);
    out.close();

    const auto after = file_bytes("old.seg");
    ASSERT_EQ(after.size(), before.size()) << "no truncation";
    // Records of 4 samples are 256 bytes long, so record 3 starts at byte 512 and the comparison
    // runs from there to the end.
    const std::size_t len = 240 + 16;
    EXPECT_TRUE(std::equal(after.begin() + 2 * len, after.end(), before.begin() + 2 * len));
    const auto raw = seg::testing::read_raw("old.seg");
    ASSERT_EQ(raw.size(), 5u);
    EXPECT_EQ(raw[1].samples, s);
    EXPECT_EQ(raw[2].samples, gather[2].samples);
}

TEST_F(SegTest, SegoutPastTheEndExtendsAndAnExistingFileIsOpenedAtItsName) {
    header = seg::Header{};
    seg::Channel out(2);
    const std::vector<float> s = {1, 2};
    // Record 3 is written into a new file, starting at byte 496. The two records skipped become a
    // gap that reads as zeros, which is how record 1 comes to have a sample count of 0.
    seg::segout(out, 2, s, 0.001f, fields::fixed_text("ext.seg", 40), 3, header);
    EXPECT_EQ(out.name(), "ext.seg");
    out.close();
    EXPECT_EQ(fs::file_size("ext.seg"), 3u * (240 + 8));
    const auto raw = seg::testing::read_raw("ext.seg");
    ASSERT_EQ(raw.size(), 0u) << "record 1 was never written: its sample_count is 0";
}

TEST_F(SegTest, SegoutWithMoreSamplesThanTheRecordLengthFails) {
    header = patterned_header();
    seg::Channel out(2);
    const std::vector<float> s(10, 1.0f);
    // This call opens the file and thereby fixes the record length at 256 bytes for as long as the
    // channel stays open.
    seg::segout(out, 4, s, 0.001f, "fixed.seg", 1, header);
    const auto file_before = file_bytes("fixed.seg");
    // Five samples need 260 bytes and would run into the start of record 3, so the call is refused
    // before writing.
    EXPECT_THROW(seg::segout(out, 5, s, 0.002f, "fixed.seg", 2, header), fields::OutputError);
    EXPECT_EQ(file_bytes("fixed.seg"), file_before);
    // Fewer samples fit: the record is padded to its full length, so the
    // last record of the file is a whole one and reads back.
    const std::vector<float> three = {7, 8, 9};
    EXPECT_NO_THROW(seg::segout(out, 3, three, 0.001f, "fixed.seg", 2, header));
    out.close();
    EXPECT_EQ(fs::file_size("fixed.seg"), 2u * (240 + 16));
    seg::Channel in(1);
    Outputs o;
    // ns is 4 here, taken from record 1, while the record being read has its own count of 3.
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "fixed.seg", 2, header), 0);
    EXPECT_EQ(header.sample_count(), 3);
    // The record is padded in the file with a zero sample, but segin delivers just the 3 samples
    // it counts, so the fourth entry keeps the sentinel and not 0.
    const std::vector<float> want = {7, 8, 9, kSentinel};
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(o.trace[k], want[k]) << k;
}

TEST_F(SegTest, SegoutCannotCreateReportsTheFile) {
    seg::Channel out(2);
    const std::vector<float> s = {1};
    try {
        seg::segout(out, 1, s, 0.001f, "no/such/dir/x.seg", 1, header);
        // Reached when segout does not throw; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "no error";
    } catch (const fields::OutputError& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/dir/x.seg"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(out.is_open());
}

// A file that cannot be inspected is a refused input; a file that cannot
// take its final name is an output error. Both name the file.
TEST_F(SegTest, InspectRefusesWhatIsNotARegularFileAndPublishReportsAFailedRename) {
    // The directory plays two parts: inspect must refuse it as not being a regular file, and it
    // blocks the rename in publish, since a file cannot be renamed over a directory.
    fs::create_directory("dir.seg");
    for (const char* name : {"absent.seg", "dir.seg"}) {
        try {
            seg::inspect(name);
            ADD_FAILURE() << "no error for " << name;
        } catch (const fields::InputError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + name + "'"), std::string::npos)
                << e.what();
        }
    }

    seg::Channel out(2);
    // Creates dir.seg.part with one record and leaves the channel open, the state publish expects
    // to find.
    seg::segout(out, 1, std::vector<float>{1.0f}, 0.001f, seg::partial_name("dir.seg"), 1, header);
    try {
        seg::publish(out, "dir.seg");
        ADD_FAILURE() << "no error";
    } catch (const fields::OutputError& e) {
        EXPECT_NE(std::string(e.what()).find("'dir.seg'"), std::string::npos) << e.what();
    }
    // publish closes the channel even when it fails, so a later write through it would open a file
    // by name again.
    EXPECT_FALSE(out.is_open());
    EXPECT_FALSE(fs::exists("dir.seg.part")) << "the partial file is removed";
    EXPECT_TRUE(fs::is_directory("dir.seg"));
}

// ------------------------------------------------------------- channels

TEST_F(SegTest, OpenChannelKeepsReadingAfterTheNameIsGone) {
    seg::testing::write_gather("a.seg", {trace_of({1, 2}, 11), trace_of({3, 4}, 22), trace_of({5, 6}, 33)});
    seg::Channel in(1);
    Outputs o;
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "a.seg", 1, header), 0);
    // The channel holds the open file and not its name, so it follows the file through the rename.
    fs::rename("a.seg", "moved.seg");
    seg::testing::write_gather("a.seg", {trace_of({7, 8, 9}, 99)});  // a different file under the old name
    // The new a.seg has a single record, so opening by name here would give the end flag instead
    // of record 2.
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "a.seg", 2, header), 0);
    EXPECT_EQ(header.receiver_x(), 22);
    // On POSIX systems a removed file stays readable through a descriptor that is still open; its
    // contents go when the last one is closed.
    fs::remove("moved.seg");
    // The name argument matters only when the channel has to open a file, so any text will do
    // here.
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "ignored", 3, header), 0);
    EXPECT_EQ(o.trace[0], 5.0f);
    EXPECT_EQ(o.ns, 2);

    // Closing and reading again opens the file now at that name, and ns and
    // dt are refreshed from its record 1.
    in.close();
    EXPECT_FALSE(in.is_open());
    ASSERT_EQ(seg::segin(in, 64, o.ns, o.trace, o.dt, "a.seg", 1, header), 0);
    EXPECT_EQ(o.ns, 3);
    EXPECT_EQ(header.receiver_x(), 99);
}

TEST_F(SegTest, EachChannelCountsTheWritesThroughIt) {
    seg::Channel a(2), b(3);
    const std::vector<float> s = {1, 2, 3, 4};
    seg::segout(a, 4, s, 0.001f, "a.seg", 1, header);
    seg::segout(a, 4, s, 0.001f, "a.seg", 2, header);
    // Two blank headers make a run of two records, which share the four floats of s as 2 samples
    // each.
    const std::vector<seg::Header> heads(2);
    seg::segout_run(b, 2, s, 0.001f, "b.seg", 1, heads);
    EXPECT_EQ(a.writes(), 2u);
    EXPECT_EQ(b.writes(), 1u) << "one segout_run call, whatever its records";

    // A call refused by its checks writes nothing and is not counted.
    EXPECT_THROW(seg::segout(a, 4, s, 0.001f, "a.seg", 0, header), fields::OutputError);
    EXPECT_EQ(a.writes(), 2u);
    // Neither is reading, nor an empty run; closing keeps the count.
    Outputs o;
    // The channel is still open from the writing and segin reads through it as it is. No file is
    // opened by this call, so ns and dt are not set.
    ASSERT_EQ(seg::segin(a, 64, o.ns, o.trace, o.dt, "a.seg", 1, header), 0);
    seg::segout_run(b, 2, {}, 0.001f, "b.seg", 3, {});
    a.close();
    b.close();
    EXPECT_EQ(a.writes(), 2u);
    EXPECT_EQ(b.writes(), 1u);
}

TEST_F(SegTest, ReaderCarriesNameAndRefreshedShape) {
    TraceSpec t = trace_of({1, 2, 3, 4});
    // Unit 2 with a value of 8 is 8 milliseconds, the 0.008 s expected in reader.dt.
    t.interval_unit = 2;
    t.sample_interval = 8;
    TraceSpec second = t;
    second.receiver_x = 77;
    seg::testing::write_gather("r.seg", {t, second});
    seg::Channel ch(1);
    // Names just the channel and the file; the other members keep their defaults, so maxns is
    // 32767 and the trace buffer passed to read must be at least that long.
    seg::Reader reader{ch, "r.seg"};
    std::vector<float> trace(seg::kBufferSamples, 0.0f);
    // Starting with record 2 shows that ns and dt are filled by the opening, from record 1, while
    // the header is that of the record asked for.
    EXPECT_EQ(reader.read(2, trace), 0);
    EXPECT_EQ(reader.ns, 4);
    EXPECT_EQ(reader.dt, 0.008f);
    EXPECT_EQ(reader.header.receiver_x(), 77);
    // A failed read keeps the header of the record read last; the next
    // record read replaces it.
    EXPECT_EQ(reader.read(3, trace), 1);
    EXPECT_EQ(reader.header.receiver_x(), 77);
    EXPECT_EQ(reader.read(1, trace), 0);
    // Record 1 was given no receiver_x, so 0 shows that its header has replaced the 77 of record
    // 2.
    EXPECT_EQ(reader.header.receiver_x(), 0);
}

}  // namespace
