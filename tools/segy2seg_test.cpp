// Tests of segy2seg: SEG-Y files built byte by byte here (independently of
// segyio and of the converter) are converted and the trace file checked
// against hand-computed header integers and sample bit patterns; trace files
// converted to SEG-Y are checked byte by byte and back again; dvel gives the
// same listing on a converted field file as on the trace file it stands for;
// bad inputs fail cleanly, leaving no output behind.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "seg/seg.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"
#include "tools/segy_convert.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::RawRecord;
using seg::testing::read_file;
using seg::testing::read_raw;
using seg::testing::ScratchDir;
using seg::testing::TraceSpec;
using segyconv::ByteOrder;
using Bytes = std::vector<unsigned char>;

// ---- running the built programs -------------------------------------------

using RunResult = seg::testing::ProgramRun;
using seg::testing::finish_program;
using seg::testing::program_dir;
using seg::testing::start_program;

// segy2seg run from the scratch directory; its logs go beside "work".
RunResult segy2seg(const std::vector<std::string>& args) { return seg::testing::run_program("segy2seg", args); }

// ---- bytes ------------------------------------------------------------------

// Stores v at byte offset `at` (0-based) of b in byte order o.
void put16(Bytes& b, std::size_t at, std::uint16_t v, ByteOrder o) {
    const unsigned char hi = static_cast<unsigned char>(v >> 8), lo = static_cast<unsigned char>(v);
    b[at] = o == ByteOrder::big ? hi : lo;
    b[at + 1] = o == ByteOrder::big ? lo : hi;
}

void put32(Bytes& b, std::size_t at, std::uint32_t v, ByteOrder o) {
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<std::size_t>(k)] =
            static_cast<unsigned char>(v >> (o == ByteOrder::big ? 24 - 8 * k : 8 * k));
}

// The little-endian value at 1-based byte `byte` of a trace header.
std::int16_t le16(const std::vector<unsigned char>& h, int byte) {
    const std::size_t at = static_cast<std::size_t>(byte - 1);
    return static_cast<std::int16_t>(h[at] | h[at + 1] << 8);
}

std::int32_t le32(const std::vector<unsigned char>& h, int byte) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | h[static_cast<std::size_t>(byte - 1 + k)];
    return static_cast<std::int32_t>(v);
}

// The bit pattern of a float.
std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Whole file as bytes; bytes written as the whole file.
Bytes read_bytes(const fs::path& p) {
    const std::string s = read_file(p);
    return Bytes(s.begin(), s.end());
}

void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Names of the files in dir.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// ---- SEG-Y files built by hand ----------------------------------------------

// One SEG-Y trace: raw sample codes (16-bit ones in the low half) and the
// two header values that vary between test traces. Geometry is fixed per
// trace number k (from 1), see build_segy.
struct SegyTrace {
    std::vector<std::uint32_t> words;
    std::uint16_t sample_count = 0;     // as written in bytes 115-116
    std::uint16_t sample_interval = 0;  // bytes 117-118, microseconds
};

struct SegyContents {
    ByteOrder order = ByteOrder::big;
    std::uint16_t format = 1;
    std::uint16_t bin_samples = 0;
    std::uint16_t bin_interval = 0;
    std::vector<SegyTrace> traces;
};

// Geometry written into trace k of every hand-built SEG-Y file, and checked
// in the converted trace file. Bytes 61-64 (water depth at the source) hold a
// value wider than 16 bits; 219-224 hold three 16-bit values.
constexpr std::int32_t receiver_elevation(int k) {
    return -123456 - k;
}
constexpr std::int32_t receiver_x(int k) {
    return 100000 + k;
}
constexpr std::int32_t kSurface = 150000, kSourceDepth = 3000, kSourceX = 654321, kSourceY = -7,
                       kReceiverY = 2, kWaterDepth = 0x00012345, kEnsembleX = -5;
constexpr std::int16_t kElevScalar = -100, kCoordScalar = -10, kYear = 2019, kDay = 217, kShotScalar = -1000;
constexpr char kLabel[4] = {'W', '1', 'Z', '2'};

