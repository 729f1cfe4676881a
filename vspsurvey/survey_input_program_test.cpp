// The built vspsurvey on survey files as they come from the field: a
// Seismic Unix (big-endian) file of several shots, a file that is no survey
// at all, and trace files whose scalars are 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/foreign.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::HeaderValue;
using seg::testing::program_dir;
using seg::testing::ProgramRun;
using seg::testing::read_file;
using seg::testing::run_program;
using seg::testing::ScratchDir;
using seg::testing::TraceSpec;

// Shots FFID 101, 102, 103 one after the other, each a plane-wave gather of
// ten receivers 100..550 m deep (500 samples of 1 ms) with its source
// x = 40 s m from the well (coordinate scalar 1); `scalar` is every
// trace's elevation and coordinate scalar.
void write_shots(const std::string& name, bool big_endian, std::int16_t scalar) {
    std::vector<TraceSpec> traces;
    std::vector<std::vector<HeaderValue>> more;
    for (int s = 1; s <= 3; ++s)
        for (TraceSpec t : seg::testing::plane_wave_gather(10, 500, 0.001f, 100.0f, 50.0f, 2000.0f, 30.0f)) {
            t.source_x = 40 * s;
            t.elevation_scalar = t.coordinate_scalar = scalar;
            traces.push_back(t);
            more.push_back({{1, 4, static_cast<std::int32_t>(traces.size())}, {9, 4, 100 + s}});
        }
    seg::testing::write_trace_records(name, traces, big_endian, more);
}

// The lines of `text`, each cut at `width` characters (the inventory's
// columns, whatever columns may follow them).
std::vector<std::string> lines(const std::string& text, std::size_t width = std::string::npos) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, width));
    return out;
}

TEST(SurveyInputProgram, SeismicUnixSurveyInventory) {
    ScratchDir dir;
    write_shots("shots.su", true, 1);
    const ProgramRun r = run_program("vspsurvey", {"--inventory", "shots.su", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string columns =
        "key,traces,samples,interval_s,source_x,source_y,offset_m,elevation_min,elevation_max";
    const std::vector<std::string> rows = lines(read_file("out/gathers.csv"));
    ASSERT_EQ(rows.size(), 4u) << read_file("out/gathers.csv");
    EXPECT_EQ(rows[0].substr(0, columns.size()), columns);
    const char* const expected[] = {"101,10,500,0.001,40,0,40,-550,-100,",
                                    "102,10,500,0.001,80,0,80,-550,-100,",
                                    "103,10,500,0.001,120,0,120,-550,-100,"};
    for (int g = 0; g < 3; ++g) EXPECT_EQ((rows[g + 1] + ",").rfind(expected[g], 0), 0u) << rows[g + 1];
    // Read as little-endian when told so: refused, not misread.
    const ProgramRun forced =
        run_program("vspsurvey", {"--inventory", "--input-format", "seg", "shots.su", "le"});
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(
        forced.err,
        "vspsurvey: 'shots.su' cannot be read as a little-endian trace file: record 1 has a sample count "
        "of -3071\n");
    EXPECT_FALSE(fs::exists("le"));
}

// Records of 257 samples at 257 us read the same in both byte orders
// (0x0101): found little-endian, read big-endian when --input-format says
// so, where FFID 9 (stored little-endian) reads as 9 << 24.
TEST(SurveyInputProgram, InputFormatDecidesAFileBothOrdersRead) {
    ScratchDir dir;
    TraceSpec t;
    t.samples.assign(257, 1.0f);
    t.sample_interval = 257;
    t.interval_unit = 0;
    seg::testing::write_trace_records("both.dat", {t, t, t}, false, {{{9, 4, 9}}, {{9, 4, 9}}, {{9, 4, 9}}});
    const struct {
        std::vector<std::string> options;
        std::string key;
    } cases[] = {{{}, "9,3,257,"},
                 {{"--input-format", "seg"}, "9,3,257,"},
                 {{"--input-format", "be-seg"}, "150994944,3,257,"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = "out" + std::to_string(++n);
        std::vector<std::string> args = {"--inventory"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"both.dat", out});
        const ProgramRun r = run_program("vspsurvey", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> rows = lines(read_file(out + "/gathers.csv"));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].rfind(c.key, 0), 0u) << rows[1];
    }
}

TEST(SurveyInputProgram, RefusedInputsSayWhy) {
    ScratchDir dir;
    { std::ofstream("notes.su") << std::string(4000, 'n'); }
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--inventory", "notes.su", "out"},
         1,
         "vspsurvey: 'notes.su' is neither SEG-Y nor a trace file: as SEG-Y, the sample format code (bytes "
         "3225-3226: 6E 6E) is not a format code in either byte order; as a little-endian trace file, its "
         "4000 "
         "bytes are not a whole number of 113320-byte records of 28270 samples (record 1's count); as a "
         "big-endian trace file, its 4000 bytes are not a whole number of 113320-byte records of 28270 "
         "samples "
         "(record 1's count)\n"},
        {{"--inventory", "--input-format", "su", "notes.su", "out"},
         2,
         "vspsurvey: --input-format: 'su' is not segy, seg or be-seg\nTry 'vspsurvey --help'.\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run_program("vspsurvey", c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists("out"));
    }
}

