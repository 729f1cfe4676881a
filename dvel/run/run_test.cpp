// The dvel run through its seams: commands and pauses are recorded, the
// console is captured, every file is written into a scratch directory.
#include "dvel/run/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "fields/fields.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

namespace fs = std::filesystem;
using seg::testing::read_file;

// Records every command; a gnuplot command acts as gnuplot does as far as the
// run can see: it fails when its script is missing, and otherwise writes
// every file its script names in a "set output '...'" line.
class Recorder : public Commands {
public:
    common::Ending run(std::string_view line) override {
        events.push_back("run:" + std::string(line));
        common::Ending ok;
        ok.status = 0;
        if (!line.starts_with("gnuplot ")) return ok;
        const std::string_view rest = line.substr(8);
        const std::string script(rest.substr(0, rest.find(' ')));
        if (!fs::exists(script)) {
            common::Ending failed;
            failed.status = 1;
            return failed;
        }
        std::istringstream text(read_file(script));
        for (std::string l; std::getline(text, l);) {
            const std::string key = " set output '";
            if (!l.starts_with(key)) continue;
            std::ofstream(l.substr(key.size(), l.find('\'', key.size()) - key.size())) << "plot\n";
        }
        return ok;
    }
    void pause(int seconds) override { events.push_back("pause:" + std::to_string(seconds)); }
    std::vector<std::string> events;
};

struct Outcome {
    int status;
    std::string out, err;
    std::vector<std::string> events;
};

