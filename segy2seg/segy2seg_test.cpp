// Tests of segy2seg: SEG-Y files built byte by byte here (independently of
// segyio and of the converter) are converted and the trace file checked
// against hand-computed header integers and sample bit patterns; trace files
// converted to SEG-Y are checked byte by byte and back again; dvel gives the
// same listing on a converted field file as on the trace file it stands for;
// bad inputs fail cleanly, leaving no output behind.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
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

#include "common/atomic_file.h"
#include "seg/seg.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"
#include "segy/segy_layout.h"
#include "segy2seg/segy_convert.h"

#ifdef SEGY2SEG_JSON
#include <nlohmann/json.hpp>
#endif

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
RunResult segy2seg(const std::vector<std::string>& args) {
    return seg::testing::run_program("segy2seg", args);
}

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

// Bytes per sample of each SEG-Y format code, as the test lays samples out.
std::size_t width_of(std::uint16_t format) {
    switch (format) {
        case 8:
        case 16: return 1;
        case 3:
        case 11: return 2;
        case 7:
        case 15: return 3;
        case 6:
        case 9:
        case 12: return 8;
        default: return 4;
    }
}

// Stores the low `width` bytes of v at byte offset `at` of b in byte order o.
void put_n(Bytes& b, std::size_t at, std::uint64_t v, std::size_t width, ByteOrder o) {
    for (std::size_t k = 0; k < width; ++k)
        b[at + k] = static_cast<unsigned char>(v >> (8 * (o == ByteOrder::big ? width - 1 - k : k)));
}

// One SEG-Y trace: raw sample codes (of the file's sample width) and the two
// header values that vary between test traces. Geometry is fixed per trace
// number k (from 1), see build_segy.
struct SegyTrace {
    std::vector<std::uint64_t> words;
    std::uint16_t sample_count = 0;     // as written in bytes 115-116
    std::uint16_t sample_interval = 0;  // bytes 117-118, microseconds
};

struct SegyContents {
    ByteOrder order = ByteOrder::big;
    std::uint16_t format = 1;
    std::uint16_t bin_samples = 0;
    std::uint16_t bin_interval = 0;
    std::uint16_t revision = 0x0100;  // bytes 3501-3502 as a 16-bit value in `order`
    std::int16_t textual_count = 0;   // bytes 3505-3506
    // Extended textual header blocks after the file header: 3200 bytes each,
    // EBCDIC blanks, the text (ASCII) at the start of each.
    std::vector<std::string> textual_blocks;
    // Additional 240-byte trace headers after each trace header (filled with
    // 0xEE, so that reading one as samples or as the header would show).
    int extra_headers = 0;
    // Raw bytes written over the file header last: (0-based offset, bytes).
    std::vector<std::pair<std::size_t, Bytes>> patches;
    std::vector<SegyTrace> traces;
};

// Geometry written into trace k of every hand-built SEG-Y file, and checked
// in the converted trace file. Bytes 61-64 (water depth at the source) hold a
// value wider than 16 bits; 219-224 hold three 16-bit values.
constexpr std::int32_t receiver_elevation(int k) { return -123456 - k; }
constexpr std::int32_t receiver_x(int k) { return 100000 + k; }
constexpr std::int32_t kSurface = 150000, kSourceDepth = 3000, kSourceX = 654321, kSourceY = -7,
                       kReceiverY = 2, kWaterDepth = 0x00012345, kEnsembleX = -5;
constexpr std::int16_t kElevScalar = -100, kCoordScalar = -10, kYear = 2019, kDay = 217, kShotScalar = -1000;
constexpr char kLabel[4] = {'W', '1', 'Z', '2'};

// A SEG-Y file: a textual header (ASCII, never read), the binary header
// (interval, samples, format, revision, fixed-length, extended textual
// header count), the extended textual blocks, then the traces with the
// geometry above, their additional headers and their sample codes, all in
// s.order.
Bytes build_segy(const SegyContents& s) {
    const std::size_t bps = width_of(s.format);
    Bytes b(3600, 0);
    const std::string card = "C 1 HAND-BUILT TEST FILE";
    for (std::size_t i = 0; i < card.size(); ++i) b[i] = static_cast<unsigned char>(card[i]);
    put16(b, 3216, s.bin_interval, s.order);
    put16(b, 3220, s.bin_samples, s.order);
    put16(b, 3224, s.format, s.order);
    put16(b, 3500, s.revision, s.order);
    put16(b, 3502, 1, s.order);  // fixed-length traces
    put16(b, 3504, static_cast<std::uint16_t>(s.textual_count), s.order);
    for (const auto& [at, bytes] : s.patches)
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    for (const std::string& text : s.textual_blocks) {
        const std::size_t at = b.size();
        b.resize(at + 3200, 0x40);
        std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    int k = 0;
    for (const SegyTrace& t : s.traces) {
        ++k;
        const std::size_t at = b.size();
        const std::size_t samples_at = at + 240 * (1 + static_cast<std::size_t>(s.extra_headers));
        b.resize(samples_at + bps * t.words.size(), 0);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 240),
                  b.begin() + static_cast<std::ptrdiff_t>(samples_at), 0xEE);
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
        for (std::size_t i = 0; i < t.words.size(); ++i)
            put_n(b, samples_at + bps * i, t.words[i], bps, s.order);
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
    std::string name;
    ByteOrder order;
    std::uint16_t format;
    std::vector<std::uint64_t> words;     // raw sample codes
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
const std::vector<std::uint64_t> kIbmWords = {0x41100000, 0xC276A000, 0x40280000, 0xC1100000,
                                              0x41000001, 0x20100005, 0x20100004, 0x00000000};
const std::vector<std::uint32_t> kIbmFloats = {0x3F800000, 0xC2ED4000, 0x3E200000, 0xBF800000,
                                               0x35800000, 0x00020001, 0x00020000, 0x00000000};
// 32-bit integers: -2; 100000 = 1.1000011010100000b * 2^16 -> 47C35000;
// 16777217 = 2^24 + 1 needs 25 bits: a tie, to even 2^24 -> 4B800000;
// 2147483647 rounds to 2^31 -> 4F000000; 16777219 = 2^24 + 3, a tie between
// 2^24 + 2 (odd last bit) and 2^24 + 4 (even) -> 4B800002; -2^31 -> CF000000.
const std::vector<std::uint64_t> kInt32Words = {0xFFFFFFFE, 100000,   16777217,
                                                0x7FFFFFFF, 16777219, 0x80000000};
const std::vector<std::uint32_t> kInt32Floats = {0xC0000000, 0x47C35000, 0x4B800000,
                                                 0x4F000000, 0x4B800002, 0xCF000000};
// 16-bit integers: -2; 32767 = 1.11111111111111b * 2^14 -> 46FFFE00;
// -32768 = -2^15 -> C7000000; 1 -> 3F800000.
const std::vector<std::uint64_t> kInt16Words = {0xFFFE, 0x7FFF, 0x8000, 0x0001};
const std::vector<std::uint32_t> kInt16Floats = {0xC0000000, 0x46FFFE00, 0xC7000000, 0x3F800000};
// IEEE floats are carried bit for bit: the smallest subnormal, the largest
// finite value, a quiet NaN with a payload, negative zero.
const std::vector<std::uint64_t> kIeeeWords = {0x3F800000, 0xC2ED4000, 0x00000001,
                                               0x7F7FFFFF, 0x7FC12345, 0x80000000};
const std::vector<std::uint32_t> kIeeeFloats = {0x3F800000, 0xC2ED4000, 0x00000001,
                                                0x7F7FFFFF, 0x7FC12345, 0x80000000};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SegyFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SegyFormats, HeadersAndSamplesReachTheTraceFile) {
    const FormatCase& c = GetParam();
    ScratchDir dir;
    fs::create_directory("work");
    // Once with every word and once without the last, so that each format
    // is read at an odd and an even sample count.
    for (const std::size_t ns : {c.words.size(), c.words.size() - 1}) {
        SCOPED_TRACE(std::to_string(ns) + " samples");
        // Three traces; trace j holds the words rotated by j so that every
        // word lands in every position, the last included. Trace 2 says 0
        // samples and trace 3 an interval of 0: both come from the binary
        // header.
        SegyContents s;
        s.order = c.order;
        s.format = c.format;
        s.bin_samples = c.bin_samples_zero ? 0 : static_cast<std::uint16_t>(ns);
        s.bin_interval = c.interval_us;
        for (std::size_t j = 0; j < 3; ++j) {
            SegyTrace t;
            for (std::size_t i = 0; i < ns; ++i) t.words.push_back(c.words[(i + j) % ns]);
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
        EXPECT_EQ(fs::file_size("work/out.seg"), 3u * (240u + 4u * ns));
        for (std::size_t j = 0; j < 3; ++j) {
            SCOPED_TRACE("trace " + std::to_string(j + 1));
            expect_header(recs[j].header, static_cast<int>(j) + 1, static_cast<int>(ns), c.out_interval,
                          c.out_unit);
            for (std::size_t i = 0; i < ns; ++i)
                EXPECT_EQ(bits(recs[j].samples[i]), c.expected[(i + j) % ns]) << "sample " << i + 1;
        }
    }
}

// Input:  the case's fields; the rest as in FormatCase.
// Output: the case.
FormatCase format_case(std::string name, ByteOrder order, std::uint16_t format,
                       std::vector<std::uint64_t> words, std::vector<std::uint32_t> expected,
                       std::uint16_t interval_us = 2000, int out_interval = 2000, int out_unit = 1,
                       bool bin_samples_zero = false, std::vector<std::string> options = {}) {
    return FormatCase{std::move(name), order,        format,   std::move(words), std::move(expected),
                      interval_us,     out_interval, out_unit, bin_samples_zero, std::move(options)};
}

// Every format in both byte orders: sample codes and the float32 bit
// patterns of the nearest floats (ties to even), worked out by hand.
std::vector<FormatCase> format_cases() {
    struct Table {
        const char* name;
        std::uint16_t format;
        std::vector<std::uint64_t> words;
        std::vector<std::uint32_t> expected;
    };
    const Table tables[] = {
        {"ibm", 1, kIbmWords, kIbmFloats},
        {"int32", 2, kInt32Words, kInt32Floats},
        {"int16", 3, kInt16Words, kInt16Floats},
        {"ieee", 5, kIeeeWords, kIeeeFloats},
        // IEEE doubles: 1.0; -118.625; 0.1 -> 3DCCCCCD; 2^-149, the smallest
        // float subnormal; 1 + 2^-24, a tie between 1 and 1 + 2^-23: to even
        // 1.0; 1 + 3 * 2^-24, a tie between 1 + 2^-23 (odd) and 1 + 2^-22:
        // 3F800002; FLT_MAX; -0.0; FLT_MAX + (just under half an ulp) rounds
        // down to FLT_MAX; +infinity stays infinite.
        {"ieee_double",
         6,
         {0x3FF0000000000000, 0xC05DA80000000000, 0x3FB999999999999A, 0x36A0000000000000, 0x3FF0000010000000,
          0x3FF0000030000000, 0x47EFFFFFE0000000, 0x8000000000000000, 0x47EFFFFFEFFFFFFF, 0x7FF0000000000000},
         {0x3F800000, 0xC2ED4000, 0x3DCCCCCD, 0x00000001, 0x3F800000, 0x3F800002, 0x7F7FFFFF, 0x80000000,
          0x7F7FFFFF, 0x7F800000}},
        // 24-bit integers: 1; -1; 2^23 - 1 -> 4AFFFFFE; -2^23 -> CB000000;
        // 0x123456 = 1193046 -> 4991A2B0; 0xFEDCBA = -74566 -> C791A300.
        {"int24",
         7,
         {0x000001, 0xFFFFFF, 0x7FFFFF, 0x800000, 0x123456, 0xFEDCBA},
         {0x3F800000, 0xBF800000, 0x4AFFFFFE, 0xCB000000, 0x4991A2B0, 0xC791A300}},
        // 8-bit integers: 1, -1, 127, -128, 0, 16.
        {"int8",
         8,
         {0x01, 0xFF, 0x7F, 0x80, 0x00, 0x10},
         {0x3F800000, 0xBF800000, 0x42FE0000, 0xC3000000, 0x00000000, 0x41800000}},
        // 64-bit integers: 1; -1; 2^53 + 1 -> 2^53 (5A000000); 2^63 - 1 ->
        // 2^63 (5F000000); -2^63 (DF000000); 2^40 + 2^16 + 1, above half of
        // the 2^17 spacing there: up to 2^40 + 2^17 (53800001).
        {"int64",
         9,
         {1, 0xFFFFFFFFFFFFFFFF, 0x20000000000001, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0x10000010001},
         {0x3F800000, 0xBF800000, 0x5A000000, 0x5F000000, 0xDF000000, 0x53800001}},
        // 32-bit unsigned: 2^32 - 1 -> 2^32 (4F800000); 2^31; 1; 0;
        // 2^24 + 1, a tie -> 2^24; 2^24 + 5, a tie between 2^24 + 4 (even)
        // and 2^24 + 6 -> 4B800002.
        {"uint32",
         10,
         {0xFFFFFFFF, 0x80000000, 1, 0, 16777217, 16777221},
         {0x4F800000, 0x4F000000, 0x3F800000, 0x00000000, 0x4B800000, 0x4B800002}},
        // 16-bit unsigned: 65535 -> 477FFF00; 32768; 1; 0.
        {"uint16", 11, {0xFFFF, 0x8000, 1, 0}, {0x477FFF00, 0x47000000, 0x3F800000, 0x00000000}},
        // 64-bit unsigned: 2^64 - 1 -> 2^64 (5F800000); 2^63; 1; 2^24 + 1;
        // 2^40 + 2^16 + 1 -> 53800001; 2^40 + 2^16, a tie: to even 2^40.
        {"uint64",
         12,
         {0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 1, 16777217, 0x10000010001, 0x10000010000},
         {0x5F800000, 0x5F000000, 0x3F800000, 0x4B800000, 0x53800001, 0x53800000}},
        // 24-bit unsigned: 2^24 - 1 -> 4B7FFFFF; 2^23; 1; 0; 1193046;
        // 0xABCDEF = 11259375 -> 4B2BCDEF.
        {"uint24",
         15,
         {0xFFFFFF, 0x800000, 1, 0, 0x123456, 0xABCDEF},
         {0x4B7FFFFF, 0x4B000000, 0x3F800000, 0x00000000, 0x4991A2B0, 0x4B2BCDEF}},
        // 8-bit unsigned: 255 -> 437F0000; 128; 1; 0.
        {"uint8", 16, {0xFF, 0x80, 0x01, 0x00}, {0x437F0000, 0x43000000, 0x3F800000, 0x00000000}},
    };
    std::vector<FormatCase> v;
    for (const Table& t : tables)
        for (const ByteOrder o : {ByteOrder::big, ByteOrder::little})
            v.push_back(format_case(std::string(t.name) + (o == ByteOrder::big ? "_big" : "_little"), o,
                                    t.format, t.words, t.expected));
    // Intervals and fallbacks: 50000 us does not fit the trace file's signed
    // 16-bit microseconds: it is stored as 50 ms with interval unit 2.
    v.push_back(format_case("ibm_little_50ms", ByteOrder::little, 1, kIbmWords, kIbmFloats, 50000, 50, 2));
    v.push_back(format_case("int16_big_250us", ByteOrder::big, 3, kInt16Words, kInt16Floats, 250, 250, 1));
    v.push_back(format_case("ieee_big_binary_samples_zero", ByteOrder::big, 5, kIeeeWords, kIeeeFloats, 1000,
                            1000, 1, true));
    v.push_back(format_case("ieee_little_forced", ByteOrder::little, 5, kIeeeWords, kIeeeFloats, 2000, 2000,
                            1, false, {"--byte-order", "little"}));
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, SegyFormats, ::testing::ValuesIn(format_cases()),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return i.param.name; });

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