// A gather that cannot be written (an interval of -12.281 s, which the
// trace file header cannot hold) stops the run naming the program, the
// gather and its file, not the partial file it was written under.
TEST(SurveyInputProgram, GatherThatCannotBeWrittenIsNamed) {
    ScratchDir dir;
    TraceSpec t;
    t.samples.assign(20, 0.0f);
    t.sample_interval = -12281;
    t.interval_unit = 2;
    seg::testing::write_trace_records("odd.seg", {t, t}, false, {{{9, 4, 5}}, {{9, 4, 5}}});
    const std::vector<std::string> args = {"--dvel",  (program_dir() / "dvel-nopause").string(),
                                           "odd.seg", "out",
                                           "100",     "550",
                                           "1500",    "3000",
                                           "9",       "20",
                                           "40",      "10",
                                           "10"};
    const ProgramRun r = run_program("vspsurvey", args);
    EXPECT_EQ(r.status, 1);
    const std::string file = (fs::current_path() / "out" / "5" / "gather.seg").string();
    // The inventory's notes come first: the interval is not a sample
    // interval, and then the gather's own failure.
    EXPECT_EQ(r.err,
              "vspsurvey: 1 of 1 gather has notes (column notes of gathers.csv):\n"
              "  interval -12.281 s: key 5\n"
              "  elevations all equal: key 5\n"
              "vspsurvey: gather 5: cannot write " +
                  file + ": sample interval -12.281000 s does not fit the header\n");
    EXPECT_FALSE(fs::exists(file + ".part"));
}

// Scalars of 0 (Seismic Unix's "no scaling"): read as 0 the receivers all
// lie at elevation 0 and every gather fails, and the inventory and the
// run's summary say how many traces were read so; with
// --zero-scalars-as-one the gathers are analysed.
TEST(SurveyInputProgram, ZeroScalarsWarnedAndReadAsOneOnRequest) {
    ScratchDir dir;
    write_shots("shots.su", true, 0);
    const std::string warning =
        "vspsurvey: warning: 30 traces have an elevation or coordinate scalar of 0, read as 0 (dvel "
        "multiplies "
        "by it); --zero-scalars-as-one reads them as 1\n";
    const ProgramRun inventory = run_program("vspsurvey", {"--inventory", "shots.su", "inv"});
    ASSERT_EQ(inventory.status, 0) << inventory.err;
    EXPECT_EQ(inventory.err,
              "vspsurvey: 3 of 3 gathers have notes (column notes of gathers.csv):\n"
              "  elevations all equal: keys 101-103\n"
              "  zero scalars on 10 traces: keys 101-103\n" +
                  warning);
    // Every gather's source at 0 and its receivers at elevation 0.
    const std::vector<std::string> rows_as_zero = lines(read_file("inv/gathers.csv"));
    ASSERT_EQ(rows_as_zero.size(), 4u);
    for (std::size_t g = 1; g < 4; ++g) {
        std::vector<double> v;
        std::istringstream row(rows_as_zero[g]);
        for (std::string field; v.size() < 9 && std::getline(row, field, ',');) v.push_back(std::stod(field));
        ASSERT_EQ(v.size(), 9u) << rows_as_zero[g];
        EXPECT_EQ(v[0], 100.0 + static_cast<double>(g));
        EXPECT_EQ(v[4], 0.0) << rows_as_zero[g];
        EXPECT_EQ(v[7], 0.0) << rows_as_zero[g];
        EXPECT_EQ(v[8], 0.0) << rows_as_zero[g];
    }

    const std::vector<std::string> analysis = {"100", "550", "1500", "3000", "9", "20", "40", "10", "10"};
    const auto run = [&](const std::vector<std::string>& options, const std::string& outdir) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--dvel", (program_dir() / "dvel-nopause").string(), "shots.su", outdir});
        args.insert(args.end(), analysis.begin(), analysis.end());
        return run_program("vspsurvey", args);
    };
    const ProgramRun as_zero = run({}, "zero");
    EXPECT_EQ(as_zero.status, 1) << as_zero.err;
    EXPECT_NE(as_zero.err.find("3 gathers: 0 complete"), std::string::npos) << as_zero.err;
    EXPECT_NE(as_zero.err.find(warning), std::string::npos) << as_zero.err;
    const ProgramRun as_one = run({"--zero-scalars-as-one"}, "one");
    EXPECT_EQ(as_one.status, 0) << as_one.err;
    EXPECT_NE(as_one.err.find("3 gathers: 3 complete"), std::string::npos) << as_one.err;
    EXPECT_EQ(as_one.err.find("scalar of 0"), std::string::npos) << as_one.err;
    const std::vector<std::string> rows = lines(read_file("one/gathers.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ((rows[1] + ",").rfind("101,10,500,0.001,40,0,40,-550,-100,", 0), 0u) << rows[1];
}

}  // namespace