Outcome run_dvel(const std::vector<std::string>& args, const std::string& replies = "") {
    std::istringstream in(replies);
    std::ostringstream out, err;
    Recorder rec;
    Outcome o;
    o.status = dvel::run(args, in, out, err, rec);
    o.out = out.str();
    o.err = err.str();
    o.events = rec.events;
    return o;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Twelve receivers straight below a surface source at depths 100..650 m, a
// 30 Hz Ricker arrival travelling at 2000 m/s, 1 ms sampling.
constexpr float kVelocity = 2000.0f;
void write_plane_wave(const char* name = "pw.seg") {
    seg::testing::write_gather(
        name, seg::testing::plane_wave_gather(12, 600, 0.001f, 100.0f, 50.0f, kVelocity, 30.0f, 0.05f));
}

std::vector<std::string> args(const char* file, const char* vmin, const char* vmax, const char* nvel,
                              const char* fmin, const char* fmax, const char* delf, const char* iskp,
                              const char* ivscn = "0") {
    return {file, "100", "650", vmin, vmax, nvel, fmin, fmax, delf, "10", iskp, ivscn};
}

TEST(Run, PlaneWaveVelocityAtEveryFrequencyAndAllOutputs) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    const Outcome o = run_dvel(args("pw.seg", "1500", "3000", "15", "20", "40", "10", "0"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");

    // Refined velocity within 1 % at every frequency (dvel.his columns).
    const std::vector<std::string> his = lines_of(read_file("dvel.his"));
    ASSERT_EQ(his.size(), 3u);
    for (std::size_t k = 0; k < his.size(); ++k) {
        std::istringstream row(his[k]);
        double f = 0, v = 0;
        row >> f >> v;
        EXPECT_NEAR(f, 20.0 + 10.0 * static_cast<double>(k), 1e-4);
        EXPECT_NEAR(v, kVelocity, 0.01 * kVelocity) << his[k];
        EXPECT_EQ(his[k].size(), 1u + 6u * 15u);
        EXPECT_EQ(his[k].back(), ' ');
    }

    // semblance.dat: nfreq x nvel lines, frequency then trial velocity order,
    // velocities from vmin to vmax.
    const std::vector<std::string> sem = lines_of(read_file("semblance.dat"));
    ASSERT_EQ(sem.size(), 45u);
    for (std::size_t i = 0; i < sem.size(); ++i) {
        std::istringstream row(sem[i]);
        double f = 0, v = 0, s = 0;
        row >> f >> v >> s;
        EXPECT_NEAR(f, 20.0 + 10.0 * static_cast<double>(i / 15), 1e-4);
        if (i % 15 == 0) {
            EXPECT_NEAR(v, 1500.0, 0.01);
        }
        if (i % 15 == 14) {
            EXPECT_NEAR(v, 3000.0, 0.01);
        }
        EXPECT_EQ(sem[i].size(), 44u);
    }

    // Filtered files kept with iskp 0; scan files removed with ivscn 0.
    for (const char* f : {"d00200.seg", "d00300.seg", "d00400.seg"}) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_FALSE(fs::exists("v00200.seg"));
    for (const char* f :
         {"dvelpw.s.lst", "dvel.gp", "dvelqc.gp", "GRYplot.gp", "MSHplot.gp", "CLRplot.gp", "CNTplot.gp"})
        EXPECT_TRUE(fs::exists(f)) << f;

    // The console: summary lines, then the closing sequence.
    const std::vector<std::string> out = lines_of(o.out);
    int summaries = 0;
    for (const std::string& line : out) {
        if (line.rfind("     Freq=", 0) != 0) continue;
        ++summaries;
        ASSERT_EQ(line.size(), 83u) << line;
        EXPECT_EQ(line.substr(16, 7), "  Vel.=");
        EXPECT_EQ(line.substr(line.size() - 16), " golden searches");
    }
    EXPECT_EQ(summaries, 3);
    const std::string tail =
        " Saving Semblance: semblance.dat\n"
        " Generating dvelqc.ps . . . \n"
        " Generating dvel.ps . . . \n"
        " please wait, will display and then save. . .\n"
        " Generating Color Plot clrplt.png . . . \n"
        " please wait, will display and then save. . .\n"
        " Generating Contour Plot cntplt.png . . . \n"
        " \n"
        " Traces Processed =    12\n"
        " LISTING File: dvelpw.s.lst" +
        std::string(28, ' ') +
        "\n"
        " History File: dvel.his\n"
        " POSTSCRIPT Files: dvel.ps and dvelqc.ps\n"
        " GNUPLOT Files: dvel.gp, dvelqc.gp\n"
        " OUTPUT FILES: \n"
        " MSHplot.gp, GRYplot.gp, CLRplot.gp CNTplot.gp \n"
        " clrplot.png, cntplot.png\n"
        " dvel.ps dvelqc.ps\n";
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);

    const std::vector<std::string> expected_events = {"run:gnuplot dvelqc.gp",
                                                      "run:gnuplot dvel.gp",
                                                      "run:gnuplot CLRplot.gp ",
                                                      "run:gnuplot CNTplot.gp ",
                                                      "pause:1",
                                                      "run: touch CLRplot.gp",
                                                      "pause:1",
                                                      "run: touch CNTplot.gp",
                                                      "pause:1",
                                                      "run: touch dvel.gp",
                                                      "pause:1",
                                                      "run: touch dvelqc.gp",
                                                      "pause:1",
                                                      "run: touch clrplot.png",
                                                      "pause:1",
                                                      "run: touch cntplot.png",
                                                      "pause:1",
                                                      "run: touch dvel.ps",
                                                      "pause:1",
                                                      "run: touch dvelqc.ps"};
    EXPECT_EQ(o.events, expected_events);
}

TEST(Run, HistoryGrowsRunAfterRunAndFilteredFilesFollowIskp) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "9", "20", "30", "10", "-1")).status, 0);
    const std::string first = read_file("dvel.his");
    EXPECT_EQ(lines_of(first).size(), 2u);
    EXPECT_FALSE(fs::exists("d00200.seg"));  // iskp -1 deletes
    EXPECT_FALSE(fs::exists("d00300.seg"));

    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "9", "20", "30", "10", "-1")).status, 0);
    const std::string second = read_file("dvel.his");
    EXPECT_EQ(lines_of(second).size(), 4u);
    EXPECT_EQ(second.substr(0, first.size()), first);
}