// A record's interval and unit, and what they come back as: the same
// interval, though not always in the same unit.
struct RoundTripCase {
    const char* name;
    std::int16_t interval;
    std::int16_t unit;
    std::int16_t back_interval;
    std::int16_t back_unit;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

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
    Bytes expected = a;
    for (std::size_t rec = 0; rec < 2; ++rec) {
        put16(expected, rec * 252 + 34, static_cast<std::uint16_t>(c.back_unit), ByteOrder::little);
        put16(expected, rec * 252 + 116, static_cast<std::uint16_t>(c.back_interval), ByteOrder::little);
    }
    const Bytes b = read_bytes("work/b.seg");
    ASSERT_EQ(b.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(b[i], expected[i]) << "record " << i / 252 + 1 << " byte " << i % 252 + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip,
                         ::testing::Values(RoundTripCase{"microseconds", 250, 1, 250, 1},
                                           // 50 ms is 50000 us in SEG-Y, beyond 32767
                                           // us, so it comes back as 50 ms.
                                           RoundTripCase{"milliseconds", 50, 2, 50, 2},
                                           // Unit 0 (microseconds too) comes back as 1;
                                           // 30 ms, 30000 us, fits microseconds and comes
                                           // back so; unit 3 (milliseconds too) as 2.
                                           RoundTripCase{"unit_0", 250, 0, 250, 1},
                                           RoundTripCase{"milliseconds_below_33", 30, 2, 30000, 1},
                                           RoundTripCase{"unit_3", 40, 3, 40, 2}),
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
    for (int k = 0; k < 3; ++k)
        s.traces.push_back(SegyTrace{{kIeeeWords.begin(), kIeeeWords.begin() + 4}, 4, 1000});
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
                 "unsupported sample format code 4 (big-endian, 4-byte fixed point with gain, obsolete); "
                 "supported: 1, 2, 3, 5 to 12, 15, 16 (segy2seg --help lists them)"});
    s = valid_contents();
    s.format = 13;
    s.order = ByteOrder::little;
    v.push_back(
        {"format 13 little-endian",
         build_segy(s),
         false,
         {},
         "unsupported sample format code 13 (little-endian, not assigned); supported: 1, 2, 3, 5 to 12, "
         "15, 16 (segy2seg --help lists them)"});
    // Sample counts are shown as the signed values they are, with the
    // unsigned reading beside.
    s = valid_contents();
    s.bin_samples = 40000;
    for (SegyTrace& t : s.traces) t.sample_count = 0;
    v.push_back(
        {"40000 samples",
         build_segy(s),
         false,
         {},
         "sample count -25536 (40000 read unsigned) in the binary header (bytes 3221-3222): a trace file "
         "holds 1 to 32767 samples"});
    s = valid_contents();
    s.bin_samples = 0;
    for (SegyTrace& t : s.traces) t.sample_count = 0xFFFF;
    v.push_back(
        {"sample count -1 in the trace headers",
         build_segy(s),
         false,
         {},
         "sample count -1 (65535 read unsigned) in the header of trace 1 (bytes 115-116): a trace file "
         "holds 1 to 32767 samples"});
    // Trace 2 really holds 5 samples, and says so: the traces' own counts
    // lead through the file to its end, a fixed length does not.
    s = valid_contents();
    s.traces[1].sample_count = 5;
    s.traces[1].words.push_back(0x3F800000);
    v.push_back(
        {"traces of different lengths",
         build_segy(s),
         false,
         {},
         "traces of different lengths: trace 1 holds 4 samples, trace 2 holds 5 (bytes 115-116); a trace "
         "file holds traces of one length"});
    s = valid_contents();
    s.bin_interval = 0;
    s.traces[1].sample_interval = 0;
    v.push_back(
        {"interval 0",
         build_segy(s),
         false,
         {},
         "trace 2: sample interval is 0 in its header (bytes 117-118) and in the binary header (bytes "
         "3217-3218): give it with --interval SECONDS"});
    // --interval fills intervals of 0 and overrides none: trace 1 says 1 ms.
    v.push_back({"interval other than --interval",
                 build_segy(s),
                 false,
                 {"--interval", "0.002"},
                 "trace 1: sample interval 1000 us in the file, not the 2000 us given with --interval, which "
                 "only fills intervals of 0"});
    SegyContents one = valid_contents();
    one.traces.resize(1);
    v.push_back({"--first beyond a file of one trace",
                 build_segy(one),
                 false,
                 {"--first", "2"},
                 "--first 2: the file holds only 1 trace"});
    v.push_back({"--key value no trace has",
                 build_segy(valid_contents()),
                 false,
                 {"--key", "1:4", "--value", "7"},
                 "no trace has bytes 1-4 = 7; its 3 traces have 1, 2, 3"});
    s = valid_contents();
    s.traces[0].sample_interval = static_cast<std::uint16_t>(-25000);
    v.push_back(
        {"negative interval",
         build_segy(s),
         false,
         {},
         "trace 1: sample interval -25000 us in bytes 117-118 is negative (read unsigned, 40536 us lies "
         "above 32767 us and is not whole milliseconds, which a trace file cannot hold)"});
    s = valid_contents();
    s.bin_interval = static_cast<std::uint16_t>(-25000);
    s.traces[2].sample_interval = 0;
    v.push_back(
        {"negative interval in the binary header",
         build_segy(s),
         false,
         {},
         "trace 3: sample interval -25000 us in the binary header (bytes 3217-3218) is negative (read "
         "unsigned, 40536 us lies above 32767 us and is not whole milliseconds, which a trace file cannot "
         "hold)"});
    s = valid_contents();
    s.format = 6;
    for (SegyTrace& t : s.traces)
        t.words = {0x3FF0000000000000, 0x3FF0000000000000, 0x3FF0000000000000, 0x3FF0000000000000};
    // Half an ulp above FLT_MAX: a tie that rounds to 2^128, beyond the range.
    s.traces[1].words[2] = 0x47EFFFFFF0000000;
    v.push_back({"IEEE double beyond the float range",
                 build_segy(s),
                 false,
                 {},
                 "trace 2 sample 3: IEEE double value 3.40282357e+38 lies beyond the float32 range"});
    s = valid_contents();
    s.patches = {{3296, {0x02, 0x01, 0x04, 0x03}}};
    v.push_back({"pairwise byte order",
                 build_segy(s),
                 false,
                 {},
                 "pairwise byte order (byte-order constant 02010403 in bytes 3297-3300) is not supported"});
    s = valid_contents();
    s.revision = 0x0200;
    s.patches = {{3528, {0, 0, 0, 2}}};
    v.push_back({"data trailer",
                 build_segy(s),
                 false,
                 {},
                 "data trailer records after the traces (bytes 3529-3532: 2) are not supported"});
    s = valid_contents();
    s.revision = 0x0200;
    s.patches = {{3506, {0, 0, 0, 1}}};
    v.push_back(
        {"additional trace headers missing",
         build_segy(s),
         false,
         {},
         "additional trace headers per trace: 1 (binary header bytes 3507-3510), but they do not fit the "
         "file: its traces of 4 samples fill it without them"});
    s = valid_contents();
    s.textual_count = 1;
    v.push_back(
        {"extended textual header missing, short file",
         build_segy(s),
         false,
         {},
         "holds no traces: its file headers, with 1 extended textual header (bytes 3505-3506), take 6800 "
         "bytes, the file 4368 bytes"});
    s.traces.resize(20, s.traces[0]);
    v.push_back(
        {"extended textual header missing",
         build_segy(s),
         false,
         {},
         "extended textual headers: 1 (bytes 3505-3506), but they do not fit the file: its traces of 4 "
         "samples fill it from byte 3601 without them"});
    // Revision 0 blanks in bytes 3505-3506 are no excuse for truncation:
    // the reason is the one read without extended textual headers.
    s = valid_contents();
    s.revision = 0;
    s.textual_count = 0x2020;
    const Bytes blanks = build_segy(s);
    v.push_back({"truncated, revision 0 with blanks in bytes 3505-3506",
                 Bytes(blanks.begin(), blanks.end() - 10),
                 false,
                 {},
                 "truncated: the file ends inside trace 3 (758 bytes of traces are not a whole number of "
                 "256-byte traces of 4 samples)"});
    s = valid_contents();
    s.textual_count = -1;
    s.textual_blocks = {"C 1 NO END STANZA HERE"};
    v.push_back(
        {"variable extended textual headers without their end",
         build_segy(s),
         false,
         {},
         "extended textual header count -1 (bytes 3505-3506: a variable number) but no 3200-byte block "
         "after the file header holds the ((SEG: EndText)) stanza"});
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
    // Two records of 3 samples; record 2's interval cannot be written to
    // SEG-Y, so that record 1 has been converted when it is refused.
    Bytes two(2 * 252, 0);
    for (std::size_t at : {std::size_t{0}, std::size_t{252}}) {
        put16(two, at + 114, 3, ByteOrder::little);
        put16(two, at + 116, 1000, ByteOrder::little);
        put16(two, at + 34, 1, ByteOrder::little);
    }
    put16(two, 252 + 116, 0, ByteOrder::little);
    v.push_back({"trace file with interval 0, to SEG-Y",
                 two,
                 false,
                 {"--to-segy"},
                 "record 2: sample interval is 0 (bytes 117-118), which a SEG-Y file needs: give it with "
                 "--interval SECONDS"});
    v.push_back({"trace file with interval 0, --interval other than record 1's",
                 two,
                 false,
                 {"--to-segy", "--interval", "0.0005"},
                 "trace 1: sample interval 1000 us in the file, not the 500 us given with --interval, which "
                 "only fills intervals of 0"});
    // The same records big-endian (headers and samples are all 0 but the
    // count and interval): record 2's 0 is refused, the file named.
    Bytes be_two(2 * 252, 0);
    for (std::size_t at : {std::size_t{0}, std::size_t{252}}) {
        put16(be_two, at + 114, 3, ByteOrder::big);
        put16(be_two, at + 116, at == 0 ? 1000 : 0, ByteOrder::big);
    }
    v.push_back({"big-endian trace file with interval 0",
                 be_two,
                 false,
                 {"--input-format", "be-seg"},
                 "record 2: sample interval is 0 (bytes 117-118): give it with --interval SECONDS"});
    put16(two, 252 + 116, static_cast<std::uint16_t>(-5), ByteOrder::little);
    v.push_back({"trace file with a negative interval, to SEG-Y",
                 two,
                 false,
                 {"--to-segy"},
                 "record 2: sample interval -5 us cannot be written to SEG-Y (1..65535 us)"});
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

