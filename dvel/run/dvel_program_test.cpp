// The built dvel program run as a user runs it, in a scratch directory, with
// the real gnuplot and touch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::Environment;
using seg::testing::ProgramRun;
using seg::testing::read_file;
using seg::testing::run_program;

// The built dvel is "dvel"; "dvel-nopause" is the same program without the
// eight one-second pauses of its closing touches, for the tests that only
// look at what a run writes.
constexpr const char* kNoPause = "dvel-nopause";

bool have_gnuplot() { return !seg::testing::on_path("gnuplot").empty(); }

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void write_gather() {
    seg::testing::write_gather(
        "vsp.seg", seg::testing::plane_wave_gather(10, 500, 0.001f, 100.0f, 50.0f, 2000.0f, 30.0f, 0.05f));
}

const std::vector<std::string> kArgs = {"vsp.seg", "100", "550", "1500", "3000", "9",
                                        "20",      "40",  "10",  "10",   "-1",   "0"};

TEST(DvelProgram, RendersEveryOutputWithGnuplot) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed: rendering not checked";
    seg::testing::ScratchDir dir;
    write_gather();
    const ProgramRun r = run_program("dvel", kArgs);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f :
         {"dvelvsp..lst", "dvel.his", "semblance.dat", "dvel.gp", "dvelqc.gp", "GRYplot.gp", "MSHplot.gp",
          "CLRplot.gp", "CNTplot.gp", "dvel.ps", "dvelqc.ps", "clrplot.png", "cntplot.png"})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(read_file("dvel.ps").rfind("%!PS", 0), 0u);
    EXPECT_EQ(count(read_file("dvelqc.ps"), "%%Page:"), 3);
    EXPECT_NE(r.out.find(" Traces Processed =    10\n LISTING File: dvelvsp..lst"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 19), " dvel.ps dvelqc.ps\n");
    // The closing touches give the eight files increasing modification times.
    EXPECT_LT(fs::last_write_time("CLRplot.gp"), fs::last_write_time("dvelqc.ps"));
    EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
}

// Without gnuplot (or touch) on PATH the run still writes every result and
// its whole closing summary, names each plot it could not render, and ends
// with status 3.
TEST(DvelProgram, CompletesWithoutGnuplotOrTouchAndNamesEveryMissingPlot) {
    seg::testing::ScratchDir dir;
    write_gather();
    fs::create_directory("emptybin");
    Environment empty_path("PATH", (fs::current_path() / "emptybin").string());
    const ProgramRun r = run_program(kNoPause, kArgs, "run.stdout", empty_path.vars());
    ASSERT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find(" GNUPLOT Files: dvel.gp, dvelqc.gp\n"), std::string::npos);
    EXPECT_NE(r.out.find(" dvel.ps dvelqc.ps\n"), std::string::npos);
    EXPECT_TRUE(fs::exists("dvel.gp"));
    EXPECT_FALSE(fs::exists("dvel.ps"));
    // Only dvel's own lines: none of the command interpreter's "not found".
    std::size_t at = 0;
    for (const char* line : {"dvel: plot 'dvelqc.ps' was not made: 'gnuplot dvelqc.gp' could not be run (is "
                             "gnuplot installed and on PATH?)\n",
                             "dvel: plot 'dvel.ps' was not made: 'gnuplot dvel.gp' could not be run (is "
                             "gnuplot installed and on PATH?)\n",
                             "dvel: plot 'clrplot.png' was not made: 'gnuplot CLRplot.gp' could not be run "
                             "(is gnuplot installed and on PATH?)\n",
                             "dvel: plot 'cntplot.png' was not made: 'gnuplot CNTplot.gp' could not be run "
                             "(is gnuplot installed and on PATH?)\n"}) {
        at = r.err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << r.err;
    }
    // The eight missing touches in one line.
    EXPECT_NE(r.err.find("dvel: 'touch' could not be run (is it installed and on PATH?); 8 of the 8 closing "
                         "touches failed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count(r.err, "dvel: "), 5) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 5) << r.err;
    EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
}

// gnuplot that cannot write one plot (a directory stands on its name): that
// plot is named, the others are rendered, the run completes with status 3.
TEST(DvelProgram, PlotGnuplotCannotWriteIsReported) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed: rendering not checked";
    seg::testing::ScratchDir dir;
    write_gather();
    fs::create_directory("dvel.ps");
    const ProgramRun r = run_program(kNoPause, kArgs);
    ASSERT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("dvel: plot 'dvel.ps' was not made: 'gnuplot dvel.gp' "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("dvelqc.ps' was not made"), std::string::npos) << r.err;
    EXPECT_EQ(count(read_file("dvelqc.ps"), "%%Page:"), 3);
    EXPECT_TRUE(fs::is_regular_file("cntplot.png"));
    EXPECT_EQ(r.out.substr(r.out.size() - 19), " dvel.ps dvelqc.ps\n");
}