TEST(Run, ReuseOfFilteredFilesGivesTheSameListing) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "9", "20", "22", "1", "0")).status, 0);
    const std::string made = read_file("dvelpw.s.lst");
    const Outcome reuse = run_dvel(args("pw.seg", "1500", "3000", "9", "20", "22", "1", "1"));
    ASSERT_EQ(reuse.status, 0) << reuse.err;
    std::string reused = read_file("dvelpw.s.lst");
    const std::string iskp1 = "   iskp=     1\n", iskp0 = "   iskp=     0\n";
    ASSERT_NE(reused.find(iskp1), std::string::npos);
    reused.replace(reused.find(iskp1), iskp1.size(), iskp0);
    EXPECT_EQ(reused, made);
    EXPECT_NE(reuse.out.find("  \n  FREQUENCY=     21.0\n"), std::string::npos) << reuse.out;
}

TEST(Run, ReuseCutsTheFrequencyToOneDecimal) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "5", "10", "10.25", ".25", "0")).status, 0);
    EXPECT_TRUE(fs::exists("d00100.seg"));
    EXPECT_TRUE(fs::exists("d00102.seg"));
    const Outcome reuse = run_dvel(args("pw.seg", "1500", "3000", "5", "10", "10.25", ".25", "1"));
    ASSERT_EQ(reuse.status, 0) << reuse.err;
    EXPECT_NE(reuse.out.find("  FREQUENCY=     10.2\n"), std::string::npos);
    EXPECT_NE(read_file("dvelpw.s.lst").find("  FREQUENCY=       10.2\n"), std::string::npos);
    const std::vector<std::string> his = lines_of(read_file("dvel.his"));
    ASSERT_EQ(his.size(), 4u);
    EXPECT_EQ(his[3].substr(0, 15), "  0.1020000E+02");
}

TEST(Run, ReuseWithoutFilteredFileAborts) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    const Outcome o = run_dvel(args("pw.seg", "1500", "3000", "5", "20", "20", "1", "1"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("\n  ABORT--Filter file missing\n"), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists("d00200.seg"));
}

TEST(Run, ScanMaximumAtAnEndGivesARowOfZeros) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    // The true 2000 m/s lies below every trial velocity.
    const Outcome o = run_dvel(args("pw.seg", "2500", "4000", "5", "20", "30", "10", "-1"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(
        o.out.find(" ABORT--vmin too large\n"
                   "     Freq=  20.0  Vel.=    0.0 m/s    +/-   0.  SEMB= 0.00000     0 golden searches\n"),
        std::string::npos)
        << o.out;
    const std::string listing = read_file("dvelpw.s.lst");
    const std::string table =
        "--------------------------------------------------\n"
        "   BODY WAVE DISPERSION CURVE\n"
        "   (Golden Section Search)\n"
        "\n"
        "      Frequency     Phase Vel.     +/- m/s      Semblance       Tbar       Tvar\n"
        "\n"
        "          20.00           0.00     0.000000         0.0000     0.0000     0.0000\n"
        "          30.00           0.00     0.000000         0.0000     0.0000     0.0000\n";
    ASSERT_GE(listing.size(), table.size());
    EXPECT_EQ(listing.substr(listing.size() - table.size()), table);
    EXPECT_EQ(
        read_file("dvel.his"),
        "  0.2000000E+02  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00 \n"
        "  0.3000000E+02  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00 \n");
}

TEST(Run, VelocityScanFilesHoldEveryAlignedWindow) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "4", "20", "20", "1", "-1", "1")).status, 0);
    EXPECT_EQ(seg::testing::read_raw("v00200.seg").size(), 4u * (12u + 2u));
}

TEST(Run, NoFrequencyKeepsAnOldSemblanceTableAndStillRenders) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    { std::ofstream("semblance.dat") << "old\n"; }
    const Outcome o = run_dvel(args("pw.seg", "1500", "3000", "5", "30", "20", "1", "0"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file("semblance.dat"), "old\n");
    EXPECT_EQ(read_file("dvel.his"), "");
    EXPECT_EQ(o.events.front(), "run:gnuplot dvelqc.gp");
}