// ---- sample count and layout as a careful reader finds them ---------------------

// Three traces of 5 IEEE samples, trace k holding k, 10 k, 100 k, -k, 0.5 k.
SegyContents five_sample_traces() {
    SegyContents s;
    s.format = 5;
    s.bin_samples = 5;
    s.bin_interval = 1000;
    for (int k = 1; k <= 3; ++k) {
        const float f = static_cast<float>(k);
        s.traces.push_back(
            SegyTrace{{bits(f), bits(10.0f * f), bits(100.0f * f), bits(-f), bits(0.5f * f)}, 5, 1000});
    }
    return s;
}

// The samples of five_sample_traces in a converted file of `traces` traces.
void expect_five_samples(const fs::path& path, std::size_t traces = 3) {
    const std::vector<RawRecord> recs = read_raw(path);
    ASSERT_EQ(recs.size(), traces);
    for (std::size_t j = 0; j < traces; ++j) {
        SCOPED_TRACE("trace " + std::to_string(j + 1));
        const float f = static_cast<float>(j + 1);
        EXPECT_EQ(le16(recs[j].header, 115), 5);
        expect_header(recs[j].header, static_cast<int>(j) + 1, 5, 1000, 1);
        EXPECT_EQ(recs[j].samples, (std::vector<float>{f, 10.0f * f, 100.0f * f, -f, 0.5f * f}));
    }
}

struct CountCase {
    const char* name;
    std::uint16_t bin_samples;
    std::vector<std::uint16_t> trace_counts;  // bytes 115-116 of traces 1-3
    const char* note;                         // the end of the summary line
};