// True when a file whose name ends with `suffix` is in the current directory
// or a folder of it (a run's staging folder).
bool exists_matching(const std::string& suffix) {
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(".", ec); !ec && e != fs::recursive_directory_iterator();
         e.increment(ec))
        if (e->path().filename().string().ends_with(suffix)) return true;
    return false;
}

// A run killed while it filters leaves no short filtered file under its own
// name (its files are in its staging folder); a second run started meanwhile in the same
// directory stops at once; a later reuse run refuses the series instead of
// analysing a short file.
TEST(DvelProgram, KilledRunLeavesNoShortFilteredFileToReuse) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather(
        "vsp.seg", seg::testing::plane_wave_gather(400, 4000, 0.0005f, 100.0f, 5.0f, 2000.0f, 30.0f, 0.05f));
    const std::vector<std::string> a = {"vsp.seg", "100", "2095", "1500", "3000", "9",
                                        "20",      "90",  "10",   "10",   "0",    "0"};
    const pid_t pid =
        seg::testing::start_program(seg::testing::program_dir() / kNoPause, a, ".", "out.txt", "err.txt");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 2000 && !exists_matching(".seg.part"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(exists_matching(".seg.part")) << "the run wrote no filtered file";

    const ProgramRun second = run_program(kNoPause, a, "second.txt");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another dvel run is using the directory"), std::string::npos) << second.err;

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Every filtered file under its own name is whole: as many records as the
    // gather, each of 4000 samples.
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.size() == 10 && name[0] == 'd' && name.ends_with(".seg")) {
            EXPECT_EQ(fs::file_size(name), 400u * (240u + 4u * 4000u)) << name;
        }
    }
    std::vector<std::string> reuse = a;
    reuse[10] = "1";
    const ProgramRun again = run_program(kNoPause, reuse, "again.txt");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("(iskp 1): it is missing; run with iskp 0 to write it"), std::string::npos)
        << again.err;
}

// Runs a system tool found on PATH (not a program of ours) in the current
// directory, its output discarded: its exit status, -1 when it is missing or
// did not exit normally.
int run_tool(const std::string& name, const std::vector<std::string>& args) {
    const fs::path tool = seg::testing::on_path(name);
    if (tool.empty()) return -1;
    return seg::testing::finish_program(
        seg::testing::start_program(tool, args, fs::current_path(), "/dev/null", "/dev/null"));
}

// A full disk while a filtered file is written: the run stops with a message
// naming the file, and neither a short filtered file nor its partial file
// is left. Needs a small file system of its own (tmpfs, mounted as root).
TEST(DvelProgram, FullDiskLeavesNoShortFilteredFile) {
    seg::testing::ScratchDir dir;
    fs::create_directory("small");
    if (run_tool("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", "small"}) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        ~Unmount() { (void)run_tool("umount", {"small"}); }
    } unmount;
    fs::current_path("small");
    write_gather();  // 10 traces of 500 samples: 22 KB
    std::vector<std::string> keep = kArgs;
    keep[10] = "0";  // iskp 0: the filtered files are written and kept
    const ProgramRun r = run_program(kNoPause, keep);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write trace file 'd00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\ndvel: the run did not complete; the outputs of the earlier run are kept\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists_matching(".part"));
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_FALSE(e.path().filename().string().starts_with(".dvel-run.")) << e.path() << " left behind";
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.size() == 10 && name[0] == 'd' && name.ends_with(".seg")) {
            EXPECT_EQ(fs::file_size(name), 10u * (240u + 4u * 500u)) << name;
        }
    }
    fs::current_path("..");
}