// Without a frequency, the run draws on what an earlier run left: its
// quality-control script (not rewritten) and its semblance table.
TEST(Run, NoFrequencyDrawsTheEarlierScriptsWithoutRewritingThem) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "5", "20", "30", "10", "-1")).status, 0);
    const std::string script = read_file("dvelqc.gp"), table = read_file("semblance.dat");
    fs::remove("dvelqc.ps");
    fs::remove("clrplot.png");
    const Outcome o = run_dvel(args("pw.seg", "1500", "3000", "5", "30", "20", "1", "-1"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file("dvelqc.gp"), script);
    EXPECT_EQ(read_file("semblance.dat"), table);
    EXPECT_TRUE(fs::exists("dvelqc.ps"));
    EXPECT_TRUE(fs::exists("clrplot.png"));
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_FALSE(e.path().filename().string().starts_with(".dvel-run.")) << e.path();
}

// A run that stops mid-run with a message (a filtered file to reuse that
// has become unreadable by the time the loop reaches it) leaves every output
// of the earlier run as it was, the unreadable file too, and says so after
// its message.
TEST(Run, StopMidRunKeepsTheEarlierOutputs) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "9", "20", "30", "10", "0")).status, 0);
    // The 30 Hz file emptied once the run has recorded 20 Hz.
    struct EmptiesAFile : Recorder {
        void reached(std::string_view point) override {
            if (point == "frequency") std::ofstream("../d00300.seg", std::ios::trunc);
        }
    } rec;
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator("."))
        before[e.path().filename().string()] = read_file(e.path());
    std::istringstream in;
    std::ostringstream out, err;
    const int status =
        dvel::run(args("pw.seg", "1500", "3000", "9", "20", "30", "10", "1"), in, out, err, rec);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.str().find("\n  ABORT--Filter file missing\n"), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), "dvel: the run did not complete; the outputs of the earlier run are kept\n");
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator("."))
        after[e.path().filename().string()] = read_file(e.path());
    before["d00300.seg"] = "";
    EXPECT_EQ(after, before);
}

TEST(Run, ListsGeometryWindowAndDepthIncrement) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "2500", "4000", "3", "20", "20", "1", "-1")).status, 0);
    const std::string listing = read_file("dvelpw.s.lst");
    const std::string expected =
        "     Trace     Depth     Angle     Cos(0)\n"
        "\n"
        "         1     100.0       0.0     1.0000\n";
    EXPECT_NE(listing.find(expected), std::string::npos);
    EXPECT_NE(listing.find("        12     650.0       0.0     1.0000\n"
                           "  Depth increment=     -50.00\n"
                           "   emin=    100.0 Trace#=    1\n"
                           "   emax=    650.0 Trace#=   12\n"
                           "   zmin=    100.0\n"
                           "   zmax=    650.0\n"
                           "--------------------------------------------------\n"
                           "  FREQUENCY=       20.0\n"),
              std::string::npos)
        << listing;
}

// Values too wide for their fields keep their digits on the console line and
// in the listing: fewer decimals in the same width, or a wider field when the
// whole part alone is wider (a velocity of 123456.7 m/s with an uncertainty
// of 12345.6 m/s, a receiver 12345.6 m below the datum).
TEST(Run, WideValuesKeepTheirDigitsOnTheConsoleAndInTheListing) {
    seg::testing::ScratchDir dir;
    auto s = std::make_unique<RunState>();
    s->nfreq = 1;
    s->table.assign(1, DispersionRow{});
    s->listing.open("wide.lst");
    s->history.open("dvel.his");
    s->geometry.elev[1] = -12345.6f;
    s->geometry.depth[1] = 123456.7f;
    FrequencyAnalysis& a = s->current;
    a.vtrial = {1500.0f, 1234567.0f, 3000.0f};
    a.semblance = {0.1f, 0.5f, 0.2f};
    a.ibest = 2;
    a.searched = true;
    a.shifts = {0.0f};
    a.row = DispersionRow{20.0f, 123456.7f, 12345.6f, 0.5f, 0.001f, 0.002f};
    std::ostringstream out;
    record_frequency(*s, 1, out);
    dispersion_table(*s);
    s->listing.close();
    EXPECT_EQ(out.str(),
              "     Freq=  20.0  Vel.=123457. m/s    +/-12346.  SEMB= 0.50000     0 golden searches\n");
    const std::string listing = read_file("wide.lst");
    for (const char* line : {
             "  Velocity=1234567. Semblance=    0.5000\n",
             "     Velocity=123456.703 Average Shift (sec.)=   0.00100\n",
             "      1  -12345.6  123456.7     0.00000\n",
             "          20.00      123456.70   12345.5996         0.5000     0.0010     0.0020\n",
         })
        EXPECT_NE(listing.find(line), std::string::npos) << line << " in\n" << listing;
    EXPECT_EQ(listing.find('*'), std::string::npos) << listing;
}

