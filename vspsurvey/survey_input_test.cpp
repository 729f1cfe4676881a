// What vspsurvey reads a survey file as: a big-endian trace file (Seismic
// Unix) read as its little-endian twin, the formats forced by
// --input-format, the refusal of a file that is none of them, scalars of 0
// in trace files, and the message of a gather that cannot be written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fields/errors.h"
#include "seg/seg.h"
#include "seg/testing/foreign.h"
#include "seg/testing/gather.h"
#include "vspsurvey/keys.h"
#include "vspsurvey/survey.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::HeaderValue;
using seg::testing::ScratchDir;
using seg::testing::TraceSpec;
using vspsurvey::SurveyFormat;

// Three shots (FFID 21, 22, 23) of four receivers each, shots interleaved
// trace by trace: shot s has its source at x = 100 (s + 1) m (stored in
// tenths, coordinate scalar -10), receiver r of every shot lies at x = y =
// 0 with elevation -100 (r + 1) m (stored in hundredths, scalar -100).
// Every trace carries further fields of both widths (trace numbers, trace
// identification code, a shotpoint) that must keep their positions.
struct Shots {
    std::vector<TraceSpec> traces;
    std::vector<std::vector<HeaderValue>> more;

    Shots() {
        for (int r = 0; r < 4; ++r)
            for (int s = 0; s < 3; ++s) {
                TraceSpec t;
                const float mark = static_cast<float>(100 * s + r);
                t.samples = {mark, -mark, 0.5f * mark, 1e-3f, -7.25f, mark + 0.125f};
                t.sample_interval = 2000;
                t.coordinate_scalar = -10;
                t.source_x = 1000 * (s + 1);
                t.elevation_scalar = -100;
                t.receiver_elevation = -10000 * (r + 1);
                traces.push_back(t);
                const int k = static_cast<int>(more.size());
                more.push_back(
                    {{1, 4, k + 1}, {9, 4, 21 + s}, {13, 4, r + 1}, {29, 2, 1}, {197, 4, -1000 - k}});
            }
    }
};

struct Expected {
    long long key;
    std::size_t traces;
    float source_x, offset;
};
const Expected kShots[] = {{21, 4, 100, 100}, {22, 4, 200, 200}, {23, 4, 300, 300}};

TEST(SurveyInput, BigEndianTraceFileReadsAsItsLittleEndianTwin) {
    ScratchDir dir;
    const Shots shots;
    seg::testing::write_trace_records("twin.seg", shots.traces, false, shots.more);
    seg::testing::write_trace_records("shots.su", shots.traces, true, shots.more);
    vspsurvey::SurveyFile twin("twin.seg");
    vspsurvey::SurveyFile su("shots.su");
    EXPECT_EQ(twin.format(), SurveyFormat::seg);
    ASSERT_EQ(su.format(), SurveyFormat::be_seg);
    ASSERT_EQ(su.traces(), 12);
    ASSERT_EQ(su.ns(), 6);
    std::vector<float> a(seg::kBufferSamples), b(seg::kBufferSamples);
    seg::Header ha, hb;
    for (long long k = 0; k < 12; ++k) {
        twin.read(k, ha, a);
        su.read(k, hb, b);
        EXPECT_EQ(hb.bytes, ha.bytes) << "trace " << k + 1;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(b[i], shots.traces[k].samples[i]) << k << " " << i;
    }
    const auto gathers = vspsurvey::scan_survey(su, vspsurvey::parse_key("ffid"));
    ASSERT_EQ(gathers.size(), 3u);
    for (std::size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(gathers[g].key, kShots[g].key);
        EXPECT_EQ(gathers[g].traces.size(), kShots[g].traces);
        EXPECT_EQ(gathers[g].traces.front(), static_cast<long long>(g));  // interleaved: trace g, g + 3, ...
        EXPECT_EQ(gathers[g].ns, 6);
        EXPECT_FLOAT_EQ(gathers[g].dt, 0.002f);
        EXPECT_FLOAT_EQ(gathers[g].source_x, kShots[g].source_x);
        EXPECT_NEAR(gathers[g].offset_m, kShots[g].offset, 1e-4);
        EXPECT_FLOAT_EQ(gathers[g].elevation_min, -400.0f);
        EXPECT_FLOAT_EQ(gathers[g].elevation_max, -100.0f);
        EXPECT_EQ(gathers[g].zero_scalar_traces, 0);
    }
    // The gather file is the little-endian twin's records of that shot.
    vspsurvey::write_gather(su, gathers[1], "g22.seg");
    const auto written = seg::testing::read_raw("g22.seg");
    const auto all = seg::testing::read_raw("twin.seg");
    ASSERT_EQ(written.size(), 4u);
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(written[r].header, all[3 * r + 1].header) << r;
        EXPECT_EQ(written[r].samples, all[3 * r + 1].samples) << r;
    }
}

