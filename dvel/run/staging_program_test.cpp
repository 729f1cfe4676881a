// The built dvel interrupted or stopped in a directory that holds an earlier
// complete run: every output stays the earlier run's until the new run is
// complete, and then all are the new run's; the run says which on standard
// error. Also what a run prints of its commands, and a scan without signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::read_file;

constexpr const char* kNoPause = "dvel-nopause";
// Bound of one run in these tests, for not hanging only.
constexpr std::chrono::seconds kRunBound{120};

const std::string kInterrupted = "dvel: interrupted; the outputs of the earlier run are kept\n";
const std::string kInterruptedAfter = "dvel: interrupted; the outputs of this run are complete\n";

// The earlier run: filtered files kept (iskp 0), scan files written.
const std::vector<std::string> kEarlier = {"vsp.seg", "100", "550", "1500", "3000", "9",
                                           "20",      "40",  "10",  "10",   "0",    "1"};
// The new run: other velocities, one more frequency, another bandwidth (so
// that its filtered and scan files differ from the earlier ones too).
const std::vector<std::string> kNew = {"vsp.seg", "100", "550", "1600", "2800", "7",
                                       "20",      "50",  "10",  "8",    "0",    "1"};
// The same, its filtered files not kept and no scan files.
const std::vector<std::string> kNewDiscarding = {"vsp.seg", "100", "550", "1600", "2800", "7",
                                                 "20",      "50",  "10",  "8",    "-1",   "0"};

using seg::testing::changes;
using seg::testing::snapshot;

// A stand-in gnuplot in `bin` that writes the file of each "set output"
// line of its script, holding the script itself, so that every plot is as
// deterministic as the script it comes from; with `hang`, it writes part of
// each plot, makes the file named by $DVEL_TEST_MARKER and waits.
void write_gnuplot(const fs::path& bin, bool hang = false) {
    fs::create_directories(bin);
    std::ofstream script(bin / "gnuplot");
    script << "#!/bin/sh\n"
           << "for f in $(sed -n \"s/^ *set output '\\(.*\\)'.*/\\1/p\" \"$1\"); do\n"
           << (hang ? "  echo part > \"$f\"\ndone\n: > \"$DVEL_TEST_MARKER\"\nexec sleep 600\n"
                    : "  cat \"$1\" > \"$f\"\ndone\n");
    script.close();
    fs::permissions(bin / "gnuplot", fs::perms::owner_all);
}

struct Ended {
    bool by_sigint = false;
    int status = -1;  // the exit status when it exited
    std::string out, err;
};

// Runs dvel-nopause in `dir` with `bin` first on PATH and the variables
// `vars` set, its output and error kept outside `dir`; with `marker`, sends
// it SIGINT once that file exists.
Ended run_in(const fs::path& dir, const std::vector<std::string>& args, const fs::path& bin,
             const std::map<std::string, std::string>& vars = {}, const fs::path& marker = {}) {
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
    const char* path = std::getenv("PATH");
    seg::testing::Environment env("PATH", fs::absolute(bin).string() + ":" + (path ? path : "/usr/bin:/bin"));
    for (const auto& [name, value] : vars) ::unsetenv(name.c_str());
    const fs::path out = fs::absolute(dir.string() + ".stdout"), err = fs::absolute(dir.string() + ".stderr");
    const pid_t pid =
        seg::testing::start_program(seg::testing::program_dir() / kNoPause, args, dir, out, err, env.vars());
    Ended e;
    EXPECT_GT(pid, 0);
    if (pid <= 0) return e;
    const auto until = std::chrono::steady_clock::now() + kRunBound;
    bool signalled = marker.empty();
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        if (!signalled && fs::exists(marker)) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        ADD_FAILURE() << "dvel still ran after " << kRunBound.count() << " s";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    e.by_sigint = WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.out = read_file(out);
    e.err = read_file(err);
    return e;
}

void write_gather(const fs::path& dir) {
    seg::testing::write_gather(dir / "vsp.seg", seg::testing::plane_wave_gather(
                                                    10, 500, 0.001f, 100.0f, 50.0f, 2000.0f, 30.0f, 0.05f));
}