// Input problems are refused before any file is written.
// What a refused run must leave as it was: the current directory.
using seg::testing::changes;
using seg::testing::snapshot;

// The plane-wave gather with one record changed: its own sample count, or one
// sample.
void write_altered_gather(const char* name, int record, int sample_count, int sample = 0, float value = 0) {
    auto traces = seg::testing::plane_wave_gather(12, 600, 0.001f, 100.0f, 50.0f, kVelocity, 30.0f, 0.05f);
    if (sample > 0)
        traces[static_cast<std::size_t>(record - 1)].samples[static_cast<std::size_t>(sample - 1)] = value;
    seg::testing::write_gather(name, traces);
    // The sample count field (bytes 115-116, little-endian) of the record.
    std::fstream file(name, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((record - 1) * (240 + 4 * 600) + 114);
    const auto count = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample_count));
    file.put(static_cast<char>(count & 0xff)).put(static_cast<char>(count >> 8));
}

// Filtered files of 20 Hz for reuse that do not come from pw.seg.
void write_foreign_filtered_files() {
    // Another gather's shape: 11 traces.
    seg::testing::write_gather("d00200.seg", seg::testing::plane_wave_gather(11, 600, 0.001f, 100.0f, 50.0f,
                                                                             kVelocity, 30.0f, 0.05f));
    // 500 samples a trace.
    seg::testing::write_gather("d00210.seg", seg::testing::plane_wave_gather(12, 500, 0.001f, 100.0f, 50.0f,
                                                                             kVelocity, 30.0f, 0.05f));
    // 2 ms sampling.
    auto slow = seg::testing::plane_wave_gather(12, 600, 0.001f, 100.0f, 50.0f, kVelocity, 30.0f, 0.05f);
    for (auto& t : slow) t.sample_interval = 2000;
    seg::testing::write_gather("d00220.seg", slow);
    // A whole gather cut short in its last record, as a killed write leaves it.
    write_plane_wave("d00230.seg");
    fs::resize_file("d00230.seg", fs::file_size("d00230.seg") - 100);
    // Record 7 holding fewer samples.
    write_altered_gather("d00240.seg", 7, 300);
    // One that fits the gather's shape.
    write_plane_wave("d00180.seg");
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of the error report
    int status = 1;       // 2: the command line itself cannot be used
};

class RefusedInput : public ::testing::TestWithParam<BadInput> {};