// A SEG-Y file: a textual header (ASCII, never read), the binary header
// (interval, samples, format, revision 1, fixed-length), then the traces with
// the geometry above and their sample codes, all in s.order.
Bytes build_segy(const SegyContents& s) {
    const std::size_t bps = s.format == 3 ? 2 : 4;
    Bytes b(3600, 0);
    const std::string card = "C 1 HAND-BUILT TEST FILE";
    for (std::size_t i = 0; i < card.size(); ++i) b[i] = static_cast<unsigned char>(card[i]);
    put16(b, 3216, s.bin_interval, s.order);
    put16(b, 3220, s.bin_samples, s.order);
    put16(b, 3224, s.format, s.order);
    put16(b, 3500, 0x0100, s.order);  // revision 1
    put16(b, 3502, 1, s.order);       // fixed-length traces
    int k = 0;
    for (const SegyTrace& t : s.traces) {
        ++k;
        const std::size_t at = b.size();
        b.resize(at + 240 + bps * t.words.size(), 0);
        auto p16 = [&](int byte, std::int32_t v) {
            put16(b, at + static_cast<std::size_t>(byte - 1), static_cast<std::uint16_t>(v), s.order);
        };
        auto p32 = [&](int byte, std::int32_t v) {
            put32(b, at + static_cast<std::size_t>(byte - 1), static_cast<std::uint32_t>(v), s.order);
        };
        p32(1, k);   // trace sequence number in the line
        p16(29, 1);  // trace identification: seismic data
        p16(35, 2);  // data use: test (replaced by the interval unit)
        p32(41, receiver_elevation(k));
        p32(45, kSurface);
        p32(49, kSourceDepth);
        p32(61, kWaterDepth);
        p16(69, kElevScalar);
        p16(71, kCoordScalar);
        p32(73, kSourceX);
        p32(77, kSourceY);
        p32(81, receiver_x(k));
        p32(85, kReceiverY);
        p16(115, t.sample_count);
        p16(117, t.sample_interval);
        p16(157, kYear);
        p16(159, kDay);
        p32(181, kEnsembleX);
        p16(201, kShotScalar);
        p16(219, 1);
        p16(221, -2);
        p16(223, 3);
        std::memcpy(&b[at + 232], kLabel, 4);
        for (std::size_t i = 0; i < t.words.size(); ++i) {
            if (bps == 2)
                put16(b, at + 240 + 2 * i, static_cast<std::uint16_t>(t.words[i]), s.order);
            else
                put32(b, at + 240 + 4 * i, t.words[i], s.order);
        }
    }
    return b;
}

// The header fields of converted trace k (from 1), little-endian now, every
// one at its SEG-Y position.
void expect_header(const std::vector<unsigned char>& h, int k, int ns, int interval, int unit) {
    EXPECT_EQ(le32(h, 1), k);
    EXPECT_EQ(le16(h, 29), 1);
    EXPECT_EQ(le16(h, 35), unit) << "interval unit";
    EXPECT_EQ(le32(h, 41), receiver_elevation(k));
    EXPECT_EQ(le32(h, 45), kSurface);
    EXPECT_EQ(le32(h, 49), kSourceDepth);
    EXPECT_EQ(le32(h, 61), kWaterDepth) << "water depth at the source, bytes 61-64";
    EXPECT_EQ(le16(h, 69), kElevScalar);
    EXPECT_EQ(le16(h, 71), kCoordScalar);
    EXPECT_EQ(le32(h, 73), kSourceX);
    EXPECT_EQ(le32(h, 77), kSourceY);
    EXPECT_EQ(le32(h, 81), receiver_x(k));
    EXPECT_EQ(le32(h, 85), kReceiverY);
    EXPECT_EQ(le16(h, 115), ns);
    EXPECT_EQ(le16(h, 117), interval);
    EXPECT_EQ(le16(h, 157), kYear);
    EXPECT_EQ(le16(h, 159), kDay);
    EXPECT_EQ(le32(h, 181), kEnsembleX);
    EXPECT_EQ(le16(h, 201), kShotScalar);
    EXPECT_EQ(le16(h, 219), 1);
    EXPECT_EQ(le16(h, 221), -2);
    EXPECT_EQ(le16(h, 223), 3);
    EXPECT_EQ(std::string(h.begin() + 232, h.begin() + 236), "W1Z2");
}

// ---- SEG-Y to trace file: formats, byte orders, fallbacks --------------------

struct FormatCase {
    const char* name;
    ByteOrder order;
    std::uint16_t format;
    std::vector<std::uint32_t> words;     // raw sample codes
    std::vector<std::uint32_t> expected;  // float32 bit patterns they convert to
    std::uint16_t interval_us = 2000;
    int out_interval = 2000;        // expected in the trace file ...
    int out_unit = 1;               // ... with this interval unit
    bool bin_samples_zero = false;  // binary header says 0 samples
    std::vector<std::string> options;
};

// IBM words: sign bit, excess-64 exponent of 16, 24-bit fraction F / 2^24.
//   41100000: 16^1 * 0x100000/2^24 = 16 * 1/16 = 1.0             -> 3F800000
//   C276A000: -(16^2 * 0x76A000/2^24) = -(256 * 0.4633789) = -118.625
//             = -1.110110101b * 2^6                              -> C2ED4000
//   40280000: 16^0 * 0x280000/2^24 = 0.15625 = 1.01b * 2^-3       -> 3E200000
//   C1100000: -1.0                                                -> BF800000
//   41000001: unnormalised, 16 * 1/2^24 = 2^-20                   -> 35800000
//   20100005: 16^-32 * 0x100005/2^24 = 1048581 * 2^-152
//             = 131072.625 * 2^-149, below the smallest normal float
//             (2^-126): on the subnormal grid of 2^-149 it rounds up to
//             131073 * 2^-149, bit pattern 0x00020001 (truncation would
//             give 0x00020000, flushing to zero 0)
//   20100004: 131072.5 * 2^-149, a tie: to even 131072        -> 00020000
//   00000000: 0                                                   -> 00000000
const std::vector<std::uint32_t> kIbmWords = {0x41100000, 0xC276A000, 0x40280000, 0xC1100000,
                                              0x41000001, 0x20100005, 0x20100004, 0x00000000};
