// The dvel run through its seams: commands and pauses are recorded, the
// console is captured, every file is written into a scratch directory.
#include "dvel/run/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    int run(std::string_view line) override {
        events.push_back("run:" + std::string(line));
        if (!line.starts_with("gnuplot ")) return 0;
        std::string script(line.substr(8));
        script = script.substr(0, script.find(' '));
        if (!fs::exists(script)) return 1;
        std::istringstream text(read_file(script));
        for (std::string l; std::getline(text, l);) {
            const std::string key = " set output '";
            if (!l.starts_with(key)) continue;
            std::ofstream(l.substr(key.size(), l.find('\'', key.size()) - key.size())) << "plot\n";
        }
        return 0;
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
    seg::testing::write_gather(name, seg::testing::plane_wave_gather(12, 600, 0.001f, 100.0f, 50.0f,
                                                                    kVelocity, 30.0f, 0.05f));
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
    for (const char* f : {"dvelpw.s.lst", "dvel.gp", "dvelqc.gp", "GRYplot.gp", "MSHplot.gp", "CLRplot.gp",
                          "CNTplot.gp"})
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
        " LISTING File: dvelpw.s.lst" + std::string(28, ' ') + "\n"
        " History File: dvel.his\n"
        " POSTSCRIPT Files: dvel.ps and dvelqc.ps\n"
        " GNUPLOT Files: dvel.gp, dvelqc.gp\n"
        " OUTPUT FILES: \n"
        " MSHplot.gp, GRYplot.gp, CLRplot.gp CNTplot.gp \n"
        " clrplot.png, cntplot.png\n"
        " dvel.ps dvelqc.ps\n";
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);

    const std::vector<std::string> expected_events = {
        "run:gnuplot dvelqc.gp", "run:gnuplot dvel.gp",     "run:gnuplot CLRplot.gp ",
        "run:gnuplot CNTplot.gp ", "pause:1", "run: touch CLRplot.gp", "pause:1", "run: touch CNTplot.gp",
        "pause:1", "run: touch dvel.gp", "pause:1", "run: touch dvelqc.gp", "pause:1",
        "run: touch clrplot.png", "pause:1", "run: touch cntplot.png", "pause:1", "run: touch dvel.ps",
        "pause:1", "run: touch dvelqc.ps"};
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
    EXPECT_NE(o.out.find(" ABORT--vmin too large\n"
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
    EXPECT_EQ(read_file("dvel.his"),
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

TEST(Run, ListsGeometryWindowAndDepthIncrement) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    ASSERT_EQ(run_dvel(args("pw.seg", "2500", "4000", "3", "20", "20", "1", "-1")).status, 0);
    const std::string listing = read_file("dvelpw.s.lst");
    const std::string expected =
        "     Trace     Depth     Angle     Cos(0)\n"
        "\n"
        "         1     *****       0.0     1.0000\n";
    EXPECT_NE(listing.find(expected), std::string::npos);
    EXPECT_NE(listing.find("        12     *****       0.0     1.0000\n"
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

// Input problems are refused before any file is written.
struct BadInput {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of the error report
};

class RefusedInput : public ::testing::TestWithParam<BadInput> {};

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
    const auto before = std::distance(fs::directory_iterator("."), fs::directory_iterator());
    const Outcome o = run_dvel(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInput,
    ::testing::Values(
        BadInput{"missing", args("none.seg", "1500", "3000", "5", "20", "20", "1", "0"), "'none.seg'"},
        BadInput{"directory", args(".", "1500", "3000", "5", "20", "20", "1", "0"), "directory"},
        BadInput{"partial", args("short.seg", "1500", "3000", "5", "20", "20", "1", "0"), "no whole trace record"},
        BadInput{"onesample", args("one.seg", "1500", "3000", "5", "20", "20", "1", "0"), "at least 2"},
        BadInput{"zerodt", args("zerodt.seg", "1500", "3000", "5", "20", "20", "1", "0"), "sample interval"},
        BadInput{"frequency", args("pw.seg", "1500", "3000", "5", "10000", "10001", "2", "0"), "10000 Hz"},
        BadInput{"nyquist", args("pw.seg", "1500", "3000", "5", "490", "500", "10", "0"), "Nyquist"},
        BadInput{"delfzero", args("pw.seg", "1500", "3000", "5", "20", "30", "0", "0"), "frequencies"},
        BadInput{"badnumber", args("pw.seg", "15x0", "3000", "5", "20", "30", "10", "0"), "vmin"}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

TEST(Run, WindowWithoutDepthSpanStopsBeforeTheLoop) {
    seg::testing::ScratchDir dir;
    write_plane_wave();
    std::vector<std::string> a = args("pw.seg", "1500", "3000", "5", "20", "20", "1", "0");
    a[1] = a[2] = "300";  // one receiver
    const Outcome o = run_dvel(a);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("spans no depth"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists("dvel.his"));
    EXPECT_FALSE(fs::exists("d00200.seg"));
}

// A single trace has no depth increment; without a frequency to analyse the
// one-trace window is not refused, so the listing shows it.
TEST(Run, SingleTraceGatherListsDepthIncrementZero) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("pw.seg", seg::testing::plane_wave_gather(1, 100, 0.001f, 100.0f, 50.0f,
                                                                        kVelocity, 30.0f));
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