// A refused run exits 1 with its reason on standard error, before it creates,
// truncates or removes any file: an earlier run's listing, history and
// filtered files stay as they were.
TEST_P(RefusedInput, ExitsOneWithAMessageAndWritesNothing) {
    const BadInput& c = GetParam();
    seg::testing::ScratchDir dir;
    write_plane_wave();
    seg::testing::TraceSpec one;
    one.samples = {1.0f};
    seg::testing::write_gather("one.seg", {one});
    seg::testing::TraceSpec zero_dt;
    zero_dt.samples = {1.0f, 2.0f, 3.0f};
    zero_dt.sample_interval = 0;
    seg::testing::write_gather("zerodt.seg", {zero_dt});
    { std::ofstream("short.seg") << std::string(100, 'x'); }
    // Record 1 claims 32767 samples; the file holds far fewer bytes.
    write_altered_gather("huge.seg", 1, 32767);
    write_altered_gather("shorter.seg", 5, 300);
    write_altered_gather("longer.seg", 5, 601);
    write_altered_gather("zero.seg", 12, 0);
    write_altered_gather("negative.seg", 2, -7);
    write_altered_gather("nan.seg", 4, 600, 123, std::numeric_limits<float>::quiet_NaN());
    write_altered_gather("inf.seg", 12, 600, 600, -std::numeric_limits<float>::infinity());
    write_foreign_filtered_files();
    fs::create_directory("d00250.seg");
    // What an earlier run left.
    { std::ofstream("dvelpw.s.lst") << "earlier listing\n"; }
    { std::ofstream("dvel.his") << "earlier history\n"; }
    { std::ofstream("semblance.dat") << "earlier semblance\n"; }
    const auto before = snapshot();
    const Outcome o = run_dvel(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(changes(before, snapshot()), "");
}

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInput,
    ::testing::Values(
        BadInput{"missing", args("none.seg", "1500", "3000", "5", "20", "20", "1", "0"), "'none.seg'"},
        BadInput{"directory", args(".", "1500", "3000", "5", "20", "20", "1", "0"), "directory"},
        BadInput{"partial", args("short.seg", "1500", "3000", "5", "20", "20", "1", "0"),
                 "no whole trace record"},
        BadInput{"hugecount", args("huge.seg", "1500", "3000", "5", "20", "20", "1", "0"),
                 "no whole trace record"},
        BadInput{"onesample", args("one.seg", "1500", "3000", "5", "20", "20", "1", "0"), "at least 2"},
        BadInput{"zerodt", args("zerodt.seg", "1500", "3000", "5", "20", "20", "1", "0"), "sample interval"},
        BadInput{"shorterrecord", args("shorter.seg", "1500", "3000", "5", "20", "20", "1", "0"),
                 "'shorter.seg': record 5 holds 300 samples, record 1 holds 600"},
        BadInput{"longerrecord", args("longer.seg", "1500", "3000", "5", "20", "20", "1", "0"),
                 "record 5 holds 601 samples, record 1 holds 600"},
        BadInput{"zerorecord", args("zero.seg", "1500", "3000", "5", "20", "20", "1", "0"),
                 "record 12 holds 0 samples, record 1 holds 600"},
        BadInput{"negativerecord", args("negative.seg", "1500", "3000", "5", "20", "20", "1", "0"),
                 "record 2 holds -7 samples, record 1 holds 600"},
        BadInput{
            "nan", args("nan.seg", "1500", "3000", "5", "20", "20", "1", "0"),
            "'nan.seg': trace 4 of the window (traces 1 to 12) holds a non-finite sample: sample 123 is NaN"},
        BadInput{
            "infinite", args("inf.seg", "1500", "3000", "5", "20", "20", "1", "0"),
            "trace 12 of the window (traces 1 to 12) holds a non-finite sample: sample 600 is -Infinity"},
        BadInput{"frequency", args("pw.seg", "1500", "3000", "5", "10000", "10001", "2", "0"), "10000 Hz"},
        BadInput{"nyquist", args("pw.seg", "1500", "3000", "5", "490", "500", "10", "0"), "Nyquist"},
        BadInput{"delfzero", args("pw.seg", "1500", "3000", "5", "20", "30", "0", "0"), "frequencies"},
        BadInput{"fminzero", args("pw.seg", "1500", "3000", "5", "0", "20", "10", "0"),
                 "frequency 0.00 Hz of the series is not positive"},
        BadInput{"fminnegativezero", args("pw.seg", "1500", "3000", "5", "-0", "20", "10", "0"),
                 "frequency 0.00 Hz of the series is not positive"},
        BadInput{"fminempty", args("pw.seg", "1500", "3000", "5", " ", "20", "10", "0"), "is not positive"},
        BadInput{"fminnegative", args("pw.seg", "1500", "3000", "5", "-10", "20", "10", "0"),
                 "is not positive"},
        BadInput{"codedzero", args("pw.seg", "1500", "3000", "5", "0.05", "0.05", "1", "1"),
                 "frequency 0.05 Hz of the series (analysed as 0.0 Hz with iskp 1) is not positive"},
        BadInput{"bandwidthzero",
                 {"pw.seg", "100", "650", "1500", "3000", "5", "20", "20", "1", "0", "0", "0"},
                 "the bandwidth bwd of 0.00 Hz is not positive"},
        BadInput{"window",
                 {"pw.seg", "300", "300", "1500", "3000", "5", "20", "20", "1", "10", "0", "0"},
                 "spans no depth"},
        BadInput{"reusemissing", args("pw.seg", "1500", "3000", "5", "26", "26", "1", "1"),
                 "cannot reuse filtered file 'd00260.seg' of 26.00 Hz (iskp 1): it is missing"},
        BadInput{"reuselater", args("pw.seg", "1500", "3000", "5", "18", "19", "1", "1"),
                 "cannot reuse filtered file 'd00190.seg' of 19.00 Hz (iskp 1): it is missing"},
        BadInput{"reuserecords", args("pw.seg", "1500", "3000", "5", "20", "20", "1", "1"),
                 "'d00200.seg' of 20.00 Hz (iskp 1): it holds 11 records, the gather 12 traces"},
        BadInput{"reusesamples", args("pw.seg", "1500", "3000", "5", "21", "21", "1", "1"),
                 "'d00210.seg' of 21.00 Hz (iskp 1): its records hold 500 samples, the gather's 600"},
        BadInput{"reuseinterval", args("pw.seg", "1500", "3000", "5", "22", "22", "1", "1"),
                 "its sample interval is 0.002000 s, the gather's 0.001000 s"},
        BadInput{"reusepartial", args("pw.seg", "1500", "3000", "5", "23", "23", "1", "1"),
                 "'d00230.seg' of 23.00 Hz (iskp 1): it ends in a partial record"},
        BadInput{"reuseoddrecord", args("pw.seg", "1500", "3000", "5", "24", "24", "1", "1"),
                 "'d00240.seg' of 24.00 Hz (iskp 1): record 7 holds 300 samples, record 1 holds 600"},
        BadInput{
            "directoryonfilteredname", args("pw.seg", "1500", "3000", "5", "25", "25", "1", "0"),
            "'d00250.seg' stands where this run writes a trace file of 25.00 Hz and is not a regular file"},
        BadInput{"badnumber", args("pw.seg", "15x0", "3000", "5", "20", "30", "10", "0"),
                 "dvel: vmin: cannot read '15x0' as a real number\nTry 'dvel --help'.\n", 2}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

// A history file whose last line has no line end keeps its bytes, and the
// new lines start on a line of their own; a run that writes no line adds
// nothing.
TEST(Run, HistoryWithoutAFinalLineEndGetsOneBeforeTheNewLines) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    { std::ofstream("dvel.his") << "earlier line\nlast line, no end"; }
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "5", "30", "20", "1", "-1")).status, 0);
    EXPECT_EQ(read_file("dvel.his"), "earlier line\nlast line, no end");
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "5", "20", "20", "1", "-1")).status, 0);
    const std::vector<std::string> his = lines_of(read_file("dvel.his"));
    ASSERT_EQ(his.size(), 3u);
    EXPECT_EQ(his[1], "last line, no end");
    EXPECT_EQ(his[2].substr(0, 15), "  0.2000000E+02");
}