const std::vector<std::uint32_t> kIbmFloats = {0x3F800000, 0xC2ED4000, 0x3E200000, 0xBF800000,
                                               0x35800000, 0x00020001, 0x00020000, 0x00000000};
// 32-bit integers: -2; 100000 = 1.1000011010100000b * 2^16 -> 47C35000;
// 16777217 = 2^24 + 1 needs 25 bits: ties to even 2^24 -> 4B800000;
// 2147483647 rounds to 2^31 -> 4F000000.
const std::vector<std::uint32_t> kInt32Words = {0xFFFFFFFE, 100000, 16777217, 0x7FFFFFFF};
const std::vector<std::uint32_t> kInt32Floats = {0xC0000000, 0x47C35000, 0x4B800000, 0x4F000000};
// 16-bit integers: -2; 32767 = 1.11111111111111b * 2^14 -> 46FFFE00;
// -32768 = -2^15 -> C7000000; 1 -> 3F800000.
const std::vector<std::uint32_t> kInt16Words = {0xFFFE, 0x7FFF, 0x8000, 0x0001};
const std::vector<std::uint32_t> kInt16Floats = {0xC0000000, 0x46FFFE00, 0xC7000000, 0x3F800000};
// IEEE floats are carried bit for bit, the smallest subnormal and the
// largest finite value included.
const std::vector<std::uint32_t> kIeeeWords = {0x3F800000, 0xC2ED4000, 0x00000001, 0x7F7FFFFF};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class SegyFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SegyFormats, HeadersAndSamplesReachTheTraceFile) {
    const FormatCase& c = GetParam();
    ScratchDir dir;
    fs::create_directory("work");
    // Three traces; trace j holds the words rotated by j so that traces can
    // be told apart. Trace 2 says 0 samples and trace 3 an interval of 0:
    // both come from the binary header.
    const int ns = static_cast<int>(c.words.size());
    SegyContents s;
    s.order = c.order;
    s.format = c.format;
    s.bin_samples = c.bin_samples_zero ? 0 : static_cast<std::uint16_t>(ns);
    s.bin_interval = c.interval_us;
    for (int j = 0; j < 3; ++j) {
        SegyTrace t;
        for (int i = 0; i < ns; ++i) t.words.push_back(c.words[static_cast<std::size_t>((i + j) % ns)]);
        t.sample_count = j == 1 && !c.bin_samples_zero ? 0 : static_cast<std::uint16_t>(ns);
        t.sample_interval = j == 2 ? 0 : c.interval_us;
        s.traces.push_back(t);
    }
    write_bytes("work/in.sgy", build_segy(s));

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"work/in.sgy", "work/out.seg"});
    const RunResult r = segy2seg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<RawRecord> recs = read_raw("work/out.seg");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(fs::file_size("work/out.seg"), 3u * (240u + 4u * static_cast<unsigned>(ns)));
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE("trace " + std::to_string(j + 1));
        expect_header(recs[static_cast<std::size_t>(j)].header, j + 1, ns, c.out_interval, c.out_unit);
        for (int i = 0; i < ns; ++i) {
            const std::uint32_t want = c.expected[static_cast<std::size_t>((i + j) % ns)];
            EXPECT_EQ(bits(recs[static_cast<std::size_t>(j)].samples[static_cast<std::size_t>(i)]), want)
                << "sample " << i + 1;
        }
    }
}