TEST(SegyToSeg, TakesTheSampleCountTheFileSizeBearsOut) {
    ScratchDir dir;
    fs::create_directory("work");
    const CountCase cases[] = {
        {"stale trace headers",
         5,
         {462, 462, 462},
         "; sample count 5 from the binary header (bytes 3221-3222), as the file size bears out: 3 trace "
         "headers "
         "(bytes 115-116) say otherwise, the first (trace 1) 462"},
        {"one stale trace header",
         5,
         {5, 7, 5},
         "; sample count 5 from the binary header (bytes 3221-3222), as the file size bears out: the header "
         "of "
         "trace 2 (bytes 115-116) says 7"},
        {"stale binary header",
         462,
         {5, 5, 5},
         "; sample count 5 from the trace headers, as the file size bears out: the binary header (bytes "
         "3221-3222) says 462"},
        {"negative binary count",
         0xFFFB,
         {5, 0, 5},
         "; sample count 5 from the trace headers, as the file size bears out: the binary header (bytes "
         "3221-3222) says -5 (65531 read unsigned)"},
        {"counts agree", 5, {5, 0, 5}, ""},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegyContents s = five_sample_traces();
        s.bin_samples = c.bin_samples;
        for (std::size_t j = 0; j < 3; ++j) s.traces[j].sample_count = c.trace_counts[j];
        write_bytes("work/in.sgy", build_segy(s));
        const RunResult r = segy2seg({"work/in.sgy", "work/out.seg"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(
            r.out,
            "segy2seg: work/in.sgy (big-endian SEG-Y, IEEE float samples, 3 traces): wrote traces 1-3 (3 "
            "traces of 5 samples, interval 1000 us) to work/out.seg" +
                std::string(c.note) + "\n");
        expect_five_samples("work/out.seg");
    }
}

// "((SEG: EndText))" in EBCDIC.
const std::string kEndTextEbcdic = "\x4D\x4D\xE2\xC5\xC7\x7A\x40\xC5\x95\x84\xE3\x85\xA7\xA3\x5D\x5D";

struct TextualCase {
    const char* name;
    ByteOrder order;
    std::uint16_t revision;
    std::int16_t count;
    std::vector<std::string> blocks;
    const char* described;  // in the summary line
    const char* note = "";  // at its end
};

TEST(SegyToSeg, SkipsExtendedTextualHeaders) {
    ScratchDir dir;
    fs::create_directory("work");
    const char* ieee_big = "big-endian SEG-Y, IEEE float samples";
    const char* ignored =
        ", read as no extended textual headers: revision 0 does not define them and the file "
        "does not bear them out";
    const TextualCase cases[] = {
        // Revision 0 does not define the count, but files carry it.
        {"revision 0, two",
         ByteOrder::big,
         0x0000,
         2,
         {"C 1 EXTENDED ONE", "C 1 EXTENDED TWO"},
         "big-endian SEG-Y, IEEE float samples, 2 extended textual headers"},
        {"revision 1, variable, EBCDIC end",
         ByteOrder::big,
         0x0100,
         -1,
         {"C 1 EXTENDED ONE", kEndTextEbcdic},
         "big-endian SEG-Y, IEEE float samples, 2 extended textual headers"},
        {"revision 1, variable, ASCII end",
         ByteOrder::little,
         0x0100,
         -1,
         {"((SEG: EndText))"},
         "little-endian SEG-Y, IEEE float samples, 1 extended textual header"},
        // Two blanks (0x2020) in revision 0's undefined bytes 3505-3506, and
        // a negative value: the traces follow the file header directly.
        {"revision 0, blanks", ByteOrder::big, 0x0000, 0x2020, {}, ieee_big, "; bytes 3505-3506 hold 8224"},
        {"revision 0, negative", ByteOrder::big, 0x0000, -3, {}, ieee_big, "; bytes 3505-3506 hold -3"},
    };
    for (const TextualCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegyContents s = five_sample_traces();
        s.order = c.order;
        s.revision = c.revision;
        s.textual_count = c.count;
        s.textual_blocks = c.blocks;
        write_bytes("work/in.sgy", build_segy(s));
        const RunResult r = segy2seg({"work/in.sgy", "work/out.seg"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "segy2seg: work/in.sgy (" + std::string(c.described) +
                             ", 3 traces): wrote traces 1-3 (3 traces of 5 samples, interval 1000 us) to "
                             "work/out.seg" +
                             c.note + (*c.note != 0 ? ignored : "") + "\n");
        expect_five_samples("work/out.seg");
    }
}

TEST(SegyToSeg, ReadsRevisionTwoHeaders) {
    ScratchDir dir;
    fs::create_directory("work");
    // Little-endian revision 2 (bytes 3501-3502: 2, 0), found from the
    // byte-order constant; 16-bit unsigned samples, 3 per trace from the
    // extended sample count (bytes 3269-3272; 3221-3222 hold 0); one
    // extended textual header; traces from the first-trace offset 6800
    // (bytes 3521-3528); two additional trace headers after each trace
    // header (bytes 3507-3510), full of 0xEE.
    SegyContents s;
    s.order = ByteOrder::little;
    s.format = 11;
    s.bin_interval = 1000;
    s.textual_count = 1;
    s.textual_blocks = {"C 1 EXTENDED"};
    s.extra_headers = 2;
    s.patches = {{3500, {2, 0}},
                 {3296, {0x04, 0x03, 0x02, 0x01}},
                 {3268, {3, 0, 0, 0}},
                 {3506, {2, 0, 0, 0}},
                 {3520, {0x90, 0x1A, 0, 0, 0, 0, 0, 0}}};
    const std::vector<std::uint64_t> words = {0xFFFF, 0x8000, 0x0001};
    const std::vector<std::uint32_t> floats = {0x477FFF00, 0x47000000, 0x3F800000};
    for (std::size_t j = 0; j < 3; ++j)
        s.traces.push_back(SegyTrace{{words[j % 3], words[(j + 1) % 3], words[(j + 2) % 3]}, 3, 1000});
    write_bytes("work/in.sgy", build_segy(s));
    const RunResult r = segy2seg({"work/in.sgy", "work/out.seg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "segy2seg: work/in.sgy (little-endian SEG-Y, 16-bit unsigned integer samples, 1 extended textual "
        "header, 2 additional trace headers per trace, 3 traces): wrote traces 1-3 (3 traces of 3 samples, "
        "interval 1000 us) to work/out.seg\n");
    const std::vector<RawRecord> recs = read_raw("work/out.seg");
    ASSERT_EQ(recs.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE("trace " + std::to_string(j + 1));
        expect_header(recs[j].header, static_cast<int>(j) + 1, 3, 1000, 1);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bits(recs[j].samples[i]), floats[(i + j) % 3]);
    }
}

// ---- scalars of 0 --------------------------------------------------------------

TEST(SegyToSeg, ZeroScalarsAreNamedAndWrittenAsOneOnRequest) {
    ScratchDir dir;
    fs::create_directory("work");
    // Elevation scalar 0 in every trace, coordinate scalar 0 in traces 1
    // and 3 (trace 2 keeps its -10).
    Bytes b = build_segy(five_sample_traces());
    for (std::size_t k = 0; k < 3; ++k) {
        put16(b, 3600 + k * 260 + 68, 0, ByteOrder::big);
        if (k != 1) put16(b, 3600 + k * 260 + 70, 0, ByteOrder::big);
    }
    write_bytes("work/in.sgy", b);
    const std::string head =
        "segy2seg: work/in.sgy (big-endian SEG-Y, IEEE float samples, 3 traces): wrote traces 1-3 (3 traces "
        "of 5 "
        "samples, interval 1000 us) to work/out.seg; ";
    const std::string which =
        "the elevation scalar (bytes 69-70) of 3 traces and the coordinate scalar (bytes 71-72) of 2 traces";
    for (const bool as_one : {false, true}) {
        SCOPED_TRACE(as_one ? "with --zero-scalars-as-one" : "without");
        std::vector<std::string> args = {"work/in.sgy", "work/out.seg"};
        if (as_one) args.insert(args.begin(), "--zero-scalars-as-one");
        const RunResult r = segy2seg(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, head +
                             (as_one ? "0 written as 1 in " + which
                                     : "warning: 0 in " + which +
                                           ": SEG-Y reads 0 as no scaling, dvel multiplies by it "
                                           "(--zero-scalars-as-one writes 1)") +
                             "\n");
        const std::vector<RawRecord> recs = read_raw("work/out.seg");
        ASSERT_EQ(recs.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(le16(recs[k].header, 69), as_one ? 1 : 0);
            EXPECT_EQ(le16(recs[k].header, 71), k == 1 ? kCoordScalar : as_one ? 1 : 0);
        }
    }
}

// ---- the input is never lost ----------------------------------------------------

TEST(SameFile, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    ScratchDir dir;
    fs::create_directory("work");
    const Bytes sgy = build_segy(valid_contents());
    write_bytes("work/in.sgy", sgy);
    seg::testing::write_gather("work/g.seg", small_gather());
    const Bytes seg_bytes = read_bytes("work/g.seg");
    fs::create_hard_link("work/in.sgy", "work/hard.sgy");
    fs::create_symlink("in.sgy", "work/soft.sgy");
    fs::create_symlink("g.seg", "work/soft.seg");
    const std::set<std::string> files = listing("work");
    const std::vector<std::vector<std::string>> cases = {
        {"work/in.sgy", "work/in.sgy"},           {"work/in.sgy", "work/./in.sgy"},
        {"work/in.sgy", "work/hard.sgy"},         {"work/in.sgy", "work/soft.sgy"},
        {"work/soft.sgy", "work/in.sgy"},         {"--to-segy", "work/g.seg", "work/soft.seg"},
        {"--to-segy", "work/g.seg", "work/g.seg"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = segy2seg(args);
        EXPECT_EQ(r.status, 1);
        const std::string& in = args[args.size() - 2];
        const std::string& out = args.back();
        EXPECT_EQ(r.err, "segy2seg: " + out + ": is the input file " + in +
                             " (the same file): the output must be another file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_bytes("work/in.sgy"), sgy);
        EXPECT_EQ(read_bytes("work/g.seg"), seg_bytes);
        EXPECT_EQ(listing("work"), files);
    }
}

TEST(Interrupt, RemovesTheTemporaryAndEndsByTheSignal) {
    ScratchDir dir;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        write_bytes("out.seg", Bytes{'o', 'l', 'd'});
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child: an output under way, half written, then the signal.
            common::AtomicFile temp("out.seg");
            temp.write("partial");
            if (listing(".").size() != 2) ::_exit(2);
            ::raise(sig);
            ::_exit(3);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(listing("."), std::set<std::string>{"out.seg"});
        EXPECT_EQ(read_file("out.seg"), "old");
    }
}

// ---- standard output --------------------------------------------------------------

TEST(StandardOutput, AFullDeviceIsAFailure) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/in.sgy", build_segy(valid_contents()));
    RunResult r = seg::testing::run_program("segy2seg", {"--help"}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "segy2seg: cannot write standard output: No space left on device\n");
    r = seg::testing::run_program("segy2seg", {"work/in.sgy", "work/out.seg"}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "segy2seg: cannot write standard output: No space left on device\n");
    EXPECT_EQ(read_raw("work/out.seg").size(), 3u);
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
        {{"--bogus", "work/in", "work/out"}, "unknown option '--bogus'"},
        {{"--first", "abc", "work/in", "work/out"}, "--first: 'abc' is not a whole number"},
        {{"--first=2x", "work/in", "work/out"}, "--first: '2x' is not a whole number"},
        {{"--first", "0", "work/in", "work/out"}, "--first: '0' is outside 1 to 2147483647"},
        {{"--count", "-3", "work/in", "work/out"}, "--count: '-3' is outside 1 to 2147483647"},
        {{"--count", "99999999999", "work/in", "work/out"},
         "--count: '99999999999' is outside 1 to 2147483647"},
        {{"work/in", "work/out", "--count"}, "--count: M is missing"},
        {{"work/in"}, "an input and an output file name are required"},
        {{"work/in", "work/out", "extra"}, "too many file names: 'extra'"},
        {{"--input-format", "sgy", "work/in", "work/out"},
         "--input-format: 'sgy' is not segy, seg or be-seg"},
        {{"--to-segy", "--input-format", "segy", "work/in", "work/out"},
         "--input-format segy: with --to-segy the input is a trace file (seg or be-seg)"},
        {{"--byte-order", "middle", "work/in", "work/out"}, "--byte-order: 'middle' is not big or little"},
        {{"--to-segy", "--byte-order", "big", "work/in", "work/out"}, "--byte-order: only for SEG-Y input"},
        {{"--info", "--to-segy", "work/in"}, "--to-segy: not with --info, which writes nothing"},
        {{"--info", "--zero-scalars-as-one", "work/in"},
         "--zero-scalars-as-one: not with --info, which writes nothing"},
        {{"--info", "--first", "2", "work/in"}, "--first, --count: not with --info, which reads every trace"},
        {{"--info", "work/in", "work/out"}, "--info: one file name only, not 'work/out'"},
        {{"--info"}, "--info: an input file name is required"},
        {{"--json", "work/in", "work/out"}, "--json: only with --info"},
        {{"--zero-scalars-as-one=yes", "work/in", "work/out"}, "--zero-scalars-as-one takes no value"},
        // --interval: what the output's headers hold, in seconds.
        {{"--interval", "0", "work/in", "work/out"}, "--interval: '0' is not above 0 s"},
        {{"--interval", "-0.001", "work/in", "work/out"}, "--interval: '-0.001' is not above 0 s"},
        {{"--interval", "1ms", "work/in", "work/out"}, "--interval: '1ms' is not a number"},
        {{"--interval", "0.0000005", "work/in", "work/out"},
         "--interval: '0.0000005' cannot be written to a trace file: whole microseconds up to 0.032767 s, or "
         "whole milliseconds up to 32.767 s"},
        {{"--interval", "0.0400005", "work/in", "work/out"},
         "--interval: '0.0400005' cannot be written to a trace file: whole microseconds up to 0.032767 s, or "
         "whole milliseconds up to 32.767 s"},
        {{"--interval", "40", "work/in", "work/out"},
         "--interval: '40' cannot be written to a trace file: whole microseconds up to 0.032767 s, or whole "
         "milliseconds up to 32.767 s"},
        {{"--to-segy", "--interval", "0.07", "work/in", "work/out"},
         "--interval: '0.07' cannot be written to SEG-Y: whole microseconds up to 0.065535 s"},
        {{"--info", "--interval", "0.001", "work/in"}, "--interval: not with --info, which writes nothing"},
        // --key, --value.
        {{"--key", "ffid", "work/in", "work/out"}, "--key: give the value picked with --value"},
        {{"--value", "3", "work/in", "work/out"}, "--value: only with --key"},
        {{"--key", "fid", "--value", "3", "work/in", "work/out"},
         "--key fid: expected ffid, source, ensemble or BYTE:WIDTH (e.g. 9:4)"},
        {{"--key", "239:4", "--value", "3", "work/in", "work/out"}, "--key 239:4: BYTE must lie in 1..237"},
        {{"--key", "ffid", "--value", "x", "work/in", "work/out"}, "--value: 'x' is not a whole number"},
        {{"--key", "ffid", "--value", "3", "--first", "2", "work/in", "work/out"},
         "--key: not with --first or --count (--key picks the traces by their headers)"},
        {{"--info", "--key", "ffid", "--value", "3", "work/in"},
         "--key: not with --info, which reads every trace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = segy2seg(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("segy2seg: ") + c.message + "\nTry 'segy2seg --help'.\n");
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

    // Both runs at once, in directories of their own (dvel-nopause: the same
    // program without the closing pauses).
    const fs::path here = fs::current_path();
    std::string path_env = "PATH=/nonexistent";
    char* env[] = {path_env.data(), nullptr};
    const std::vector<std::string> args = {"vsp1.seg", "110", "300", "1500", "2500", "20",
                                           "20",       "60",  "20",  "10",   "-1",   "0"};
    // gnuplot is kept off PATH, so both runs end with status 3 (plots not
    // made) after writing every other file.
    const pid_t pa =
        start_program(program_dir() / "dvel-nopause", args, here / "a", here / "a.out", here / "a.err", env);
    const pid_t pb =
        start_program(program_dir() / "dvel-nopause", args, here / "b", here / "b.out", here / "b.err", env);
    ASSERT_EQ(finish_program(pa), 3) << read_file("a.err");
    ASSERT_EQ(finish_program(pb), 3) << read_file("b.err");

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

// A file whose binary header reads as SEG-Y's but whose traces do not fit it
// is damaged SEG-Y (a reader then says so instead of trying it as another
// format); one whose headers do not read as SEG-Y's is not SEG-Y at all.
TEST(SegyLayout, DamagedSegyIsToldFromAnotherFormat) {
    const Bytes valid = build_segy(valid_contents());
    const Bytes truncated(valid.begin(), valid.end() - 10);
    // Revision 0 with one extended textual header, truncated: read with it
    // and without it, the traces fit neither way.
    SegyContents rev0 = valid_contents();
    rev0.revision = 0;
    rev0.textual_count = 1;
    rev0.textual_blocks = {"C 1 EXTENDED"};
    const Bytes rev0_whole = build_segy(rev0);
    const Bytes rev0_truncated(rev0_whole.begin(), rev0_whole.end() - 10);
    const std::string text(4000, 'x');
    const struct {
        const char* name;
        Bytes bytes;
        bool damaged;
    } cases[] = {
        {"truncated mid-trace", truncated, true},
        {"revision 0 with an extended textual header, truncated", rev0_truncated, true},
        {"no traces after the headers", Bytes(valid.begin(), valid.begin() + 3600), true},
        {"text", Bytes(text.begin(), text.end()), false},
        {"short", Bytes(1000, 0), false},
    };
    for (const auto& c : cases) {
        segyconv::MemorySource src(c.bytes.data(), c.bytes.size());
        try {
            (void)segyconv::find_segy_layout(src, std::nullopt);
            ADD_FAILURE() << c.name << ": read";
        } catch (const segyconv::DamagedSegy&) {
            EXPECT_TRUE(c.damaged) << c.name;
        } catch (const segyconv::FormatError&) {
            EXPECT_FALSE(c.damaged) << c.name;
        }
    }
}

// ---- extended textual headers of a variable count ----------------------------

// ASCII text in EBCDIC (code page 037), from the code chart: letters, digits,
// blank, colon and parentheses.
std::string to_ebcdic(const std::string& text) {
    std::string out;
    for (const char c : text) {
        int e = 0;
        if (c >= 'a' && c <= 'i') e = 0x81 + (c - 'a');
        if (c >= 'j' && c <= 'r') e = 0x91 + (c - 'j');
        if (c >= 's' && c <= 'z') e = 0xA2 + (c - 's');
        if (c >= 'A' && c <= 'I') e = 0xC1 + (c - 'A');
        if (c >= 'J' && c <= 'R') e = 0xD1 + (c - 'J');
        if (c >= 'S' && c <= 'Z') e = 0xE2 + (c - 'S');
        if (c >= '0' && c <= '9') e = 0xF0 + (c - '0');
        if (c == ' ') e = 0x40;
        if (c == ':') e = 0x7A;
        if (c == '(') e = 0x4D;
        if (c == ')') e = 0x5D;
        if (e == 0) ADD_FAILURE() << "no EBCDIC here for '" << c << "'";
        out += static_cast<char>(e);
    }
    return out;
}

// The float bits of sample `i` (from 0) of trace k (from 1) of a layout over b.
std::uint32_t sample_bits(const Bytes& b, const segyconv::Layout& lay, long long k, int i) {
    const std::size_t at =
        static_cast<std::size_t>(lay.trace0 + (k - 1) * lay.stride + 240LL * (1 + lay.trace_extra) + 4LL * i);
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j)
        v |= std::uint32_t{b[at + j]} << (lay.order == ByteOrder::big ? 24 - 8 * j : 8 * j);
    return v;
}

// The three traces of five_sample_traces where lay says they are.
void expect_five_sample_layout(const Bytes& b, const segyconv::Layout& lay, long long trace0, int extra) {
    EXPECT_EQ(lay.trace0, trace0);
    EXPECT_EQ(lay.trace_extra, extra);
    EXPECT_EQ(lay.ns, 5);
    EXPECT_EQ(lay.stride, 240 * (1 + extra) + 20);
    ASSERT_EQ(lay.total, 3);
    for (long long k = 1; k <= 3; ++k) {
        EXPECT_EQ(sample_bits(b, lay, k, 0), bits(static_cast<float>(k))) << "trace " << k;
        EXPECT_EQ(sample_bits(b, lay, k, 4), bits(0.5f * static_cast<float>(k))) << "trace " << k;
    }
}

struct EndTextCase {
    const char* name;
    std::uint16_t revision;
    std::vector<std::string> blocks;  // after the file header
    int found;                        // blocks read as extended textual headers
};

// A count of -1 (bytes 3505-3506) ends at the ((SEG: EndText)) stanza, as
// writers spell it (blanks and case vary; ASCII or EBCDIC), in revision 0
// files too.
TEST(SegyLayout, FindsTheEndTextStanzaInAnySpelling) {
    const std::string notes = "C 1 SURVEY NOTES LINE 7";
    const EndTextCase cases[] = {
        {"revision 0, blanks and case", 0x0000, {"((  seg: endTEXt  ))"}, 1},
        {"revision 0, EBCDIC, after a block of notes",
         0x0000,
         {to_ebcdic(notes), to_ebcdic("((SEG:ENDTEXT))")},
         2},
        {"revision 1, EBCDIC, blanks", 0x0100, {to_ebcdic("((  Seg :  EndText ))")}, 1},
        {"revision 1, after a card of notes", 0x0100, {notes + std::string(56, ' ') + "((seg: EndText))"}, 1},
        {"revision 2, tab", 0x0200, {notes, "((SEG:\tENDTEXT))"}, 2},
    };
    for (const EndTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegyContents s = five_sample_traces();
        s.revision = c.revision;
        s.textual_count = -1;
        s.textual_blocks = c.blocks;
        const Bytes b = build_segy(s);
        segyconv::MemorySource src(b.data(), b.size());
        const segyconv::Layout lay = segyconv::find_segy_layout(src, std::nullopt);
        EXPECT_EQ(lay.textual_extra, c.found);
        EXPECT_EQ(lay.textual_ignored, 0);
        expect_five_sample_layout(b, lay, 3600 + 3200LL * c.found, 0);
    }
}

// Without its stanza a count of -1 is refused saying so; revision 0, which
// does not define the count, reads a file whose traces follow its header.
TEST(SegyLayout, ACountOfMinusOneWithoutItsStanzaIsSaid) {
    const std::string no_stanza =
        "extended textual header count -1 (bytes 3505-3506: a variable number) but no 3200-byte block after "
        "the file header holds the ((SEG: EndText)) stanza";
    const struct {
        const char* name;
        std::uint16_t revision;
        std::vector<std::string> blocks;
        std::string message;  // empty: read, traces from byte 3601
    } cases[] = {
        {"revision 1, notes only", 0x0100, {"C 1 NOTES"}, no_stanza},
        {"revision 1, stanza left open", 0x0100, {"((SEG: EndText"}, no_stanza},
        {"revision 1, another stanza", 0x0100, {"((SEG: EndTextual))"}, no_stanza},
        {"revision 0, notes only",
         0x0000,
         {"C 1 NOTES"},
         no_stanza + ", and read without extended textual headers the traces do not fit the file either "
                     "(truncated: the file ends inside trace 16 (3980 bytes of traces are not a whole number "
                     "of 260-byte traces of 5 samples))"},
        {"revision 0, nothing before the traces", 0x0000, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SegyContents s = five_sample_traces();
        s.revision = c.revision;
        s.textual_count = -1;
        s.textual_blocks = c.blocks;
        const Bytes b = build_segy(s);
        segyconv::MemorySource src(b.data(), b.size());
        if (c.message.empty()) {
            const segyconv::Layout lay = segyconv::find_segy_layout(src, std::nullopt);
            EXPECT_EQ(lay.textual_ignored, -1);
            expect_five_sample_layout(b, lay, 3600, 0);
            continue;
        }
        try {
            (void)segyconv::find_segy_layout(src, std::nullopt);
            ADD_FAILURE() << "read";
        } catch (const segyconv::FormatError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// ---- additional trace headers in revisions 2.0 and 2.1 --------------------------

struct ExtraCase {
    const char* name;
    ByteOrder order;
    Bytes revision;  // bytes 3501-3502
    Bytes count;     // bytes 3507-3510
    int extra;       // additional trace headers the file holds
};

// Revision 2.0 counts the additional trace headers in bytes 3507-3510, 2.1
// in 3507-3508, bytes 3509-3510 holding another field.
TEST(SegyLayout, CountsAdditionalTraceHeadersAsTheRevisionDefines) {
    const ExtraCase cases[] = {
        {"2.0 big-endian", ByteOrder::big, {2, 0}, {0, 0, 0, 2}, 2},
        {"2.0 little-endian", ByteOrder::little, {2, 0}, {2, 0, 0, 0}, 2},
        {"2.1 big-endian", ByteOrder::big, {2, 1}, {0, 2, 0, 0}, 2},
        {"2.1 big-endian, next field set", ByteOrder::big, {2, 1}, {0, 1, 0x12, 0x34}, 1},
        {"2.1 little-endian, next field set", ByteOrder::little, {2, 1}, {3, 0, 5, 0}, 3},
        {"2.1, none, next field set", ByteOrder::big, {2, 1}, {0, 0, 0, 9}, 0},
    };
    for (const ExtraCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegyContents s = five_sample_traces();
        s.order = c.order;
        s.extra_headers = c.extra;
        s.patches = {{3500, c.revision}, {3506, c.count}};
        const Bytes b = build_segy(s);
        segyconv::MemorySource src(b.data(), b.size());
        const segyconv::Layout lay = segyconv::find_segy_layout(src, std::nullopt);
        EXPECT_EQ(lay.revision, 2);
        EXPECT_EQ(lay.minor_revision, c.revision[1]);
        expect_five_sample_layout(b, lay, 3600, c.extra);
    }
}

// A file whose extended textual headers lay trace header fields out anew,
// and whose traces do not fit the standard layout, is refused naming the
// stanza.
TEST(SegyLayout, ALayoutStanzaIsNamedWhenTheTracesDoNotFit) {
    SegyContents s = five_sample_traces();
    s.textual_count = 1;
    s.textual_blocks = {"((SEG: Layout ver 1.0)) <segy-layout> trace header fields moved"};
    s.patches = {{3500, {2, 1}}, {3506, {0, 1, 0, 0}}};  // one additional header said, none there
    const Bytes b = build_segy(s);
    segyconv::MemorySource src(b.data(), b.size());
    try {
        (void)segyconv::find_segy_layout(src, std::nullopt);
        ADD_FAILURE() << "read";
    } catch (const segyconv::DamagedSegy& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "its extended textual headers hold the stanza ((SEG: Layout ver 1.0)), which redefines trace "
            "header fields: only the standard trace header layout is read, and with it the traces do not "
            "fit the file");
    }
}

// ---- --info -----------------------------------------------------------------------

// Four big-endian trace file records (a Seismic Unix file) of 3 samples at
// 2 ms: FFID 10, 10, 11, 11 (bytes 9-12), source 100, 100, 101, 101 (17-20),
// ensemble 7 (21-24); receiver elevation -1000 k (k from 0), source x 5000 + k,
// receiver x 20 + k; elevation scalar 0, coordinate scalar 0 in record 1 and
// -10 after; the interval `interval` us.
Bytes su_file(std::uint16_t interval = 2000) {
    Bytes b;
    for (int k = 0; k < 4; ++k) {
        const std::size_t o = b.size();
        b.resize(o + 252, 0);
        auto p32 = [&](int byte, std::int32_t v) {
            put32(b, o + static_cast<std::size_t>(byte - 1), static_cast<std::uint32_t>(v), ByteOrder::big);
        };
        auto p16 = [&](int byte, std::int32_t v) {
            put16(b, o + static_cast<std::size_t>(byte - 1), static_cast<std::uint16_t>(v), ByteOrder::big);
        };
        p32(9, 10 + k / 2);
        p32(17, 100 + k / 2);
        p32(21, 7);
        p32(41, -1000 * k);
        p32(45, 12);
        p32(49, 4);
        p16(69, 0);
        p16(71, k == 0 ? 0 : -10);
        p32(73, 5000 + k);
        p32(77, -3);
        p32(81, 20 + k);
        p32(85, 9);
        p16(115, 3);
        p16(117, interval);
        for (int i = 0; i < 3; ++i)
            put32(b, o + 240 + 4 * static_cast<std::size_t>(i), bits(static_cast<float>(k + i)),
                  ByteOrder::big);
    }
    return b;
}

TEST(Info, DescribesASegyFileInAlignedLines) {
    ScratchDir dir;
    fs::create_directory("work");
    // Little-endian; FFID 10, 10, 11, source 5, 6, 7, ensemble 1; the
    // coordinate scalar of trace 2 is 0.
    SegyContents s = five_sample_traces();
    s.order = ByteOrder::little;
    Bytes b = build_segy(s);
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = 3600 + 260 * k;
        put32(b, at + 8, k < 2 ? 10 : 11, ByteOrder::little);
        put32(b, at + 16, static_cast<std::uint32_t>(5 + k), ByteOrder::little);
        put32(b, at + 20, 1, ByteOrder::little);
        if (k == 1) put16(b, at + 70, 0, ByteOrder::little);
    }
    write_bytes("work/in.sgy", b);
    const RunResult r = segy2seg({"--info", "work/in.sgy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "file:                             work/in.sgy\n"
              "kind:                             SEG-Y\n"
              "revision:                         1.0\n"
              "byte order:                       little-endian\n"
              "format:                           5 (IEEE float)\n"
              "traces:                           3\n"
              "samples:                          5\n"
              "interval:                         1000 us\n"
              "textual header lines:             40 (ASCII)\n"
              "extended textual headers:         0\n"
              "additional trace headers:         0\n"
              // Metres as each trace's scalar gives them: trace 2's
              // coordinate scalar of 0 reads as no scaling in SEG-Y.
              "source x (73-76):                 654321..654321 (scalars vary: 65432.1..654321 m)\n"
              "source y (77-80):                 -7..-7 (scalars vary: -7..-0.7 m)\n"
              "receiver x (81-84):               100001..100003 (scalars vary: 10000.1..100002 m)\n"
              "receiver y (85-88):               2..2 (scalars vary: 0.2..2 m)\n"
              "source surface elevation (45-48): 150000..150000 (/100: 1500..1500 m)\n"
              "source depth (49-52):             3000..3000 (/100: 30..30 m)\n"
              "receiver elevation (41-44):       -123459..-123457 (/100: -1234.59..-1234.57 m)\n"
              "elevation scalar (69-70):         -100..-100\n"
              "coordinate scalar (71-72):        -10..0\n"
              "traces with a scalar of 0:        1\n"
              "scalars of 0:                     SEG-Y reads them as no scaling (so the metres above), dvel "
              "multiplies by them: convert with --zero-scalars-as-one\n"
              "distinct FFID (9-12):             2\n"
              "distinct source (17-20):          3\n"
              "distinct ensemble (21-24):        1\n"
              "textual header:\n"
              "  C 1 HAND-BUILT TEST FILE\n");
    EXPECT_EQ(listing("work"), std::set<std::string>{"in.sgy"}) << "--info writes nothing";
}

// The textual header segyio writes in EBCDIC comes out readable.
TEST(Info, ShowsAnEbcdicTextualHeaderInAscii) {
    ScratchDir dir;
    fs::create_directory("work");
    seg::testing::write_gather("work/g.seg", small_gather());
    ASSERT_EQ(segy2seg({"--to-segy", "work/g.seg", "work/g.sgy"}).status, 0);
    const RunResult r = segy2seg({"--info", "work/g.sgy"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"\nrevision:                         1.0\n", "\ntextual header lines:             40 (EBCDIC)\n",
          "\ntextual header:\n  C 1 SEG-Y REV1 WRITTEN BY SEGY2SEG FROM TRACE FILE g.seg\n"
          "  C 2 SAMPLE FORMAT 5 (IEEE FLOAT), 3 SAMPLES PER TRACE, INTERVAL 1000 US\n",
          "\n  C39 SEG Y REV1\n  C40 END TEXTUAL HEADER\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin\n" << r.out;
    EXPECT_EQ(r.out.find("C 5"), std::string::npos) << "a card holding only its number is left out";
}

#ifdef SEGY2SEG_JSON
TEST(Info, JsonOfABigEndianTraceFileFoundWithoutBeingNamed) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/line.su", su_file());
    const RunResult r = segy2seg({"--info", "--json", "work/line.su"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["file"], "work/line.su");
    EXPECT_EQ(j["kind"], "trace file");
    EXPECT_TRUE(j["revision"].is_null());
    EXPECT_EQ(j["byte_order"], "big");
    EXPECT_EQ(j["format"], 5);
    EXPECT_EQ(j["traces"], 4);
    EXPECT_EQ(j["samples"], 3);
    EXPECT_EQ(j["interval"], 2000);
    EXPECT_EQ(j["interval_unit"], "us");
    EXPECT_EQ(j["textual_header_lines"], 0);
    const std::pair<const char*, std::pair<int, int>> ranges[] = {
        {"source_x", {5000, 5003}},
        {"source_y", {-3, -3}},
        {"receiver_x", {20, 23}},
        {"receiver_y", {9, 9}},
        {"source_surface_elevation", {12, 12}},
        {"source_depth", {4, 4}},
        {"receiver_elevation", {-3000, 0}},
        {"elevation_scalar", {0, 0}},
        {"coordinate_scalar", {-10, 0}},
    };
    EXPECT_EQ(j["fields"].size(), std::size(ranges));
    for (const auto& [key, range] : ranges) {
        SCOPED_TRACE(key);
        EXPECT_EQ(j["fields"][key]["min"], range.first);
        EXPECT_EQ(j["fields"][key]["max"], range.second);
    }
    EXPECT_EQ(j["zero_scalar_traces"]["elevation"], 4);
    EXPECT_EQ(j["zero_scalar_traces"]["coordinate"], 1);
    EXPECT_EQ(j["zero_scalar_traces"]["either"], 4);
    EXPECT_EQ(j["distinct"]["ffid"], 2);
    EXPECT_EQ(j["distinct"]["source"], 2);
    EXPECT_EQ(j["distinct"]["ensemble"], 1);
}
#endif

TEST(Info, AFileItCannotReadIsNamed) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/notes.txt", Bytes(1000, 'x'));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--info", "work/absent.sgy"},
         "segy2seg: work/absent.sgy: cannot open: No such file or directory\n"},
        {{"--info", "work/notes.txt"},
         "segy2seg: work/notes.txt: neither SEG-Y nor a trace file: as SEG-Y, not a SEG-Y file: 1000 bytes, "
         "shorter than the 3600-byte file header; as a little-endian trace file, truncated: the file ends "
         "inside trace 1 (1000 bytes of traces are not a whole number of 123600-byte traces of 30840 "
         "samples); as a big-endian one, truncated: the file ends inside trace 1 (1000 bytes of traces are "
         "not a whole number of 123600-byte traces of 30840 samples)\n"},
        {{"--info", "--input-format", "segy", "work/notes.txt"},
         "segy2seg: work/notes.txt: not a SEG-Y file: 1000 bytes, shorter than the 3600-byte file header\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = segy2seg(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// ---- scalars of 0 in trace files ---------------------------------------------------

// Seismic Unix files mean no scaling by a scalar of 0 too: the option works
// for big-endian trace files read and little-endian ones written as SEG-Y,
// and without it the summary line warns with a trace count.
TEST(TraceFileInput, ZeroScalarsAreNamedAndWrittenAsOneOnRequest) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/line.su", su_file());
    std::vector<TraceSpec> g = small_gather();
    for (TraceSpec& t : g) t.elevation_scalar = 0;
    seg::testing::write_gather("work/g.seg", g);
    const std::string su_which =
        "the elevation scalar (bytes 69-70) of 4 traces and the coordinate scalar (bytes 71-72) of 1 trace";
    const std::string su_head =
        "segy2seg: work/line.su (big-endian trace file, 4 traces): wrote traces 1-4 (4 traces of 3 samples, "
        "interval 2000 us) to work/out; ";
    const std::string seg_head =
        "segy2seg: work/g.seg (little-endian trace file, 2 traces): wrote traces 1-2 (2 traces of 3 samples, "
        "interval 1000 us) to work/out as SEG-Y rev 1, IEEE float; ";
    const std::string seg_which = "the elevation scalar (bytes 69-70) of 2 traces";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        // The output's records: where the first starts, their length, the
        // byte order, and the scalars expected in record k (from 0).
        std::size_t first, length;
        ByteOrder order;
        std::vector<std::pair<int, int>> scalars;
    } cases[] = {
        {"big-endian, warned",
         {"--input-format", "be-seg", "work/line.su", "work/out"},
         su_head + "warning: 0 in " + su_which +
             ": Seismic Unix files mean no scaling by 0, dvel multiplies by it (--zero-scalars-as-one writes "
             "1)\n",
         0,
         252,
         ByteOrder::little,
         {{0, 0}, {0, -10}, {0, -10}, {0, -10}}},
        {"big-endian, as one",
         {"--zero-scalars-as-one", "--input-format", "be-seg", "work/line.su", "work/out"},
         su_head + "0 written as 1 in " + su_which + "\n",
         0,
         252,
         ByteOrder::little,
         {{1, 1}, {1, -10}, {1, -10}, {1, -10}}},
        // A trace file rewritten as a trace file: how dvel's and vspq's
        // messages tell a user to mend scalars of 0.
        {"little-endian, as one",
         {"--zero-scalars-as-one", "--input-format", "seg", "work/g.seg", "work/out"},
         "segy2seg: work/g.seg (little-endian trace file, 2 traces): wrote traces 1-2 (2 traces of 3 "
         "samples, "
         "interval 1000 us) to work/out; 0 written as 1 in " +
             seg_which + "\n",
         0,
         252,
         ByteOrder::little,
         {{1, 10}, {1, 10}}},
        {"to SEG-Y, warned",
         {"--to-segy", "work/g.seg", "work/out"},
         seg_head + "warning: 0 copied in " + seg_which +
             ": SEG-Y reads 0 as no scaling, where dvel multiplied by it (--zero-scalars-as-one writes 1)\n",
         3600,
         252,
         ByteOrder::big,
         {{0, 10}, {0, 10}}},
        {"to SEG-Y, as one",
         {"--to-segy", "--zero-scalars-as-one", "work/g.seg", "work/out"},
         seg_head + "0 written as 1 in " + seg_which + "\n",
         3600,
         252,
         ByteOrder::big,
         {{1, 10}, {1, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("work/out");
        const RunResult r = segy2seg(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        const Bytes out = read_bytes("work/out");
        ASSERT_EQ(out.size(), c.first + c.length * c.scalars.size());
        for (std::size_t k = 0; k < c.scalars.size(); ++k) {
            const std::size_t at = c.first + c.length * k;
            auto get16 = [&](std::size_t o) {
                return static_cast<std::int16_t>(c.order == ByteOrder::big ? out[o] << 8 | out[o + 1]
                                                                           : out[o + 1] << 8 | out[o]);
            };
            EXPECT_EQ(get16(at + 68), c.scalars[k].first) << "record " << k + 1;
            EXPECT_EQ(get16(at + 70), c.scalars[k].second) << "record " << k + 1;
        }
    }
}

// ---- intervals of 0 ---------------------------------------------------------------

// A file whose traces say interval 0, of each kind that converts: --info
// describes it and says what a conversion needs; a conversion without
// --interval is refused naming the bytes and the option, and with it
// writes the interval into every trace and says so.
TEST(IntervalZero, InfoDescribesItAndConversionNeedsTheOption) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/line.su", su_file(0));
    std::vector<TraceSpec> g = small_gather();
    for (TraceSpec& t : g) t.sample_interval = 0;
    seg::testing::write_gather("work/g.seg", g);
    SegyContents s = five_sample_traces();
    s.bin_interval = 0;
    for (SegyTrace& t : s.traces) t.sample_interval = 0;
    write_bytes("work/in.sgy", build_segy(s));
    const struct {
        const char* in;
        std::vector<std::string> options;
        std::string refusal;  // after "segy2seg: IN: "
        std::string head;     // the summary line up to the interval
        bool segy_out;
    } cases[] = {
        {"work/line.su",
         {"--input-format", "be-seg"},
         "record 1: sample interval is 0 (bytes 117-118): give it with --interval SECONDS",
         "segy2seg: work/line.su (big-endian trace file, 4 traces): wrote traces 1-4 (4 traces of 3 "
         "samples, ",
         false},
        {"work/in.sgy",
         {},
         "trace 1: sample interval is 0 in its header (bytes 117-118) and in the binary header (bytes "
         "3217-3218): give it with --interval SECONDS",
         "segy2seg: work/in.sgy (big-endian SEG-Y, IEEE float samples, 3 traces): wrote traces 1-3 (3 traces "
         "of 5 samples, ",
         false},
        {"work/g.seg",
         {"--to-segy"},
         "record 1: sample interval is 0 (bytes 117-118), which a SEG-Y file needs: give it with --interval "
         "SECONDS",
         "segy2seg: work/g.seg (little-endian trace file, 2 traces): wrote traces 1-2 (2 traces of 3 "
         "samples, ",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const RunResult info = segy2seg({"--info", c.in});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("\ninterval:                         0 us (none: converting this file needs "
                                "--interval SECONDS)\n"),
                  std::string::npos)
            << info.out;

        fs::remove("work/out");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.in, "work/out"});
        const RunResult refused = segy2seg(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "segy2seg: " + std::string(c.in) + ": " + c.refusal + "\n");
        EXPECT_FALSE(fs::exists("work/out"));

        args.insert(args.begin(), {"--interval", "0.0005"});
        const RunResult r = segy2seg(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(
            r.out.rfind(c.head + "interval 500 us given with --interval: the file said 0) to work/out", 0),
            0u)
            << r.out;
        const Bytes out = read_bytes("work/out");
        if (c.segy_out) {
            ASSERT_EQ(out.size(), 3600u + 2 * 252);
            EXPECT_EQ(out[3216] << 8 | out[3217], 500) << "binary header, bytes 3217-3218";
            for (std::size_t at : {std::size_t{3600}, std::size_t{3600 + 252}})
                EXPECT_EQ(out[at + 116] << 8 | out[at + 117], 500) << "trace at " << at;
        } else {
            const std::vector<RawRecord> recs = read_raw("work/out");
            ASSERT_FALSE(recs.empty());
            for (const RawRecord& rec : recs) {
                EXPECT_EQ(le16(rec.header, 117), 500);
                EXPECT_EQ(le16(rec.header, 35), 1) << "microseconds";
            }
        }
    }
    // Above 32767 us a trace file holds whole milliseconds (unit 2).
    const RunResult ms =
        segy2seg({"--interval", "0.04", "--input-format", "be-seg", "work/line.su", "work/out"});
    ASSERT_EQ(ms.status, 0) << ms.err;
    EXPECT_NE(ms.out.find("interval 40 ms given with --interval: the file said 0"), std::string::npos)
        << ms.out;
    for (const RawRecord& rec : read_raw("work/out")) {
        EXPECT_EQ(le16(rec.header, 117), 40);
        EXPECT_EQ(le16(rec.header, 35), 2);
    }
}

// Traces of which only some say 0: the given interval fills those, and the
// summary says how many; the others already say the same.
TEST(IntervalZero, OnlyTracesSayingZeroAreFilled) {
    ScratchDir dir;
    fs::create_directory("work");
    Bytes b = su_file(500);
    put16(b, 252 + 116, 0, ByteOrder::big);
    put16(b, 3 * 252 + 116, 0, ByteOrder::big);
    write_bytes("work/line.su", b);
    const RunResult r =
        segy2seg({"--interval", "5e-4", "--input-format", "be-seg", "work/line.su", "work/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("(4 traces of 3 samples, interval 500 us, given with --interval to the 2 traces where "
                   "the file said 0) to work/out"),
        std::string::npos)
        << r.out;
    for (const RawRecord& rec : read_raw("work/out")) EXPECT_EQ(le16(rec.header, 117), 500);
}

// ---- header values in metres --------------------------------------------------------

// Beside each geometry range, the metres dvel decodes: a negative scalar
// divides, a positive one multiplies; a scalar of 0 is no scaling in a
// Seismic Unix (big-endian) file, a factor of 0 in a little-endian trace
// file, and the option that writes 1 is named.
TEST(Info, ShowsHeaderValuesInMetres) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/line.su", su_file());
    std::vector<TraceSpec> g = small_gather();  // coordinate scalar 10
    for (TraceSpec& t : g) t.elevation_scalar = 0;
    seg::testing::write_gather("work/g.seg", g);
    const struct {
        const char* file;
        std::vector<std::string> lines;
    } cases[] = {
        {"work/line.su",
         {"receiver elevation (41-44):       -3000..0 (0 = no scaling: -3000..0 m)",
          "source x (73-76):                 5000..5003 (scalars vary: 500.1..5000 m)",
          "source depth (49-52):             4..4 (0 = no scaling: 4..4 m)",
          "scalars of 0:                     Seismic Unix reads them as no scaling (so the metres above), "
          "dvel "
          "multiplies by them: convert with --zero-scalars-as-one"}},
        {"work/g.seg",
         {"receiver elevation (41-44):       -40001..-40000 (0 = x0: 0..0 m)",
          "source x (73-76):                 -3..-3 (x10: -30..-30 m)",
          "receiver y (85-88):               -6..-6 (x10: -60..-60 m)",
          "scalars of 0:                     dvel multiplies by them (so the metres above): segy2seg "
          "--zero-scalars-as-one writes 1 in their place"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = segy2seg({"--info", c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\nin\n" << r.out;
    }
#ifdef SEGY2SEG_JSON
    const RunResult su = segy2seg({"--info", "--json", "work/line.su"});
    ASSERT_EQ(su.status, 0) << su.err;
    const nlohmann::json j = nlohmann::json::parse(su.out);
    EXPECT_EQ(j["zero_scalar_means"], "no scaling");
    EXPECT_EQ(j["metres"].size(), 7u) << "the geometry fields, not the scalars";
    EXPECT_EQ(j["metres"]["receiver_elevation"]["min"], -3000.0);
    EXPECT_EQ(j["metres"]["receiver_elevation"]["scaling"], "0 = no scaling");
    EXPECT_EQ(j["metres"]["source_x"]["min"], 500.1);
    EXPECT_EQ(j["metres"]["source_x"]["max"], 5000.0);
    EXPECT_EQ(j["fields"]["source_x"]["min"], 5000) << "the values as stored stay";
    const RunResult le = segy2seg({"--info", "--json", "work/g.seg"});
    ASSERT_EQ(le.status, 0) << le.err;
    const nlohmann::json k = nlohmann::json::parse(le.out);
    EXPECT_EQ(k["zero_scalar_means"], "multiply by 0");
    EXPECT_EQ(k["metres"]["receiver_elevation"]["max"], 0.0);
    EXPECT_EQ(k["metres"]["receiver_y"]["min"], -60.0);
    EXPECT_EQ(k["metres"]["receiver_y"]["scaling"], "x10");
    EXPECT_EQ(k["interval_missing"], false);
#endif
}

#ifdef SEGY2SEG_JSON
// A file name that is not UTF-8 stands in the JSON with \xHH for each
// stray byte, and the document parses.
TEST(Info, JsonOfAFileNameThatIsNotUtf8) {
    ScratchDir dir;
    fs::create_directory("work");
    const std::string name = "work/caf\xc3\xa9-\xff.su";
    write_bytes(name, su_file());
    const RunResult r = segy2seg({"--info", "--json", name});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["file"], "work/caf\xc3\xa9-\\xFF.su");
}
#endif

// ---- one gather by its key ---------------------------------------------------------

// Ten SEG-Y traces with FFID 10, 10, 11, 11, 10, 12, 13, 14, 15, 16 and
// trace numbers 1-10 (bytes 1-4): --key picks those with the value, in file
// order, and the summary says when they do not lie together.
TEST(KeyValue, CutsTheTracesOfOneKeyValue) {
    ScratchDir dir;
    fs::create_directory("work");
    SegyContents s;
    s.format = 5;
    s.bin_samples = 2;
    s.bin_interval = 1000;
    const int ffid[] = {10, 10, 11, 11, 10, 12, 13, 14, 15, 16};
    for (int k = 1; k <= 10; ++k)
        s.traces.push_back(SegyTrace{{bits(static_cast<float>(k)), bits(-1.0f)}, 2, 1000});
    Bytes b = build_segy(s);
    for (std::size_t k = 0; k < 10; ++k)
        put32(b, 3600 + 248 * k + 8, static_cast<std::uint32_t>(ffid[k]), ByteOrder::big);
    write_bytes("work/in.sgy", b);
    const std::string head =
        "segy2seg: work/in.sgy (big-endian SEG-Y, IEEE float samples, 10 traces): wrote ";
    const struct {
        std::vector<std::string> options;
        std::vector<int> traces;
        std::string summary;
    } cases[] = {
        {{"--key", "ffid", "--value", "11"},
         {3, 4},
         head + "traces 3-4, those with ffid (bytes 9-12) = 11 (2 traces of 2 samples, interval 1000 us) to "
                "work/out.seg\n"},
        {{"--key", "ffid", "--value=10"},
         {1, 2, 5},
         head + "traces between 1 and 5, those with ffid (bytes 9-12) = 10 (3 traces of 2 samples, interval "
                "1000 us) to work/out.seg; the traces with ffid (bytes 9-12) = 10 do not lie together in the "
                "file: written in file order\n"},
        {{"--key", "9:4", "--value", "13"},
         {7},
         head + "trace 7, the one with bytes 9-12 = 13 (1 trace of 2 samples, interval 1000 us) to "
                "work/out.seg\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"work/in.sgy", "work/out.seg"});
        const RunResult r = segy2seg(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.summary);
        const std::vector<RawRecord> recs = read_raw("work/out.seg");
        ASSERT_EQ(recs.size(), c.traces.size());
        for (std::size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(le32(recs[i].header, 1), c.traces[i]);
            EXPECT_EQ(recs[i].samples[0], static_cast<float>(c.traces[i]));
        }
    }
    // No trace has the value: the first few values there are named.
    const RunResult none = segy2seg({"--key", "ffid", "--value", "99", "work/in.sgy", "work/out2.seg"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(
        none.err,
        "segy2seg: work/in.sgy: no trace has ffid (bytes 9-12) = 99; its 10 traces have 10, 11, 12, 13, "
        "14, 15 and more\n");
    EXPECT_FALSE(fs::exists("work/out2.seg"));

    // A trace file to SEG-Y by the same keys (su_file: FFID 10, 10, 11, 11).
    write_bytes("work/line.su", su_file());
    const RunResult su = segy2seg({"--to-segy", "--input-format", "be-seg", "--key", "ffid", "--value", "11",
                                   "work/line.su", "work/out.sgy"});
    ASSERT_EQ(su.status, 0) << su.err;
    const Bytes out = read_bytes("work/out.sgy");
    ASSERT_EQ(out.size(), 3600u + 2 * 252);
    EXPECT_EQ(out[3600 + 40 + 3], static_cast<unsigned char>(-2000 & 0xFF))
        << "record 3's receiver elevation";
}

}  // namespace

// A trace file given where SEG-Y is read by default: the refusal names the
// option that reads it (Seismic Unix files are big-endian trace files), and
// nothing is written.
TEST(TraceFileInput, GivenAsSegyTheRefusalNamesTheOptionThatReadsIt) {
    ScratchDir dir;
    fs::create_directory("work");
    write_bytes("work/line.su", su_file());
    seg::testing::write_gather("work/g.seg", small_gather());
    const struct {
        const char* in;
        std::string tail;
    } cases[] = {
        {"work/line.su",
         "; it reads as a big-endian trace file (as Seismic Unix writes them): give --input-format be-seg\n"},
        {"work/g.seg", "; it reads as a little-endian trace file: give --input-format seg\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = segy2seg({c.in, "work/out"});
        EXPECT_EQ(r.status, 1) << c.in;
        EXPECT_EQ(r.err.rfind("segy2seg: " + std::string(c.in) + ": not a SEG-Y file: ", 0), 0u) << r.err;
        ASSERT_GE(r.err.size(), c.tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - c.tail.size()), c.tail) << r.err;
        EXPECT_FALSE(fs::exists("work/out"));
    }
}

// The two readings of public files, through the program: a revision-0 file
// whose extended textual count is -1, its block ending in an EndText stanza
// spelt with other blanks and case, and a revision 2.1 file whose 2-byte
// count of additional trace headers is followed by another field (read as
// one 4-byte count it would be 65536 times too large). Both convert whole,
// each trace's samples in place.
TEST(SegyToSeg, PublicFileReadingsConvertWhole) {
    ScratchDir dir;
    fs::create_directory("work");
    SegyContents rev0 = five_sample_traces();
    rev0.revision = 0x0000;
    rev0.textual_count = -1;
    rev0.textual_blocks = {"C 1 PROCESSING NOTES", "C 1 MORE NOTES ((  seg: endTEXt  ))"};
    SegyContents rev21 = five_sample_traces();
    rev21.extra_headers = 1;
    rev21.patches = {{3500, {2, 1}}, {3506, {0, 1, 0, 7}}};
    const struct {
        const char* name;
        SegyContents contents;
        const char* read;  // what the summary line says was read
    } cases[] = {
        {"rev0.sgy", rev0, "big-endian SEG-Y, IEEE float samples, 2 extended textual headers, 3 traces"},
        {"rev21.sgy", rev21,
         "big-endian SEG-Y, IEEE float samples, 1 additional trace header per trace, 3 traces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(fs::path("work") / c.name, build_segy(c.contents));
        const RunResult r = segy2seg({"work/" + std::string(c.name), "work/out.seg"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "segy2seg: work/" + std::string(c.name) + " (" + c.read +
                      "): wrote traces 1-3 (3 traces of 5 samples, interval 1000 us) to work/out.seg\n");
        const std::string out = read_file("work/out.seg");
        ASSERT_EQ(out.size(), 3u * (240 + 4 * 5));
        for (int k = 0; k < 3; ++k) {
            // Sample 3 of trace k+1 is 100 (k+1), little-endian.
            float v = 0.0f;
            std::memcpy(&v, out.data() + k * 260 + 240 + 2 * 4, 4);
            EXPECT_EQ(v, 100.0f * static_cast<float>(k + 1)) << "trace " << k + 1;
        }
        fs::remove("work/out.seg");
    }
}