// The semblance table is there after every run: created empty when absent
// even when no line is written, an existing one left as it was.
TEST(Run, SemblanceTableIsCreatedEvenWithoutALine) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "1500", "3000", "5", "30", "20", "1", "-1")).status, 0);
    EXPECT_TRUE(fs::is_regular_file("semblance.dat"));
    EXPECT_EQ(fs::file_size("semblance.dat"), 0u);
}

// A second run in a directory that a run is using stops at once and touches
// nothing; the lock goes with the run that held it.
TEST(Run, OneRunPerDirectory) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    { std::ofstream("dvel.his") << "earlier history\n"; }
    // The lock another run would hold, released when the descriptor is
    // closed (here, or on the way out of a failed assertion).
    struct HeldLock {
        int fd = ::open(".", O_RDONLY | O_DIRECTORY);
        ~HeldLock() { release(); }
        void release() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } held;
    ASSERT_GE(held.fd, 0);
    ASSERT_EQ(::flock(held.fd, LOCK_EX | LOCK_NB), 0);
    const auto before = snapshot();
    const Outcome o = run_dvel(args("pw.seg", "1500", "3000", "5", "20", "20", "1", "0"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("dvel: another dvel run is using the directory"), std::string::npos) << o.err;
    EXPECT_EQ(changes(before, snapshot()), "");
    held.release();
    EXPECT_EQ(run_dvel(args("pw.seg", "1500", "3000", "5", "20", "20", "1", "0")).status, 0);
}