// Standard output closed or full: the console lines go nowhere, never into
// an output file, and a failed write of the help is an error.
TEST(DvelProgram, ClosedOrFullStandardOutput) {
    seg::testing::ScratchDir dir;
    write_gather();
    Environment no_gnuplot("PATH", "/nonexistent");
    const ProgramRun closed = seg::testing::run_program_stdout_closed(kNoPause, kArgs, no_gnuplot.vars());
    EXPECT_EQ(closed.status, 3) << closed.err;  // no gnuplot on PATH
    EXPECT_EQ(read_file("dvelvsp..lst").find("Freq="), std::string::npos);
    EXPECT_EQ(read_file("dvelvsp..lst").find("Traces Processed"), std::string::npos);
    EXPECT_EQ(count(read_file("dvel.his"), "\n"), 3);

    const ProgramRun help = run_program(kNoPause, {"-h"}, "/dev/full");
    EXPECT_EQ(help.status, 1);
    EXPECT_NE(help.err.find("dvel: cannot write standard output"), std::string::npos) << help.err;
}

// The listing as a user reads it: a land well whose surface lies 210 m above
// the datum, receivers from +200 m down to -270 m every 10 m (depths 10 to
// 480 m below the source). EMIN 100 and EMAX -200 select the receivers at
// +100 and -200 (depths 110 to 410 m), not the one at +200 that has the same
// magnitude, and the listing and the console say which rule matched them.
// Depths of 100 m and more keep their digits in the GEOMETRY table.
TEST(DvelProgram, LandWellWindowMatchedBySignedElevation) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("land.seg", seg::testing::plane_wave_gather(48, 500, 0.001f, 10.0f, 10.0f,
                                                                           2000.0f, 30.0f, 0.05f, 210));
    Environment no_gnuplot("PATH", "/nonexistent");
    const ProgramRun r = run_program(
        kNoPause, {"land.seg", "100", "-200", "1500", "3000", "9", "20", "20", "10", "10", "-1", "0"},
        "run.stdout", no_gnuplot.vars());
    ASSERT_EQ(r.status, 3) << r.err;  // every result written; no gnuplot to render
    const std::string rule =
        "   receiver elevations have both signs: emin and emax matched by signed value\n";
    EXPECT_EQ(count(r.out, rule), 1) << r.out;
    const std::string listing = read_file("dvelland.lst");
    EXPECT_NE(listing.find("     Trace     Depth     Angle     Cos(0)\n"
                           "\n"
                           "         1     10.00       0.0     1.0000\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("         9     90.00       0.0     1.0000\n"
                           "        10     100.0       0.0     1.0000\n"
                           "        11     110.0       0.0     1.0000\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("        48     480.0       0.0     1.0000\n"
                           "  Depth increment=     -10.00\n" +
                           rule +
                           "   emin=    100.0 Trace#=   11\n"
                           "   emax=   -200.0 Trace#=   41\n"
                           "   zmin=    110.0\n"
                           "   zmax=    410.0\n"),
              std::string::npos)
        << listing;
    // The analysis used that window: its time shifts list traces 11 to 41.
    EXPECT_NE(listing.find("\n     11    100.00    110.00"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\n     41   -200.00    410.00"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("\n     10    110.00"), std::string::npos) << listing;
    EXPECT_EQ(listing.find('*'), std::string::npos) << listing;
}

// A gather whose receivers all lie below the datum (elevations -95 to
// -1295 m) keeps matching by magnitude, as it always did: EMIN 1000 is the
// receiver at -1000, and no rule line is written. Depths across the 100 m
// and 1000 m boundaries of the GEOMETRY table's five columns.
TEST(DvelProgram, BelowDatumGatherMatchedByMagnitudeWithDeepRowsInFull) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather(
        "deep.seg", seg::testing::plane_wave_gather(13, 1200, 0.001f, 95.0f, 100.0f, 2000.0f, 30.0f, 0.05f));
    Environment no_gnuplot("PATH", "/nonexistent");
    const ProgramRun r = run_program(
        kNoPause, {"deep.seg", "195", "1000", "1500", "3000", "9", "20", "20", "10", "10", "-1", "0"},
        "run.stdout", no_gnuplot.vars());
    ASSERT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out.find("matched by signed value"), std::string::npos) << r.out;
    const std::string listing = read_file("dveldeep.lst");
    EXPECT_EQ(listing.find("matched by signed value"), std::string::npos);
    EXPECT_NE(listing.find("         1     95.00       0.0     1.0000\n"
                           "         2     195.0       0.0     1.0000\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("         9     895.0       0.0     1.0000\n"
                           "        10     995.0       0.0     1.0000\n"
                           "        11     1095.       0.0     1.0000\n"
                           "        12     1195.       0.0     1.0000\n"
                           "        13     1295.       0.0     1.0000\n"
                           "  Depth increment=    -100.00\n"
                           "   emin=    195.0 Trace#=    2\n"
                           "   emax=   1000.0 Trace#=   10\n"
                           "   zmin=    195.0\n"
                           "   zmax=    995.0\n"),
              std::string::npos)
        << listing;
}