// A record of 257 samples at 257 us reads the same in both byte orders
// (0x0101), so both trace file readings hold: the little-endian one is
// taken unless --input-format says otherwise; the FFID 7 then reads as
// 7 << 24.
TEST(SurveyInput, InputFormatForcesTheReading) {
    ScratchDir dir;
    TraceSpec t;
    t.samples.assign(257, 1.0f);
    t.sample_interval = 257;
    t.interval_unit = 0;
    seg::testing::write_trace_records("both.dat", {t, t}, false, {{{9, 4, 7}}, {{9, 4, 7}}});
    const struct {
        SurveyFormat format;
        SurveyFormat read_as;
        long long key;
    } cases[] = {{SurveyFormat::detect, SurveyFormat::seg, 7},
                 {SurveyFormat::seg, SurveyFormat::seg, 7},
                 {SurveyFormat::be_seg, SurveyFormat::be_seg, 7LL << 24}};
    for (const auto& c : cases) {
        vspsurvey::SurveyFile survey("both.dat", false, c.format);
        EXPECT_EQ(survey.format(), c.read_as);
        const auto gathers = vspsurvey::scan_survey(survey, vspsurvey::parse_key("ffid"));
        ASSERT_EQ(gathers.size(), 1u);
        EXPECT_EQ(gathers[0].key, c.key);
        EXPECT_EQ(gathers[0].traces.size(), 2u);
    }
}