// A deep window (600 receivers over 6 km) whose uncertainty overflows single
// precision gets a finite one, of the size the arrival-time fit gives.
TEST(Run, DeepWindowHasAFiniteUncertainty) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("deep.seg", seg::testing::plane_wave_gather(600, 1700, 0.002f, 100.0f, 10.0f,
                                                                           kVelocity, 20.0f, 0.05f));
    const Outcome o =
        run_dvel({"deep.seg", "100", "6090", "1800", "2300", "11", "20", "20", "1", "10", "-1", "0"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> his = lines_of(read_file("dvel.his"));
    ASSERT_EQ(his.size(), 1u);
    EXPECT_EQ(his[0].find("Inf"), std::string::npos) << his[0];
    std::istringstream row(his[0]);
    float freq = 0, vel = 0, verr = -1;
    row >> freq >> vel >> verr;
    EXPECT_NEAR(vel, kVelocity, 2.0f);
    // The standard error of the slope 1/v of a straight-line fit of arrival
    // time against depth, carried over to velocity, with the time error of
    // one 2 ms sample (the residual shifts spread less): v^2 dt / sqrt(sum of
    // (z - mean z)^2), the sum over 600 depths every 10 m being
    // 100 * 600 * (600^2 - 1) / 12.
    const double expected =
        double(vel) * vel * 0.002 / std::sqrt(100.0 * 600.0 * (600.0 * 600.0 - 1.0) / 12.0);
    EXPECT_NEAR(verr, expected, 0.001 * expected);
}

// A single trace has no depth increment; without a frequency to analyse the
// one-trace window is not refused, so the listing shows it.
TEST(Run, SingleTraceGatherListsDepthIncrementZero) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather(
        "pw.seg", seg::testing::plane_wave_gather(1, 100, 0.001f, 100.0f, 50.0f, kVelocity, 30.0f));
    const Outcome o = run_dvel(args("pw.seg", "1500", "3000", "5", "30", "20", "1", "0"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(read_file("dvelpw.s.lst").find("  Depth increment=       0.00\n"), std::string::npos);
}

TEST(Run, PathInTheInputNameDoesNotMoveTheListing) {
    seg::testing::ScratchDir dir;
    fs::create_directory("data");
    write_plane_wave("data/pw.seg");
    const Outcome o = run_dvel(args("data/pw.seg", "2500", "4000", "3", "20", "20", "1", "-1"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists("dveldata.lst"));
    const std::string listing = read_file("dveldata.lst");
    EXPECT_NE(listing.find(" Output File: dveldata.seg"), std::string::npos);
}

TEST(Run, InputNamedLikeAFilteredFileIsNotDeleted) {
    seg::testing::ScratchDir dir;
    write_plane_wave("d00200.seg");
    const std::string before = read_file("d00200.seg");
    const Outcome o = run_dvel(args("d00200.seg", "1500", "3000", "5", "20", "30", "10", "0"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("'d00200.seg' is the output file 'd00200.seg'"), std::string::npos) << o.err;
    EXPECT_EQ(read_file("d00200.seg"), before);
    EXPECT_FALSE(fs::exists("dveld002.lst"));
}

TEST(Run, HelpTouchesNoFile) {
    seg::testing::ScratchDir dir;
    const Outcome o = run_dvel({"-h"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(fs::is_empty("."));
    EXPECT_TRUE(o.events.empty());
}

TEST(Run, EndOfInputWhileAwaitingAReplyExitsNonZero) {
    seg::testing::ScratchDir dir;
    const Outcome o = run_dvel({}, "pw.seg\n100\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("end of input"), std::string::npos);
    EXPECT_TRUE(fs::is_empty("."));
}

}  // namespace
}  // namespace dvel
