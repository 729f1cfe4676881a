// Telling what a file is from its start: the trace file readings in both
// byte orders, the marks of a SEG-Y file, and the conversion hint with its
// file names as a shell reads them back.
#include "seg/file_kind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "seg/testing/foreign.h"
#include "seg/testing/gather.h"

namespace {

using seg::testing::TraceSpec;

// Input:  big the byte order; ns, interval, unit record 1's fields; size
//         the file size (the start holds min(size, 3600) bytes, zeros but
//         for those fields).
seg::FileStart start(bool big, std::int16_t ns, std::int16_t interval, std::int16_t unit, long long size) {
    seg::FileStart f;
    f.size = size;
    // The buffer is cut at 3600 bytes while f.size keeps the full figure, so the 5000-byte row has
    // a start shorter than its file.
    f.bytes.assign(static_cast<std::size_t>(size < 3600 ? size : 3600), 0);
    const auto put = [&](int at, std::int16_t v) {
        // A field that would run past the end is dropped: with 100 bytes the unit at 34 is stored,
        // but the count at 114 and the interval at 116 are not.
        if (f.bytes.size() < static_cast<std::size_t>(at + 2)) return;
        const auto u = static_cast<std::uint16_t>(v);
        // The low byte goes second in big-endian order: a count of 3 is stored as 00 03, which
        // read little-endian gives 3 * 256 = 768.
        f.bytes[static_cast<std::size_t>(at + (big ? 1 : 0))] = static_cast<unsigned char>(u & 0xff);
        f.bytes[static_cast<std::size_t>(at + (big ? 0 : 1))] = static_cast<unsigned char>(u >> 8);
    };
    // Offsets count from 0, so 34, 114 and 116 are the header's bytes 35-36, 115-116 and 117-118.
    put(34, unit);
    put(114, ns);
    put(116, interval);
    return f;
}

TEST(FileKind, TraceFileReadings) {
    // Sizes follow from 240 + 4 ns: 3 samples make a 252-byte record, so 3 * 252 holds three. Read
    // in the wrong order, 768 samples need 3312 bytes, more than the 504 there are. A zero or
    // negative interval still gives whole records, so those rows have whole true and holds false.
    const struct {
        seg::FileStart f;
        bool big;
        bool whole, holds;
        int ns;
        float dt;
        long long records;
        std::string why;
    } cases[] = {
        {start(false, 3, 2000, 1, 3 * 252), false, true, true, 3, 0.002f, 3, ""},
        {start(false, 3, 4, 2, 252), false, true, true, 3, 0.004f, 1, ""},  // milliseconds
        {start(true, 3, 2000, 1, 2 * 252), true, true, true, 3, 0.002f, 2, ""},
        // The big-endian record read little-endian: 3 reads as 768.
        {start(true, 3, 2000, 1, 2 * 252), false, false, false, 768, 0.0f, 0,
         "its 504 bytes are not a whole number of 3312-byte records of 768 samples (record 1's count)"},
        {start(false, 3, 0, 1, 252), false, true, false, 3, 0.0f, 1, "record 1 has a sample interval of 0 s"},
        {start(false, 3, -250, 2, 252), false, true, false, 3, -0.25f, 1,
         "record 1 has a sample interval of -0.25 s"},
        {start(false, -3854, 1000, 1, 5000), false, false, false, -3854, 0.0f, 0,
         "record 1 has a sample count of -3854"},
        {start(false, 0, 0, 0, 100), false, false, false, 0, 0.0f, 0,
         "its 100 bytes do not hold a 240-byte trace header"},
        {start(false, 0, 0, 0, 0), true, false, false, 0, 0.0f, 0, "the file is empty"},
    };
    for (const auto& c : cases) {
        const seg::TraceFileReading r = seg::read_as_trace_file(c.f, c.big);
        EXPECT_EQ(r.whole, c.whole) << c.why;
        EXPECT_EQ(r.holds, c.holds) << c.why;
        EXPECT_EQ(r.ns, c.ns) << c.why;
        // Rows that are not whole carry 0.0f as a filler, so dt is compared only for whole ones;
        // the row with count -3854 has an interval of 1000 that goes unchecked.
        if (c.whole) {
            EXPECT_EQ(r.dt, c.dt) << c.why;
        }
        EXPECT_EQ(r.records, c.records) << c.why;
        EXPECT_EQ(r.why, c.why);
    }
}

// Flips one thing of a SEG-Y file's start at a time.
TEST(FileKind, SegyMarks) {
    seg::testing::ScratchDir dir;
    TraceSpec t;
    t.samples.assign(10, 0.5f);
    seg::testing::write_segy("s.sgy", {t, t});
    const seg::FileStart segy = seg::read_start("s.sgy");
    // 10 samples make a trace of 240 + 40 = 280 bytes after the 3600 bytes of file headers. Both
    // checks are ASSERTs because the rows below index into the bytes up to 3225.
    ASSERT_EQ(segy.size, 3600 + 2 * 280);
    ASSERT_EQ(segy.bytes.size(), 3600u);
    // Each change works on a fresh copy, so a row differs from the valid file in its own point
    // alone.
    const auto with = [&](auto change) {
        seg::FileStart f = segy;
        change(f);
        return f;
    };
    // Index 3225 is the low byte of the big-endian format code, so setting it changes the code
    // while the high byte stays 0. The last row alters the size only: 239 bytes after the headers
    // are one short of a trace header.
    const struct {
        const char* what;
        seg::FileStart f;
        bool segy;
    } cases[] = {
        {"EBCDIC, big-endian, format 5", segy, true},
        {"ASCII textual header", with([](seg::FileStart& f) {
             // Imitates 40 cards of 80 columns, each a C followed by blanks.
             for (int i = 0; i < 3200; ++i) f.bytes[i] = i % 80 == 0 ? 'C' : ' ';
         }),
         true},
        {"little-endian format code",
         with([](seg::FileStart& f) { std::swap(f.bytes[3224], f.bytes[3225]); }), true},
        {"format 4 (obsolete)", with([](seg::FileStart& f) { f.bytes[3225] = 4; }), false},
        {"format 13 (unassigned)", with([](seg::FileStart& f) { f.bytes[3225] = 13; }), false},
        {"format 0", with([](seg::FileStart& f) { f.bytes[3225] = 0; }), false},
        {"binary textual header", with([](seg::FileStart& f) {
             // 37 is odd, so every 256 consecutive bytes take all 256 values, which reads as text
             // in neither ASCII nor EBCDIC.
             for (int i = 0; i < 3200; ++i) f.bytes[i] = static_cast<unsigned char>(i * 37 + 11);
         }),
         false},
        {"no room for a trace", with([](seg::FileStart& f) { f.size = 3600 + 239; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(seg::looks_like_segy(c.f), c.segy) << c.what;
}

TEST(FileKind, HintNamesTheFileAsAShellReadsItBack) {
    seg::testing::ScratchDir dir;
    TraceSpec t;
    t.samples.assign(10, 0.5f);
    // The quote and, in the next name, the leading dash are what force quoting; -x also has no
    // extension to replace, so .seg is appended.
    seg::testing::write_segy("it's.sgy", {t, t});
    seg::testing::write_segy("-x", {t, t});
    seg::testing::write_trace_records("le.seg", {t, t}, false);
    // This name already ends in .seg, so the suggested output becomes be-converted.seg rather than
    // the input itself.
    seg::testing::write_trace_records("be.seg", {t, t}, true);
    // 257 samples at 257 us read the same both ways: a little-endian file.
    t.samples.assign(257, 0.5f);
    // 257 is 0x0101, the same with its bytes swapped; the unit is 0 for the same reason, as a 1
    // would read as 256 and turn microseconds into milliseconds.
    t.sample_interval = 257;
    t.interval_unit = 0;
    seg::testing::write_trace_records("both.seg", {t}, true);
    { std::ofstream("text.seg") << std::string(4000, 'x'); }
    // Scalars of 0 in trace 1 (either one): the command asks for 1 in their
    // place; in a later trace only, trace 1 stands for the file.
    TraceSpec z;
    // A separate spec, because t keeps its 257 samples from here on.
    z.samples.assign(10, 0.5f);
    z.elevation_scalar = 0;
    seg::testing::write_segy("zero.sgy", {z, t});
    seg::testing::write_segy("later.sgy", {t, z});
    // Back to 1, so that zero.su tests the coordinate scalar alone.
    z.elevation_scalar = 1;
    z.coordinate_scalar = 0;
    seg::testing::write_trace_records("zero.su", {z, z}, true);
    // The empty hints have different causes: le.seg and both.seg read as little-endian, and
    // absent.seg is never created. In text.seg each 2-byte field is 0x7878, a count of 30840 whose
    // record exceeds the 4000 bytes in either order, and no assigned format code.
    const struct {
        const char* name;
        std::string hint;
    } cases[] = {
        {"it's.sgy",
         "looks like a SEG-Y file, not a trace file; convert it with: segy2seg 'it'\\''s.sgy' "
         "'it'\\''s.seg'"},
        {"-x", "looks like a SEG-Y file, not a trace file; convert it with: segy2seg '-x' '-x.seg'"},
        {"be.seg",
         "looks like a big-endian trace file (as Seismic Unix writes them), not a little-endian one; convert "
         "it "
         "with: segy2seg --input-format be-seg be.seg be-converted.seg"},
        {"zero.sgy",
         "looks like a SEG-Y file, not a trace file; convert it with: segy2seg --zero-scalars-as-one "
         "zero.sgy "
         "zero.seg"},
        {"later.sgy",
         "looks like a SEG-Y file, not a trace file; convert it with: segy2seg later.sgy later.seg"},
        {"zero.su",
         "looks like a big-endian trace file (as Seismic Unix writes them), not a little-endian one; convert "
         "it with: segy2seg --zero-scalars-as-one --input-format be-seg zero.su zero.seg"},
        {"le.seg", ""},
        {"both.seg", ""},
        {"text.seg", ""},
        {"absent.seg", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(seg::foreign_file_hint(c.name), c.hint) << c.name;
}

}  // namespace