// The command line as every program of the toolset reads it: "--" ends the
// options (an input file may then be named "-h" or "--x.seg") and is dropped
// wherever it stands; an argument after the twelfth parameter is refused;
// fewer than twelve are still prompted for.
TEST(DvelProgram, DoubleDashAndExtraArgumentsOnTheCommandLine) {
    const std::string notice = " +---------------------------------+\n";
    struct Case {
        const char* what;
        const char* gather;  // written first under this name ("" none)
        std::vector<std::string> args;
        int status;
        std::string out;      // standard output holds it
        std::string err;      // standard error is exactly this ("*" when not checked)
        const char* listing;  // the run's listing, "" when no file may be written
    };
    std::vector<std::string> extra = kArgs;
    extra.push_back("x");
    const auto with = [](std::vector<std::string> front, std::vector<std::string> args) {
        front.insert(front.end(), args.begin(), args.end());
        return front;
    };
    std::vector<std::string> dash_h = kArgs, dashes_x = kArgs, eleven = kArgs;
    dash_h[0] = "-h";
    dashes_x[0] = "--x.seg";
    eleven.pop_back();
    std::vector<std::string> middle = kArgs;
    middle.insert(middle.begin() + 1, "--");
    const std::string try_help = "Try 'dvel --help'.\n";
    const Case cases[] = {
        {"leading --", "vsp.seg", with({"--"}, kArgs), 3, " Traces Processed =    10\n", "*", "dvelvsp..lst"},
        {"-- in the middle", "vsp.seg", middle, 3, " Traces Processed =    10\n", "*", "dvelvsp..lst"},
        {"a file named -h after --", "-h", with({"--"}, dash_h), 3, " Traces Processed =    10\n", "*",
         "dvel-h  .lst"},
        {"a file named --x.seg after --", "--x.seg", with({"--"}, dashes_x), 3, " Traces Processed =    10\n",
         "*", "dvel--x..lst"},
        {"an argument after the twelfth", "vsp.seg", extra, 2, notice,
         "dvel: extra argument 'x' after the 12 parameters\n" + try_help, ""},
        {"an argument after the twelfth, after --", "vsp.seg", with({"--"}, extra), 2, notice,
         "dvel: extra argument 'x' after the 12 parameters\n" + try_help, ""},
        {"eleven after --: the twelfth is prompted for", "vsp.seg", with({"--"}, eleven), 1,
         "  enter: ivscn (output vscn datasets) 1=YES 0=NO\n", "dvel: end of input while reading ivscn\n",
         ""},
        {"-h first: the help",
         "",
         {"-h", "vsp.seg"},
         0,
         " | ONLINE HELP:                             |\n",
         "",
         ""},
        {"--help", "", {"--help"}, 0, " | ONLINE HELP:                             |\n", "", ""},
        {"--version", "", {"--version"}, 0, "dvel 1.0.0 (commit ", "", ""},
        {"an unknown option", "", {"--frob"}, 2, notice, "dvel: unknown option '--frob'\n" + try_help, ""},
    };
    Environment no_gnuplot("PATH", "/nonexistent");
    for (const Case& c : cases) {
        seg::testing::ScratchDir dir;
        if (*c.gather != '\0')
            seg::testing::write_gather(c.gather, seg::testing::plane_wave_gather(
                                                     10, 500, 0.001f, 100.0f, 50.0f, 2000.0f, 30.0f, 0.05f));
        const ProgramRun r = run_program(kNoPause, c.args, "run.stdout", no_gnuplot.vars());
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
        if (c.err != "*") {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        if (*c.listing != '\0') {
            EXPECT_NE(read_file(c.listing).find("BODY WAVE DISPERSION CURVE"), std::string::npos) << c.what;
            continue;
        }
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string(), c.gather) << c.what << ": created " << e.path();
    }
}