TEST(SurveyInput, FilesThatReadNoWayAreRefusedSayingWhatWasTried) {
    ScratchDir dir;
    { std::ofstream("x.su") << std::string(1000, 'x'); }
    {
        std::string bytes(300, '\0');
        bytes[114] = bytes[115] = static_cast<char>(0x80);
        std::ofstream("negative.dat", std::ios::binary) << bytes;
    }
    const Shots shots;
    seg::testing::write_trace_records("shots.su", shots.traces, true, shots.more);
    seg::testing::write_trace_records("shots.seg", shots.traces, false, shots.more);
    const struct {
        const char* name;
        SurveyFormat format;
        std::string message;
    } cases[] = {
        {"x.su", SurveyFormat::detect,
         "vspsurvey: 'x.su' is neither SEG-Y nor a trace file: as SEG-Y, 1000 bytes, shorter than the "
         "3600-byte file header; as a little-endian trace file, its 1000 bytes are not a whole number of "
         "123600-byte records of 30840 samples (record 1's count); as a big-endian trace file, its 1000 "
         "bytes "
         "are not a whole number of 123600-byte records of 30840 samples (record 1's count)"},
        {"negative.dat", SurveyFormat::detect,
         "vspsurvey: 'negative.dat' is neither SEG-Y nor a trace file: as SEG-Y, 300 bytes, shorter than the "
         "3600-byte file header; as a little-endian trace file, record 1 has a sample count of -32640; as a "
         "big-endian trace file, record 1 has a sample count of -32640"},
        {"shots.su", SurveyFormat::seg,
         "vspsurvey: 'shots.su' cannot be read as a little-endian trace file: its 3168 bytes are not a whole "
         "number of 6384-byte records of 1536 samples (record 1's count)"},
        {"shots.seg", SurveyFormat::be_seg,
         "vspsurvey: 'shots.seg' cannot be read as a big-endian trace file: its 3168 bytes are not a whole "
         "number of 6384-byte records of 1536 samples (record 1's count)"},
        {"shots.seg", SurveyFormat::segy,
         "vspsurvey: 'shots.seg' cannot be read as SEG-Y: 3168 bytes, shorter than the 3600-byte file "
         "header"},
    };
    for (const auto& c : cases) {
        try {
            vspsurvey::SurveyFile survey(c.name, false, c.format);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const fields::InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Every record of a trace file holds record 1's sample count, in either
// byte order: a shorter record is refused as the survey is scanned.
TEST(SurveyInput, RecordsOfAnotherLengthAreRefused) {
    ScratchDir dir;
    Shots shots;
    shots.traces[2].sample_count = 5;  // still 6 samples stored
    seg::testing::write_trace_records("short.su", shots.traces, true, shots.more);
    seg::testing::write_trace_records("short.seg", shots.traces, false, shots.more);
    for (const char* name : {"short.su", "short.seg"}) {
        try {
            vspsurvey::SurveyFile survey(name);
            vspsurvey::scan_survey(survey, vspsurvey::parse_key("ffid"));
            ADD_FAILURE() << name << " accepted";
        } catch (const fields::InputError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "vspsurvey: " + std::string(name) + ": record 3 holds 5 samples, record 1 6");
        }
    }
}

// Scalars of 0 in a trace file of either byte order: read as 0 (dvel
// multiplies by them) and counted, or read as 1 with zero_as_one. Shot 22
// has elevation scalars of 0 on all four traces, shot 23 a coordinate
// scalar of 0 on one.
TEST(SurveyInput, ZeroScalarsOfTraceFiles) {
    ScratchDir dir;
    Shots shots;
    for (std::size_t k = 0; k < shots.traces.size(); ++k) {
        TraceSpec& t = shots.traces[k];
        if (k % 3 == 1) {
            t.elevation_scalar = 0;
            t.receiver_elevation /= 100;  // -100 (r + 1) m as stored
        }
        if (k == 5) {
            t.coordinate_scalar = 0;
            t.source_x /= 10;  // 300 m as stored
        }
    }
    seg::testing::write_trace_records("shots.su", shots.traces, true, shots.more);
    seg::testing::write_trace_records("shots.seg", shots.traces, false, shots.more);
    const struct {
        const char* name;
        bool zero_as_one;
        long long zero[3];
        float elevation_min_22, offset_23;
    } cases[] = {{"shots.seg", false, {0, 4, 1}, 0.0f, 300.0f},
                 {"shots.su", false, {0, 4, 1}, 0.0f, 300.0f},
                 {"shots.seg", true, {0, 0, 0}, -400.0f, 300.0f},
                 {"shots.su", true, {0, 0, 0}, -400.0f, 300.0f}};
    for (const auto& c : cases) {
        vspsurvey::SurveyFile survey(c.name, c.zero_as_one);
        const auto gathers = vspsurvey::scan_survey(survey, vspsurvey::parse_key("ffid"));
        ASSERT_EQ(gathers.size(), 3u);
        for (int g = 0; g < 3; ++g) EXPECT_EQ(gathers[g].zero_scalar_traces, c.zero[g]) << c.name << " " << g;
        EXPECT_FLOAT_EQ(gathers[1].elevation_min, c.elevation_min_22) << c.name;
        EXPECT_FLOAT_EQ(gathers[1].elevation_max, c.zero_as_one ? -100.0f : 0.0f) << c.name;
        // Shot 23's source comes from its first trace (k = 2, scalar -10):
        // the trace with scalar 0 moves only its receivers, all at 0.
        EXPECT_NEAR(gathers[2].offset_m, c.offset_23, 1e-4) << c.name;
        EXPECT_EQ(vspsurvey::zero_scalar_warning(gathers),
                  c.zero_as_one
                      ? ""
                      : "vspsurvey: warning: 5 traces have an elevation or coordinate scalar of 0, "
                        "read as 0 (dvel multiplies by it); --zero-scalars-as-one reads them as 1\n");
        // The gather file carries the scalars as read.
        vspsurvey::write_gather(survey, gathers[1], "g22.seg");
        for (const auto& r : seg::testing::read_raw("g22.seg")) {
            EXPECT_EQ(r.header[68], c.zero_as_one ? 1 : 0) << c.name;
            EXPECT_EQ(r.header[69], 0) << c.name;
        }
    }
    vspsurvey::Gather one;
    one.zero_scalar_traces = 1;
    EXPECT_EQ(vspsurvey::zero_scalar_warning({one}),
              "vspsurvey: warning: 1 trace has an elevation or coordinate scalar of 0, read as 0 (dvel "
              "multiplies by it); --zero-scalars-as-one reads it as 1\n");
}

// A gather that cannot be written is named with the program and the file
// it was to become, not the partial file it is written under.
TEST(SurveyInput, GatherWriteFailuresNameTheProgramAndTheGatherFile) {
    ScratchDir dir;
    Shots shots;
    seg::testing::write_trace_records("shots.seg", shots.traces, false, shots.more);
    for (TraceSpec& t : shots.traces) {
        t.sample_interval = -12281;  // -12.281 s: a whole file, an interval no header holds
        t.interval_unit = 2;
    }
    seg::testing::write_trace_records("odd.seg", shots.traces, false, shots.more);
    const struct {
        const char* survey;
        const char* path;
        std::string message;
    } cases[] = {
        {"odd.seg", "g21.seg",
         "vspsurvey: gather 21: cannot write g21.seg: sample interval -12.281000 s does not fit the header"},
        {"shots.seg", "missing/g21.seg",
         "vspsurvey: gather 21: cannot write missing/g21.seg: No such file or directory"},
    };
    for (const auto& c : cases) {
        vspsurvey::SurveyFile survey(c.survey);
        const auto gathers = vspsurvey::scan_survey(survey, vspsurvey::parse_key("ffid"));
        ASSERT_EQ(gathers.size(), 3u);
        try {
            vspsurvey::write_gather(survey, gathers[0], c.path);
            ADD_FAILURE() << c.path << " written";
        } catch (const fields::OutputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(fs::exists(c.path));
        EXPECT_FALSE(fs::exists(seg::partial_name(c.path)));
    }
}

}  // namespace