// Input:  the case's fields; the rest as in FormatCase.
// Output: the case.
FormatCase format_case(const char* name, ByteOrder order, std::uint16_t format,
                       std::vector<std::uint32_t> words, std::vector<std::uint32_t> expected,
                       std::uint16_t interval_us = 2000, int out_interval = 2000, int out_unit = 1,
                       bool bin_samples_zero = false, std::vector<std::string> options = {}) {
    return FormatCase{name,        order,        format,   std::move(words), std::move(expected),
                      interval_us, out_interval, out_unit, bin_samples_zero, std::move(options)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegyFormats,
    ::testing::Values(format_case("ibm_big", ByteOrder::big, 1, kIbmWords, kIbmFloats),
                      // 50000 us does not fit the trace file's signed 16-bit microseconds:
                      // it is stored as 50 ms with interval unit 2.
                      format_case("ibm_little", ByteOrder::little, 1, kIbmWords, kIbmFloats, 50000, 50, 2),
                      format_case("int32_big", ByteOrder::big, 2, kInt32Words, kInt32Floats),
                      format_case("int16_big", ByteOrder::big, 3, kInt16Words, kInt16Floats, 250, 250, 1),
                      format_case("int16_little", ByteOrder::little, 3, kInt16Words, kInt16Floats),
                      format_case("ieee_big_binary_samples_zero", ByteOrder::big, 5, kIeeeWords, kIeeeWords,
                                  1000, 1000, 1, true),
                      format_case("ieee_little_forced", ByteOrder::little, 5, kIeeeWords, kIeeeWords, 2000,
                                  2000, 1, false, {"--byte-order", "little"})),
    [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(SegyToSeg, SummaryLineNamesOrderFormatAndCount) {
    ScratchDir dir;
    fs::create_directory("work");
    SegyContents s;
    s.format = 1;
    s.bin_samples = 8;
    s.bin_interval = 2000;
    for (int j = 0; j < 3; ++j) s.traces.push_back(SegyTrace{kIbmWords, 8, 2000});
    write_bytes("work/in.sgy", build_segy(s));
    const RunResult r = segy2seg({"work/in.sgy", "work/out.seg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "segy2seg: work/in.sgy (big-endian SEG-Y, IBM float samples, 3 traces): wrote traces 1-3 "
              "(3 traces of 8 samples, interval 2000 us) to work/out.seg\n");
}

// ---- the IBM conversion on its own: words segyio 1.8 gets wrong --------------

TEST(IbmToFloat, EdgesOfTheFloatRange) {
    struct Case {
        std::uint32_t word;
        bool ok;
        std::uint32_t expected;
    };
    // 60FFFFFF: 16^32 * (2^24 - 1)/2^24 = (2^24 - 1) * 2^104 = FLT_MAX -> 7F7FFFFF.
    // 61100000: 16^33 / 16 = 2^128, just beyond the float range.
    // 80000000: negative zero keeps its sign -> 80000000.
    // 00000001: 2^-280, far below half the smallest subnormal: 0.
    // 21100000: 16^-31 / 16 = 2^-128, a subnormal exactly -> 00200000.
    const Case cases[] = {{0x60FFFFFF, true, 0x7F7FFFFF}, {0x61100000, false, 0},
                          {0x7FFFFFFF, false, 0},         {0x80000000, true, 0x80000000},
                          {0x00000001, true, 0x00000000}, {0x21100000, true, 0x00200000}};
    for (const Case& c : cases) {
        float f = 12.0f;
        EXPECT_EQ(segyconv::ibm_to_float(c.word, f), c.ok) << std::hex << c.word;
        if (c.ok)
            EXPECT_EQ(bits(f), c.expected) << std::hex << c.word;
        else
            EXPECT_EQ(f, 12.0f) << "left unchanged";
    }
}

// ---- trace file to SEG-Y: the bytes written ----------------------------------

// Two traces of three samples with geometry in every field dvel uses.
std::vector<TraceSpec> small_gather() {
    std::vector<TraceSpec> g(2);
    for (int k = 0; k < 2; ++k) {
        TraceSpec& t = g[static_cast<std::size_t>(k)];
        t.samples = {1.0f, -2.5f, 0.15625f};
        t.samples[0] += static_cast<float>(k);  // 1.0, 2.0
        t.receiver_elevation = -40000 - k;
        t.source_surface_elevation = 12345;
        t.source_depth = 678;
        t.elevation_scalar = -100;
        t.coordinate_scalar = 10;
        t.source_x = -3;
        t.source_y = 70000;
        t.receiver_x = 5 + k;
        t.receiver_y = -6;
        t.year = 2021;
        t.day_of_year = 366;
        std::memcpy(t.label, "Ab1\xFF", 4);
        t.sample_interval = 1000;
        t.interval_unit = 1;
    }
    return g;
}

// Big-endian values at 0-based offset `at`.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           b[at + 3];
}
std::uint16_t be16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(SegToSegy, WritesRevisionOneIeeeFloatBigEndian) {
    ScratchDir dir;
    fs::create_directory("work");
    seg::testing::write_gather("work/g.seg", small_gather());
    // A 32-bit value in bytes 61-64 of record 1 (little-endian 0x00054321).
    Bytes g = read_bytes("work/g.seg");
    put32(g, 60, 0x00054321, ByteOrder::little);
    write_bytes("work/g.seg", g);

    const RunResult r = segy2seg({"--to-segy", "work/g.seg", "work/g.sgy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "segy2seg: work/g.seg (little-endian trace file, 2 traces): wrote traces 1-2 (2 traces "
              "of 3 samples, interval 1000 us) to work/g.sgy as SEG-Y rev 1, IEEE float\n");
    const Bytes b = read_bytes("work/g.sgy");
    ASSERT_EQ(b.size(), 3600u + 2u * (240u + 12u));
    // Textual header in EBCDIC: "C 1 " is C3 40 F1 40; card 40 starts "C40 ".
    EXPECT_EQ(be32(b, 0), 0xC340F140u);
    EXPECT_EQ(be32(b, 39 * 80), 0xC3F4F040u);
    // Binary header: interval 1000 us, 3 samples, format 5, revision 1.0,
    // fixed-length traces, no extended textual headers.
    EXPECT_EQ(be16(b, 3216), 1000);
    EXPECT_EQ(be16(b, 3220), 3);
    EXPECT_EQ(be16(b, 3224), 5);
    EXPECT_EQ(be16(b, 3500), 0x0100);
    EXPECT_EQ(be16(b, 3502), 1);
    EXPECT_EQ(be16(b, 3504), 0);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("trace " + std::to_string(k + 1));
        const std::size_t h = 3600 + k * 252;
        EXPECT_EQ(be16(b, h + 34), 1);
        EXPECT_EQ(be32(b, h + 40), static_cast<std::uint32_t>(-40000 - static_cast<int>(k)));
        EXPECT_EQ(be32(b, h + 44), 12345u);
        EXPECT_EQ(be32(b, h + 48), 678u);
        EXPECT_EQ(be32(b, h + 60), k == 0 ? 0x00054321u : 0u);
        EXPECT_EQ(be16(b, h + 68), 0xFF9C);  // -100
        EXPECT_EQ(be16(b, h + 70), 10);
        EXPECT_EQ(be32(b, h + 72), 0xFFFFFFFDu);  // -3
        EXPECT_EQ(be32(b, h + 76), 70000u);
        EXPECT_EQ(be32(b, h + 80), 5u + k);
        EXPECT_EQ(be32(b, h + 84), 0xFFFFFFFAu);  // -6
        EXPECT_EQ(be16(b, h + 114), 3);
        EXPECT_EQ(be16(b, h + 116), 1000);
        EXPECT_EQ(be16(b, h + 156), 2021);
        EXPECT_EQ(be16(b, h + 158), 366);
        EXPECT_EQ(be32(b, h + 232), 0x416231FFu);  // "Ab1" and 0xFF, as bytes
        // 1.0 or 2.0, -2.5 = -1.01b * 2^1, 0.15625 = 1.01b * 2^-3.
        EXPECT_EQ(be32(b, h + 240), k == 0 ? 0x3F800000u : 0x40000000u);
        EXPECT_EQ(be32(b, h + 244), 0xC0200000u);
        EXPECT_EQ(be32(b, h + 248), 0x3E200000u);
    }
}

// ---- round trip: trace file -> SEG-Y -> trace file ---------------------------

struct RoundTripCase {
    const char* name;
    std::int16_t interval;
    std::int16_t unit;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryByteComesBack) {
    const RoundTripCase& c = GetParam();
    ScratchDir dir;
    fs::create_directory("work");
    std::vector<TraceSpec> g = small_gather();
    for (TraceSpec& t : g) {
        t.sample_interval = c.interval;
        t.interval_unit = c.unit;
    }
    seg::testing::write_gather("work/a.seg", g);
    // Fill every header byte this system does not use with a pattern, so
    // that every field of the 240 bytes has to travel both ways.
    Bytes a = read_bytes("work/a.seg");
    const std::vector<std::pair<int, int>> used = {{34, 36},   {40, 52},   {68, 88},
                                                   {114, 118}, {156, 160}, {232, 236}};
    for (std::size_t rec = 0; rec < 2; ++rec)
        for (int i = 0; i < 240; ++i) {
            const bool in_use = std::any_of(used.begin(), used.end(),
                                            [i](const auto& u) { return i >= u.first && i < u.second; });
            if (!in_use)
                a[rec * 252 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 37 + 11 + rec);
        }
    write_bytes("work/a.seg", a);

    RunResult r = segy2seg({"--to-segy", "work/a.seg", "work/a.sgy"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = segy2seg({"work/a.sgy", "work/b.seg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes b = read_bytes("work/b.seg");
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(b[i], a[i]) << "record " << i / 252 + 1 << " byte " << i % 252 + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip,
                         ::testing::Values(RoundTripCase{"microseconds", 250, 1},
                                           // 50 ms is 50000 us in SEG-Y, beyond 32767
                                           // us, so it comes back as 50 ms.
                                           RoundTripCase{"milliseconds", 50, 2}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- big-endian trace files ---------------------------------------------------

TEST(BigEndianTraceFile, BecomesTheLittleEndianOne) {
    ScratchDir dir;
    fs::create_directory("work");
    const std::vector<TraceSpec> g = small_gather();
    seg::testing::write_gather("work/le.seg", g);
    // The big-endian file, laid out by hand: header fields swapped by width.
    const Bytes le = read_bytes("work/le.seg");
    Bytes be(le.size(), 0);
    const int widths4[] = {41, 45, 49, 73, 77, 81, 85};
    const int widths2[] = {35, 69, 71, 115, 117, 157, 159};
    for (std::size_t rec = 0; rec < 2; ++rec) {
        const std::size_t o = rec * 252;
        for (int byte : widths4)
            for (int k = 0; k < 4; ++k)
                be[o + static_cast<std::size_t>(byte - 1 + k)] =
                    le[o + static_cast<std::size_t>(byte + 2 - k)];
        for (int byte : widths2)
            for (int k = 0; k < 2; ++k)
                be[o + static_cast<std::size_t>(byte - 1 + k)] = le[o + static_cast<std::size_t>(byte - k)];
        std::memcpy(&be[o + 232], &le[o + 232], 4);
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t k = 0; k < 4; ++k) be[o + 240 + 4 * i + k] = le[o + 240 + 4 * i + 3 - k];
    }
    write_bytes("work/be.seg", be);
    const RunResult r = segy2seg({"--input-format", "be-seg", "work/be.seg", "work/out.seg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes("work/out.seg"), le);
}

// ---- trace ranges ----------------------------------------------------------------

struct RangeCase {
    std::vector<std::string> options;
    std::vector<int> traces;  // the input traces expected, in order
};

TEST(SegyToSeg, SelectsARangeOfTraces) {
    ScratchDir dir;
    fs::create_directory("work");
    // Five IEEE traces; trace k's samples are k, 10 k.
    SegyContents s;
    s.format = 5;
    s.bin_samples = 2;
    s.bin_interval = 1000;
    for (int k = 1; k <= 5; ++k)
        s.traces.push_back(
            SegyTrace{{bits(static_cast<float>(k)), bits(10.0f * static_cast<float>(k))}, 2, 1000});
    write_bytes("work/in.sgy", build_segy(s));

    const RangeCase cases[] = {{{"--first", "2", "--count", "3"}, {2, 3, 4}},
                               {{"--first=4"}, {4, 5}},
                               {{"--count", "2"}, {1, 2}},
                               {{"--first", "5", "--count", "1"}, {5}},
                               {{}, {1, 2, 3, 4, 5}}};
    for (const RangeCase& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"work/in.sgy", "work/out.seg"});
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = segy2seg(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<RawRecord> recs = read_raw("work/out.seg");
        ASSERT_EQ(recs.size(), c.traces.size());
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const int k = c.traces[i];
            EXPECT_EQ(le32(recs[i].header, 1), k);
            EXPECT_EQ(le32(recs[i].header, 41), receiver_elevation(k));
            EXPECT_EQ(recs[i].samples[0], static_cast<float>(k));
            EXPECT_EQ(recs[i].samples[1], 10.0f * static_cast<float>(k));
        }
    }
}

// ---- bad input: exit 1, the file named, nothing left behind ---------------------

// A well-formed file: three IEEE traces of four samples, 1 ms.
SegyContents valid_contents() {
    SegyContents s;
    s.format = 5;
    s.bin_samples = 4;
    s.bin_interval = 1000;
    for (int k = 0; k < 3; ++k) s.traces.push_back(SegyTrace{kIeeeWords, 4, 1000});
    return s;
}

struct BadCase {
    const char* name;
    Bytes input;  // written as work/in (none when empty and `absent`)
    bool absent = false;
    std::vector<std::string> options;
    const char* message;  // expected after "segy2seg: work/in: "
};

// Each input segy2seg must refuse, with its message.
std::vector<BadCase> bad_cases() {
    std::vector<BadCase> v;
    const Bytes valid = build_segy(valid_contents());
    const std::string text(4000, 'x');
    v.push_back({"text file",
                 Bytes(text.begin(), text.end()),
                 false,
                 {},
                 "not a SEG-Y file: the sample format code (bytes 3225-3226: 78 78) is not a format code "
                 "in either byte order"});
    v.push_back({"short file",
                 Bytes(1000, 0),
                 false,
                 {},
                 "not a SEG-Y file: 1000 bytes, shorter than the 3600-byte file header"});
    v.push_back({"no traces", Bytes(valid.begin(), valid.begin() + 3600), false, {}, "holds no traces"});
    v.push_back({"truncated mid-trace",
                 Bytes(valid.begin(), valid.end() - 10),
                 false,
                 {},
                 "truncated: the file ends inside trace 3 (758 bytes of traces are not a whole number of "
                 "256-byte traces of 4 samples)"});
    SegyContents s = valid_contents();
    s.bin_samples = 0;
    for (SegyTrace& t : s.traces) t.sample_count = 0;
    v.push_back({"sample count 0",
                 build_segy(s),
                 false,
                 {},
                 "sample count is 0 in the binary header (bytes 3221-3222) and in the header of trace 1 "
                 "(bytes 115-116)"});
    s = valid_contents();
    s.format = 4;
    v.push_back({"format 4",
                 build_segy(s),
                 false,
                 {},
                 "unsupported sample format code 4 (big-endian); supported: 1 IBM float, 2 32-bit integer, "
                 "3 16-bit integer, 5 IEEE float"});
    s = valid_contents();
    s.format = 8;
    s.order = ByteOrder::little;
    v.push_back({"format 8 little-endian",
                 build_segy(s),
                 false,
                 {},
                 "unsupported sample format code 8 (little-endian); supported: 1 IBM float, 2 32-bit "
                 "integer, 3 16-bit integer, 5 IEEE float"});
    s = valid_contents();
    s.bin_samples = 40000;
    v.push_back({"40000 samples",
                 build_segy(s),
                 false,
                 {},
                 "40000 samples per trace: a trace file holds at most 32767"});
    s = valid_contents();
    s.traces[1].sample_count = 5;
    v.push_back({"trace of another length",
                 build_segy(s),
                 false,
                 {},
                 "trace 2: sample count 5 differs from the file's 4 (traces of different lengths are not "
                 "supported)"});
    s = valid_contents();
    s.bin_interval = 0;
    s.traces[1].sample_interval = 0;
    v.push_back({"interval 0",
                 build_segy(s),
                 false,
                 {},
                 "trace 2: sample interval is 0 in its header and in the binary header"});
    s = valid_contents();
    s.bin_interval = 40001;
    s.traces[0].sample_interval = 40001;
    v.push_back({"interval not whole ms",
                 build_segy(s),
                 false,
                 {},
                 "trace 1: sample interval 40001 us does not fit a trace file (above 32767 us and not "
                 "whole milliseconds)"});
    s = valid_contents();
    s.format = 1;
    s.order = ByteOrder::little;
    for (SegyTrace& t : s.traces) t.words = {0x41100000, 0xC276A000, 0x40280000, 0x41100000};
    s.traces[1].words[2] = 0x7A123456;  // 16^58 * 0.07: far beyond 3.4e38
    v.push_back({"IBM overflow",
                 build_segy(s),
                 false,
                 {},
                 "trace 2 sample 3: IBM value 7A123456 lies beyond the float32 range"});
    v.push_back({"range beyond the file",
                 valid,
                 false,
                 {"--first", "3", "--count", "2"},
                 "--first 3 --count 2: the file holds only 3 traces"});
    v.push_back({"missing file", {}, true, {}, "cannot open: "});
    // Trace files (little- and big-endian) without a file header.
    Bytes tf(2 * 252 + 100, 0);
    put16(tf, 114, 3, ByteOrder::big);
    put16(tf, 252 + 114, 3, ByteOrder::big);
    v.push_back({"big-endian trace file truncated",
                 tf,
                 false,
                 {"--input-format", "be-seg"},
                 "truncated: the file ends inside trace 3 (604 bytes of traces are not a whole number of "
                 "252-byte traces of 3 samples)"});
    v.push_back({"big-endian trace file, sample count 0",
                 Bytes(300, 0),
                 false,
                 {"--input-format", "be-seg"},
                 "not a big-endian trace file: record 1 has sample count 0"});
    Bytes lf(252 + 100, 0);
    put16(lf, 114, 3, ByteOrder::little);
    v.push_back({"trace file truncated, to SEG-Y",
                 lf,
                 false,
                 {"--to-segy"},
                 "truncated: the file ends inside trace 2 (352 bytes of traces are not a whole number of "
                 "252-byte traces of 3 samples)"});
    v.push_back({"empty trace file", Bytes{}, false, {"--to-segy"}, "is empty"});
    return v;
}

TEST(BadInput, FailsNamingTheFileAndLeavesNoOutput) {
    ScratchDir dir;
    for (const BadCase& c : bad_cases()) {
        // Once with no output file yet, once over an existing one, which
        // must survive unchanged.
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", existing output" : ""));
            fs::remove_all("work");
            fs::create_directory("work");
            if (!c.absent) write_bytes("work/in", c.input);
            if (existing) write_bytes("work/out", Bytes{'o', 'l', 'd'});
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"work/in", "work/out"});
            const RunResult r = segy2seg(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      std::string("segy2seg: work/in: ") + c.message +
                          (std::string(c.message) == "cannot open: " ? "No such file or directory" : "") +
                          "\n");
            EXPECT_EQ(r.out, "");
            std::set<std::string> expected;
            if (!c.absent) expected.insert("in");
            if (existing) expected.insert("out");
            EXPECT_EQ(listing("work"), expected);
            if (existing) {
                EXPECT_EQ(read_file("work/out"), "old");
            }
        }
    }
}

// ---- the command line ---------------------------------------------------------------

TEST(CommandLine, RefusesUnusableOptions) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/in", build_segy(valid_contents()));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus", "work/in", "work/out"}, "unknown option --bogus"},
        {{"--first", "abc", "work/in", "work/out"}, "--first: 'abc' is not a whole number"},
        {{"--first=2x", "work/in", "work/out"}, "--first: '2x' is not a whole number"},
        {{"--first", "0", "work/in", "work/out"}, "--first: 0 is outside 1..2147483647"},
        {{"--count", "-3", "work/in", "work/out"}, "--count: -3 is outside 1..2147483647"},
        {{"--count", "99999999999", "work/in", "work/out"}, "--count: 99999999999 is outside 1..2147483647"},
        {{"work/in", "work/out", "--count"}, "--count: a value is required"},
        {{"work/in"}, "an input and an output file name are required"},
        {{"work/in", "work/out", "extra"}, "too many file names: 'extra'"},
        {{"--input-format", "sgy", "work/in", "work/out"},
         "--input-format: 'sgy' is not segy, seg or be-seg"},
        {{"--input-format", "seg", "work/in", "work/out"},
         "--input-format seg: the input is already a trace file (add --to-segy to write SEG-Y)"},
        {{"--to-segy", "--input-format", "segy", "work/in", "work/out"},
         "--input-format segy: with --to-segy the input is a trace file (seg or be-seg)"},
        {{"--byte-order", "middle", "work/in", "work/out"}, "--byte-order: 'middle' is not big or little"},
        {{"--to-segy", "--byte-order", "big", "work/in", "work/out"}, "--byte-order: only for SEG-Y input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = segy2seg(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("segy2seg: ") + c.message + "\n(segy2seg --help shows the usage)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing("work"), std::set<std::string>{"in"});
    }
    const RunResult help = segy2seg({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: segy2seg [options] INPUT OUTPUT\n", 0), 0u);
}

// ---- dvel on a converted field file ---------------------------------------------------

TEST(DvelOnConvertedFile, GivesTheSameListingAsOnTheTraceFile) {
    ScratchDir dir;
    fs::create_directories("a");
    fs::create_directories("b");
    // A 24-receiver plane-wave gather; elevations in centimetres (scalar
    // -100), the source 25.5 m off the well (coordinate scalar -100). The
    // samples are whole numbers so that 16-bit integers hold them exactly.
    std::vector<TraceSpec> g =
        seg::testing::plane_wave_gather(24, 600, 0.0005f, 100.0f, 10.0f, 2000.0f, 40.0f);
    for (TraceSpec& t : g) {
        for (float& x : t.samples) x = std::nearbyint(8000.0f * x);
        t.receiver_elevation *= 100;
        t.elevation_scalar = -100;
        t.source_x = 2550;
        t.coordinate_scalar = -100;
    }
    seg::testing::write_gather("a/vsp1.seg", g);

    // The same gather as a big-endian SEG-Y file of 16-bit integer samples.
    Bytes b(3600, 0);
    put16(b, 3216, 500, ByteOrder::big);
    put16(b, 3220, 600, ByteOrder::big);
    put16(b, 3224, 3, ByteOrder::big);
    for (const TraceSpec& t : g) {
        const std::size_t at = b.size();
        b.resize(at + 240 + 2 * 600, 0);
        put16(b, at + 34, 1, ByteOrder::big);
        put32(b, at + 40, static_cast<std::uint32_t>(t.receiver_elevation), ByteOrder::big);
        put32(b, at + 44, static_cast<std::uint32_t>(t.source_surface_elevation), ByteOrder::big);
        put16(b, at + 68, static_cast<std::uint16_t>(t.elevation_scalar), ByteOrder::big);
        put16(b, at + 70, static_cast<std::uint16_t>(t.coordinate_scalar), ByteOrder::big);
        put32(b, at + 72, static_cast<std::uint32_t>(t.source_x), ByteOrder::big);
        put16(b, at + 114, 600, ByteOrder::big);
        put16(b, at + 116, 500, ByteOrder::big);
        put16(b, at + 156, static_cast<std::uint16_t>(t.year), ByteOrder::big);
        put16(b, at + 158, static_cast<std::uint16_t>(t.day_of_year), ByteOrder::big);
        std::memcpy(&b[at + 232], t.label, 4);
        for (std::size_t i = 0; i < 600; ++i)
            put16(b, at + 240 + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(t.samples[i])),
                  ByteOrder::big);
    }
    write_bytes("field.sgy", b);
    const RunResult conv = segy2seg({"field.sgy", "b/vsp1.seg"});
    ASSERT_EQ(conv.status, 0) << conv.err;

    // Both runs at once: each dvel run pauses between its closing touches.
    const fs::path here = fs::current_path();
    std::string path_env = "PATH=/nonexistent";
    char* env[] = {path_env.data(), nullptr};
    const std::vector<std::string> args = {"vsp1.seg", "110", "300", "1500", "2500", "20",
                                           "20",       "60",  "20",  "10",   "-1",   "0"};
    const pid_t pa = start_program(program_dir() / "dvel", args, here / "a", here / "a.out", here / "a.err", env);
    const pid_t pb = start_program(program_dir() / "dvel", args, here / "b", here / "b.out", here / "b.err", env);
    ASSERT_EQ(finish_program(pa), 0) << read_file("a.err");
    ASSERT_EQ(finish_program(pb), 0) << read_file("b.err");

    const std::string listing_a = read_file("a/dvelvsp1.lst");
    ASSERT_NE(listing_a.find("GEOMETRY"), std::string::npos);
    EXPECT_EQ(read_file("b/dvelvsp1.lst"), listing_a);
    // Not an empty agreement: one history line per frequency, each near the
    // gather's 2000 m/s.
    const std::string his = read_file("a/dvel.his");
    std::istringstream lines(his);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        std::istringstream row(line);
        double f = 0.0, v = 0.0;
        row >> f >> v;
        EXPECT_NEAR(v, 2000.0, 40.0) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(read_file("b/dvel.his"), his);
    EXPECT_EQ(read_file("b/semblance.dat"), read_file("a/semblance.dat"));
    EXPECT_EQ(read_file("b.out"), read_file("a.out"));
}

}  // namespace