// A directory holding the gather and the earlier run's complete outputs.
void make_earlier(const fs::path& dir, const fs::path& bin) {
    fs::create_directory(dir);
    write_gather(dir);
    const Ended e = run_in(dir, kEarlier, bin);
    ASSERT_EQ(e.status, 0) << e.err;
}

// A copy of the earlier directory with the new run `args` complete.
void make_complete(const fs::path& earlier, const fs::path& dir, const fs::path& bin,
                   const std::vector<std::string>& args) {
    fs::copy(earlier, dir, fs::copy_options::recursive);
    const Ended e = run_in(dir, args, bin);
    ASSERT_EQ(e.status, 0) << e.err;
    ASSERT_EQ(e.err, "");
}

struct InterruptCase {
    const char* name;
    const std::vector<std::string>* args;
    const char* point;  // DVEL_TEST_INTERRUPT_AT; "" for gnuplot's drawing
    bool published;     // the outputs are the new run's
};

class DvelInterrupted : public ::testing::TestWithParam<InterruptCase> {};

// Interrupted with SIGINT at a point of the run, dvel ends by the signal,
// leaves no staging folder, says so in one line, and every output is the
// earlier run's (dvel.his included: no row of the interrupted series) or,
// once published, every output is the new run's.
TEST_P(DvelInterrupted, LeavesTheEarlierOutputsOrAllTheNewOnes) {
    const InterruptCase& c = GetParam();
    seg::testing::ScratchDir scratch;
    write_gnuplot("bin");
    write_gnuplot("hangbin", true);
    ASSERT_NO_FATAL_FAILURE(make_earlier("earlier", "bin"));
    ASSERT_NO_FATAL_FAILURE(make_complete("earlier", "complete", "bin", *c.args));
    ASSERT_NE(changes(snapshot("earlier"), snapshot("complete")), "");

    fs::copy("earlier", "run", fs::copy_options::recursive);
    const fs::path marker = fs::absolute("drawing");
    const bool at_gnuplot = *c.point == '\0';
    const Ended e = at_gnuplot
                        ? run_in("run", *c.args, "hangbin", {{"DVEL_TEST_MARKER", marker.string()}}, marker)
                        : run_in("run", *c.args, "bin", {{"DVEL_TEST_INTERRUPT_AT", c.point}});
    EXPECT_TRUE(e.by_sigint) << "exit status " << e.status << "\n" << e.err;
    EXPECT_EQ(e.err, c.published ? kInterruptedAfter : kInterrupted);
    EXPECT_EQ(changes(snapshot(c.published ? "complete" : "earlier"), snapshot("run")), "");
}

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Points, DvelInterrupted,
    ::testing::Values(InterruptCase{"FilteringTheFirstFrequency", &kNew, "filtered:1", false},
                      InterruptCase{"AfterTheSecondFrequency", &kNew, "frequency:2", false},
                      InterruptCase{"DiscardingFilteredFilesAfterTheSecondFrequency", &kNewDiscarding,
                                    "frequency:2", false},
                      InterruptCase{"WhileGnuplotDraws", &kNew, "", false},
                      InterruptCase{"DuringTheClosingPauses", &kNew, "pause:3", true}),
    [](const ::testing::TestParamInfo<InterruptCase>& i) { return std::string(i.param.name); });

// A complete run that does not keep its filtered files (iskp -1) and writes
// no scan files removes the earlier run's files of its frequencies' names,
// when it publishes its outputs; the others stay.
TEST(DvelStaging, DiscardedFilteredFilesOfEarlierRunsGoWhenTheRunIsComplete) {
    seg::testing::ScratchDir scratch;
    write_gnuplot("bin");
    ASSERT_NO_FATAL_FAILURE(make_earlier("earlier", "bin"));
    for (const char* f : {"d00200.seg", "d00300.seg", "d00400.seg", "v00200.seg", "v00400.seg"})
        ASSERT_TRUE(fs::exists(fs::path("earlier") / f)) << f;
    std::vector<std::string> other = kNewDiscarding;
    other[6] = "30";  // 30, 40 and 50 Hz
    ASSERT_NO_FATAL_FAILURE(make_complete("earlier", "complete", "bin", other));
    EXPECT_TRUE(fs::exists("complete/d00200.seg"));
    EXPECT_TRUE(fs::exists("complete/v00200.seg"));
    for (const char* f : {"d00300.seg", "d00400.seg", "d00500.seg", "v00300.seg", "v00400.seg"})
        EXPECT_FALSE(fs::exists(fs::path("complete") / f)) << f;
}