// Writes an executable stand-in for gnuplot, `dir`/gnuplot, running `body`.
void write_gnuplot(const fs::path& dir, const std::string& body) {
    fs::create_directories(dir);
    std::ofstream(dir / "gnuplot") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(dir / "gnuplot", fs::perms::owner_all);
}

// Runs dvel-nopause in the current directory with `bin` first on PATH and
// the test hook's time limit of each command, ending it (and failing) when
// it has not ended within `bound`.
ProgramRun run_bounded(const std::vector<std::string>& args, const fs::path& bin,
                       std::chrono::seconds bound) {
    ::setenv("DVEL_TEST_COMMAND_TIME_LIMIT_MS", "1000", 1);
    const char* path = std::getenv("PATH");
    Environment env("PATH", fs::absolute(bin).string() + ":" + (path ? path : "/usr/bin:/bin"));
    ::unsetenv("DVEL_TEST_COMMAND_TIME_LIMIT_MS");
    ProgramRun r;
    const pid_t pid = seg::testing::start_program(seg::testing::program_dir() / kNoPause, args, ".",
                                                  "run.stdout", "run.stderr", env.vars());
    EXPECT_GT(pid, 0);
    if (pid <= 0) return r;
    bool hung = false;
    r.status = seg::testing::finish_program_within(pid, bound, hung);
    if (hung) ADD_FAILURE() << "dvel still ran after " << bound.count() << " s";
    r.out = read_file("run.stdout");
    r.err = read_file("run.stderr");
    fs::remove("run.stdout");
    fs::remove("run.stderr");
    return r;
}

// A gnuplot that never ends is stopped at its time limit (made short here
// through the test builds' hook): every plot is named as not made, the run
// goes on to its closing summary and ends with status 3, and its console,
// listing, history and semblance table are those of a run whose gnuplot
// fails at once.
TEST(DvelProgram, HangingGnuplotIsStoppedAtItsTimeLimit) {
    seg::testing::ScratchDir dir;
    fs::create_directory("hangs");
    fs::create_directory("fails");
    fs::current_path("fails");
    write_gather();
    write_gnuplot("bin", "exit 1");
    const ProgramRun failing = run_bounded(kArgs, "bin", std::chrono::seconds(120));
    ASSERT_EQ(failing.status, 3) << failing.err;
    fs::current_path("../hangs");
    write_gather();
    write_gnuplot("bin", "sleep 600");
    const ProgramRun r = run_bounded(kArgs, "bin", std::chrono::seconds(120));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, failing.out);
    EXPECT_EQ(r.out.substr(r.out.size() - 19), " dvel.ps dvelqc.ps\n");
    for (const char* file :
         {"dvelvsp..lst", "dvel.his", "semblance.dat", "dvel.gp", "dvelqc.gp", "CLRplot.gp"})
        EXPECT_EQ(read_file(file), read_file(fs::path("../fails") / file)) << file;
    EXPECT_NE(read_file("dvelvsp..lst").find("BODY WAVE DISPERSION CURVE"), std::string::npos);
    EXPECT_EQ(count(read_file("dvel.his"), "\n"), 3);
    std::size_t at = 0;
    for (const char* plot :
         {"dvelqc.ps' was not made: 'gnuplot dvelqc.gp'", "dvel.ps' was not made: 'gnuplot dvel.gp'",
          "clrplot.png' was not made: 'gnuplot CLRplot.gp'",
          "cntplot.png' was not made: 'gnuplot CNTplot.gp'"}) {
        at = r.err.find(std::string("dvel: plot '") + plot + " stopped at its time limit (", at);
        ASSERT_NE(at, std::string::npos) << plot << " in\n" << r.err;
    }
    EXPECT_EQ(count(r.err, "dvel: "), 4) << r.err;
    fs::current_path("..");
}

// A missing input: status 1, the file named, nothing created (the runner's
// own capture files are removed before it returns).
TEST(DvelProgram, MissingInputExitsOneAndCreatesNothing) {
    seg::testing::ScratchDir dir;
    std::vector<std::string> absent = kArgs;
    absent[0] = "absent.seg";
    const ProgramRun r = run_program(kNoPause, absent);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("absent.seg"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(".")) ADD_FAILURE() << "created " << entry.path();
}

}  // namespace