// A staging folder that a killed run left (kill -9) is removed by the next
// run in that directory; a link in it is removed, never followed.
TEST(DvelStaging, NextRunRemovesTheStagingFolderOfAKilledRun) {
    seg::testing::ScratchDir scratch;
    write_gnuplot("bin");
    fs::create_directory("run");
    write_gather("run");
    fs::create_directory("run/.dvel-run.Ab12Cd");
    { std::ofstream("run/.dvel-run.Ab12Cd/dvelvsp..lst") << "half a listing"; }
    { std::ofstream("kept.txt") << "not the run's\n"; }
    fs::create_symlink(fs::absolute("kept.txt"), "run/.dvel-run.Ab12Cd/dvel.his");
    const Ended e = run_in("run", kEarlier, "bin");
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status("run/.dvel-run.Ab12Cd")));
    EXPECT_EQ(read_file("kept.txt"), "not the run's\n");
    for (const auto& entry : fs::directory_iterator("run"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".dvel-run."))
            << entry.path() << " left behind";
}

// Only dvel's own words: a run with gnuplot on PATH (which warns of its
// 'unknown' terminal on standard error) leaves standard error empty.
TEST(DvelConsole, RunWithGnuplotHasAnEmptyStandardError) {
    if (seg::testing::on_path("gnuplot").empty()) GTEST_SKIP() << "gnuplot is not installed";
    seg::testing::ScratchDir scratch;
    fs::create_directory("run");
    write_gather("run");
    const Ended e = run_in("run", kEarlier, "nobin");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_TRUE(fs::is_regular_file("run/clrplot.png"));
}

// A failing gnuplot is named with its last message line, and nothing else
// it printed reaches the console.
TEST(DvelConsole, FailingGnuplotIsQuotedByItsLastLineOnly) {
    seg::testing::ScratchDir scratch;
    fs::create_directories("failbin");
    std::ofstream("failbin/gnuplot") << "#!/bin/sh\necho chatter\necho 'warning: first' >&2\n"
                                        "echo \"\\\"$1\\\" line 3: cannot open the font\" >&2\nexit 1\n";
    fs::permissions("failbin/gnuplot", fs::perms::owner_all);
    fs::create_directory("run");
    write_gather("run");
    const Ended e = run_in("run", kEarlier, "failbin");
    EXPECT_EQ(e.status, 3) << e.err;
    EXPECT_NE(
        e.err.find("dvel: plot 'dvel.ps' was not made: 'gnuplot dvel.gp' ended with status 1: \"dvel.gp\" "
                   "line 3: cannot open the font\n"),
        std::string::npos)
        << e.err;
    EXPECT_EQ(e.err.find("chatter"), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("warning: first"), std::string::npos) << e.err;
    EXPECT_EQ(e.out.find("chatter"), std::string::npos) << e.out;
}

// A gather without coherent signal in the window: one trace of eight holds
// the arrival, the others are silent, so every trial velocity stacks the
// same energy and has the semblance 1/8. Standard output says "vmin too
// large" as before; standard error says why no velocity is preferred.
TEST(DvelScan, FlatScanIsExplainedOnStandardError) {
    seg::testing::ScratchDir scratch;
    fs::create_directory("run");
    auto traces = seg::testing::plane_wave_gather(8, 500, 0.001f, 100.0f, 50.0f, 2000.0f, 30.0f, 0.05f);
    for (std::size_t i = 1; i < traces.size(); ++i)
        std::fill(traces[i].samples.begin(), traces[i].samples.end(), 0.0f);
    seg::testing::write_gather("run/vsp.seg", traces);
    write_gnuplot("bin");
    const Ended e = run_in(
        "run", {"vsp.seg", "100", "450", "1500", "3000", "9", "10", "10", "10", "10", "-1", "0"}, "bin");
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.out.find(" ABORT--vmin too large\n"), std::string::npos) << e.out;
    EXPECT_EQ(
        e.err,
        "dvel: at 10.0 Hz every trial velocity has semblance 0.1250: the scan prefers none (no coherent "
        "signal in the window at this frequency?)\n");
}

}  // namespace
