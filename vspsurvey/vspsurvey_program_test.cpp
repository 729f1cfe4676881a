// Whole surveys run by the built vspsurvey as a user runs it: a synthetic
// walkaway survey of synthvsp gathers with distinct FFIDs and source
// offsets, as a trace file and as SEG-Y, through the local engine and
// through a Slurm engine whose sbatch, squeue and sacct are stand-ins that
// run the array tasks on this machine; and on a real Slurm cluster where
// there is one.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::Environment;
using seg::testing::program_dir;
using seg::testing::ProgramRun;
using seg::testing::read_file;
using seg::testing::run_program;
using seg::testing::ScratchDir;

// EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD of every run here.
const std::vector<std::string> kAnalysis = {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"};

// The walkaway: gather k has FFID kFfids[k] and its source kOffsets[k] m
// from the well; 16 receivers 100..400 m deep, 500 samples of 1 ms.
const std::int32_t kFfids[] = {11, 12, 13};
const int kOffsets[] = {30, 150, 400};

// The arguments of a survey run: options, SURVEY OUTDIR, the analysis, and
// the pause-free dvel of the test build.
std::vector<std::string> survey_args(const std::vector<std::string>& options, const std::string& survey,
                                     const std::string& outdir, const std::string& dvel = "dvel-nopause") {
    std::vector<std::string> args = options;
    if (!dvel.empty()) args.insert(args.end(), {"--dvel", (program_dir() / dvel).string()});
    args.insert(args.end(), {survey, outdir});
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    return args;
}

// Writes the walkaway's gathers g11.seg, g12.seg, g13.seg and the survey
// walkaway.seg (the three one after the other, FFIDs set), and the same
// survey as SEG-Y, walkaway.sgy.
void make_walkaway() {
    std::ofstream survey("walkaway.seg", std::ios::binary);
    for (int k = 0; k < 3; ++k) {
        const std::string name = "g" + std::to_string(kFfids[k]) + ".seg";
        const ProgramRun r = run_program(
            "synthvsp", {"--out", name, "--depths", "100,20,16", "--offset", std::to_string(kOffsets[k]),
                         "--ns", "500", "--dt", "0.001", "--t0", "0.05", "--q", "30", "--freqs", "20,60,20"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = read_file(name);
        const std::size_t record = 240 + 4 * 500;
        ASSERT_EQ(bytes.size(), 16 * record);
        for (std::size_t at = 0; at < bytes.size(); at += record)
            for (int b = 0; b < 4; ++b) bytes[at + 8 + b] = static_cast<char>((kFfids[k] >> (8 * b)) & 0xff);
        survey << bytes;
    }
    survey.close();
    const ProgramRun c = run_program("segy2seg", {"--to-segy", "walkaway.seg", "walkaway.sgy"});
    ASSERT_EQ(c.status, 0) << c.err;
}

const char* const kWalkawayInventory =
    "key,traces,samples,interval_s,source_x,source_y,offset_m,elevation_min,elevation_max\n"
    "11,16,500,0.001,30,0,30,-400,-100\n"
    "12,16,500,0.001,150,0,150,-400,-100\n"
    "13,16,500,0.001,400,0,400,-400,-100\n";

// dvel.his of a standalone run of `dvel` on the gather file `gather` in a
// directory of its own.
std::string standalone_history(const std::string& gather, const std::string& dvel = "dvel-nopause") {
    const fs::path dir = fs::path("standalone") / gather;
    fs::create_directories(dir);
    fs::copy_file(gather, dir / "gather.seg");
    std::vector<std::string> args = {"gather.seg"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    args.insert(args.end(), {"-1", "0"});
    const pid_t pid = seg::testing::start_program(program_dir() / dvel, args, dir, "/dev/null", "/dev/null");
    EXPECT_EQ(seg::testing::finish_program(pid), 0) << gather;
    return read_file(dir / "dvel.his");
}

// The survey.csv rows a gather's dvel.his gives: its values as written.
std::string expected_rows(const std::string& lead, const std::string& history) {
    std::istringstream lines(history);
    std::string rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::string f, v, u, s;
        w >> f >> v >> u >> s;
        rows += lead + "," + f + "," + v + "," + u + "," + s + "\n";
    }
    return rows;
}

const char* const kSurveyHeader =
    "key,source_x,source_y,offset_m,frequency_hz,velocity_m_s,uncertainty_m_s,semblance\n";

// Both input formats: the same inventory, every gather's dvel.his the one a
// standalone dvel run on its synthvsp file writes, survey.csv their rows in
// key order; the inventory alone with --inventory.
TEST(Walkaway, EveryGatherAsAStandaloneDvelRun) {
    ScratchDir scratch;
    make_walkaway();
    std::string expected_csv = kSurveyHeader;
    for (int k = 0; k < 3; ++k) {
        const std::string offset = std::to_string(kOffsets[k]);
        expected_csv += expected_rows(std::to_string(kFfids[k]) + "," + offset + ",0," + offset,
                                      standalone_history("g" + std::to_string(kFfids[k]) + ".seg"));
    }
    for (const char* survey : {"walkaway.seg", "walkaway.sgy"}) {
        const std::string out = std::string("out-") + survey;
        const ProgramRun r = run_program("vspsurvey", survey_args({}, survey, out));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(out + "/gathers.csv"), kWalkawayInventory) << survey;
        for (const std::int32_t ffid : kFfids) {
            const std::string dir = out + "/" + std::to_string(ffid);
            EXPECT_EQ(read_file(dir + "/dvel.his"),
                      read_file("standalone/g" + std::to_string(ffid) + ".seg/dvel.his"))
                << dir;
            EXPECT_TRUE(fs::exists(dir + "/vspsurvey.done")) << dir;
        }
        EXPECT_EQ(read_file(out + "/survey.csv"), expected_csv) << survey;
        EXPECT_TRUE(fs::exists(out + "/survey.png")) << r.err;
        EXPECT_NE(r.out.find("3 gathers: 3 complete, 0 failed"), std::string::npos) << r.out;
    }
    const ProgramRun inv = run_program("vspsurvey", {"--inventory", "walkaway.sgy", "inv"});
    ASSERT_EQ(inv.status, 0) << inv.err;
    EXPECT_EQ(
        inv.out,
        "key  traces  samples  interval_s  source_x  source_y  offset_m  elevation_min  elevation_max\n"
        " 11      16      500       0.001        30         0        30           -400           -100\n"
        " 12      16      500       0.001       150         0       150           -400           -100\n"
        " 13      16      500       0.001       400         0       400           -400           -100\n");
    EXPECT_EQ(read_file("inv/gathers.csv"), kWalkawayInventory);
    EXPECT_FALSE(fs::exists("inv/11"));
}

// The dvel beside vspsurvey, closing pauses and all, on a one-gather survey
// (the pauses change nothing in its results).
TEST(Walkaway, RealDvelFoundBesideVspsurvey) {
    ScratchDir scratch;
    make_walkaway();
    const ProgramRun r = run_program("vspsurvey", survey_args({}, "g13.seg", "out", ""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file("out/0/dvel.his"), standalone_history("g13.seg"));
    EXPECT_NE(read_file("out/0/dvel.out").find("dvel"), std::string::npos);
}

// Sleeps about `ms` milliseconds.
void nap(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Writes the executable script `name` with `body` after the #! line.
void write_script(const fs::path& name, const std::string& body) {
    { std::ofstream(name) << "#!/bin/sh\n" << body; }
    fs::permissions(name, fs::perms::owner_all);
}

// A run stopped by Ctrl-C while gather 13 runs: its process group is
// terminated, gathers 11 and 12 stay complete, 13 is not marked; the same
// command then runs gather 13 alone.
TEST(Walkaway, InterruptedRunResumesWithTheMissingGathers) {
    ScratchDir scratch;
    make_walkaway();
    const std::string dvel = (program_dir() / "dvel-nopause").string();
    // dvel of gather 13 stalls until it is killed.
    write_script("stalling-dvel", "case \"$PWD\" in */13) sleep 300 ;; esac\nexec '" + dvel + "' \"$@\"\n");
    std::vector<std::string> args = {"--jobs",       "1",  "--dvel", fs::absolute("stalling-dvel").string(),
                                     "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const pid_t pid =
        seg::testing::start_program(program_dir() / "vspsurvey", args, ".", "first.out", "first.err");
    ASSERT_GT(pid, 0);
    while (!fs::exists("out/13/dvel.out")) nap(50);
    kill(pid, SIGINT);
    EXPECT_EQ(seg::testing::finish_program(pid), 1);
    EXPECT_TRUE(fs::exists("out/11/vspsurvey.done"));
    EXPECT_TRUE(fs::exists("out/12/vspsurvey.done"));
    EXPECT_FALSE(fs::exists("out/13/vspsurvey.done"));
    EXPECT_NE(read_file("first.err").find("stopped by a signal: 1 gathers not complete"), std::string::npos)
        << read_file("first.err");
    const std::string history11 = read_file("out/11/dvel.his");

    const ProgramRun r = run_program("vspsurvey", survey_args({}, "walkaway.seg", "out"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 gathers: 3 complete (2 from an earlier run), 0 failed"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file("out/11/dvel.his"), history11);  // not run again
    EXPECT_EQ(read_file("out/13/dvel.his"), standalone_history("g13.seg"));
    const std::string csv = read_file("out/survey.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 3);

    const ProgramRun forced = run_program("vspsurvey", survey_args({"--force"}, "walkaway.seg", "out"));
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("3 gathers: 3 complete, 0 failed"), std::string::npos) << forced.out;
}

// survey.csv takes the last run's rows of each dvel.his as written there;
// without gnuplot the figure is reported missing and the rest is written.
// The stand-in dvel records its command line and appends one row per run.
TEST(Walkaway, SurveyTableFromTheLastRunsRowsWithoutGnuplot) {
    ScratchDir scratch;
    make_walkaway();
    write_script(
        "row-dvel",
        "echo \"$@\" > args.txt\n"
        "printf '  0.2000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  0.1E-02  0.2E-03 \\n' "
        ">> dvel.his\n");
    Environment no_gnuplot("PATH", "/nonexistent");
    std::vector<std::string> args = {"--dvel", fs::absolute("row-dvel").string(), "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    fs::create_directories("out");
    { std::ofstream("out/survey.png") << "an earlier figure"; }
    for (const char* pass : {"first", "forced"}) {
        if (std::string(pass) == "forced") args.insert(args.begin(), "--force");
        const ProgramRun r = run_program("vspsurvey", args, "run.stdout", no_gnuplot.vars());
        ASSERT_EQ(r.status, 0) << pass << r.out << r.err;
        EXPECT_NE(r.err.find("survey.png not drawn: gnuplot not found on PATH (survey.csv written)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file("out/survey.csv"),
                  std::string(kSurveyHeader) +
                      "11,30,0,30,0.2000000E+02,0.1950000E+04,0.1000000E+02,0.8000000E+00\n"
                      "12,150,0,150,0.2000000E+02,0.1950000E+04,0.1000000E+02,0.8000000E+00\n"
                      "13,400,0,400,0.2000000E+02,0.1950000E+04,0.1000000E+02,0.8000000E+00\n")
            << pass;
    }
    EXPECT_EQ(read_file("out/12/args.txt"), "gather.seg 100 400 1500 2500 20 20 60 20 10 -1 0\n");
    EXPECT_FALSE(fs::exists("out/survey.png"));  // a figure of an earlier run is removed too
}

// A NaN sample in gather 12 fails that gather alone, with dvel's reason in
// the summary and its messages kept in its directory; the others complete
// and give their rows.
TEST(Walkaway, BadGatherFailsAlone) {
    ScratchDir scratch;
    make_walkaway();
    {
        std::fstream f("walkaway.seg", std::ios::in | std::ios::out | std::ios::binary);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        f.seekp((16 + 4) * (240 + 4 * 500) + 240 + 4 * 100);  // gather 12, trace 5, sample 101
        f.write(reinterpret_cast<const char*>(&nan), 4);
    }
    const ProgramRun r = run_program("vspsurvey", survey_args({}, "walkaway.seg", "out"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("3 gathers: 2 complete, 1 failed\n  gather 12 failed: dvel exit status 1: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("trace 5"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("out/12/vspsurvey.failed").substr(0, 21), "dvel exit status 1: d");
    EXPECT_FALSE(read_file("out/12/dvel.err").empty());
    const std::string csv = read_file("out/survey.csv");
    EXPECT_EQ(csv.find("\n12,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n11,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n13,"), std::string::npos) << csv;
}

// A gather of more traces than dvel takes is reported, not cut short; the
// rest of the survey still runs.
TEST(Survey, GatherAboveTheTraceLimitIsReported) {
    ScratchDir scratch;
    std::vector<seg::testing::TraceSpec> traces(1001);
    for (auto& t : traces) t.samples.assign(8, 1.0f);
    seg::testing::write_gather("big.seg", traces);
    const ProgramRun r = run_program("vspsurvey", survey_args({}, "big.seg", "out"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(
        r.out.find("gather 0 failed: 1001 traces, more than dvel's limit of 1000 per gather: not processed"),
        std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists("out/0/gather.seg"));
    EXPECT_EQ(read_file("out/gathers.csv").substr(85), "0,1001,8,0.001,0,0,0,0,0\n");
}

TEST(CommandLine, UnusableCommandLinesAndInputs) {
    ScratchDir scratch;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "expected SURVEY OUTDIR"},
        {{"--engine", "pbs", "s.seg", "out"}, 2, "--engine pbs"},
        {{"--key", "9:3", "--inventory", "s.seg", "out"}, 2, "--key 9:3"},
        {{"--jobs", "0", "--inventory", "s.seg", "out"}, 2, "--jobs 0"},
        {{"--frobnicate", "s.seg", "out"}, 2, "unknown option --frobnicate"},
        {{"s.seg", "out", "100", "400", "1500", "2500", "x20", "20", "60", "20", "10"}, 2, "NVEL 'x20'"},
        {{"--inventory", "missing.sgy", "out"}, 1, "missing.sgy"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run_program("vspsurvey", c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const ProgramRun help = run_program("vspsurvey", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
}

// Stand-ins for the Slurm commands in `bin`: scontrol says MaxArraySize is
// 2, so a survey of 3 gathers goes in two arrays; sbatch notes its
// arguments in sbatch.log, runs every array task of the script itself (as
// the cluster would, one after the other, with the script's arguments) and
// prints job ids 4242, 4243, ... (counted in sbatch.count); squeue then shows
// the tasks completed, and sacct task 1 of 4242 cancelled.
void fake_slurm(const fs::path& bin) {
    fs::create_directories(bin);
    write_script(bin / "scontrol",
                 "echo 'ClusterName             = fake'; echo 'MaxArraySize            = 2'\n");
    write_script(
        bin / "sbatch",
        "echo \"$*\" >> \"$0.log\"\n"
        "script=; rest=; last=0\n"
        "for a in \"$@\"; do case \"$a\" in --array=*) r=${a#--array=0-}; last=${r%%%*} ;; --*) ;; "
        "*) if [ -z \"$script\" ]; then script=$a; else rest=\"$rest $a\"; fi ;; esac; done\n"
        "i=0; while [ $i -le $last ]; do SLURM_ARRAY_TASK_ID=$i sh \"$script\" $rest >/dev/null 2>&1; "
        "i=$((i+1)); done\n"
        "job=$(cat \"$0.count\" 2>/dev/null || echo 4242); echo $((job + 1)) > \"$0.count\"\n"
        "echo \"$job;cluster\"\n");
    write_script(bin / "squeue", "echo \"${3#--jobs=}_0 COMPLETED\"\n");
    write_script(bin / "sacct", "echo '4242_1|CANCELLED|0:15'\n");
}

std::string path_with(const fs::path& bin) {
    const char* path = std::getenv("PATH");
    return fs::absolute(bin).string() + ":" + (path ? path : "/usr/bin:/bin");
}

// The Slurm engine, into a directory whose name a shell would take apart,
// gives the local engine's survey.csv; a failing or missing sbatch is a
// clear error.
TEST(Slurm, SameResultsAsTheLocalEngine) {
    ScratchDir scratch;
    make_walkaway();
    fake_slurm("fakebin");
    Environment env("PATH", path_with("fakebin"));
    const std::string out = "it's $(touch pwned) `x`";
    const ProgramRun r = run_program(
        "vspsurvey",
        survey_args({"--engine", "slurm", "--slurm-poll", "0", "--slurm-partition", "p q", "--vspq"},
                    "walkaway.seg", out),
        "run.stdout", env.vars());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists("pwned"));
    const ProgramRun local = run_program("vspsurvey", survey_args({"--vspq"}, "walkaway.seg", "local"));
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    const std::string csv = read_file(out + "/survey.csv");
    EXPECT_EQ(csv, read_file("local/survey.csv"));
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "key,source_x,source_y,offset_m,frequency_hz,velocity_m_s,uncertainty_m_s,semblance,"
              "q_spectral_ratio,q_dispersion");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 3);
    // Two arrays: gathers 1-2 as tasks 0-1 (script argument 0), gather 3 as
    // task 0 of the second (argument 2).
    const std::string log = read_file("fakebin/sbatch.log");
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("--array=0-1 "), std::string::npos) << log;
    EXPECT_NE(log.substr(0, log.find('\n')).find("/vspsurvey.sbatch 0"), std::string::npos) << log;
    EXPECT_NE(log.find("--array=0-0 "), std::string::npos) << log;
    EXPECT_NE(log.substr(log.find('\n')).find("/vspsurvey.sbatch 2"), std::string::npos) << log;

    // Two gathers a task: one array of two tasks, the same results.
    fs::remove("fakebin/sbatch.log");
    const ProgramRun packed = run_program(
        "vspsurvey",
        survey_args({"--engine", "slurm", "--slurm-poll", "0", "--slurm-gathers-per-task", "2", "--vspq"},
                    "walkaway.seg", "packed"),
        "run.stdout", env.vars());
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    EXPECT_EQ(read_file("packed/survey.csv"), read_file("local/survey.csv"));
    const std::string packed_log = read_file("fakebin/sbatch.log");
    EXPECT_EQ(std::count(packed_log.begin(), packed_log.end(), '\n'), 1) << packed_log;
    EXPECT_NE(packed_log.find("--array=0-1 "), std::string::npos) << packed_log;
    EXPECT_NE(packed_log.find("/vspsurvey.sbatch 0 2\n"), std::string::npos) << packed_log;

    // A task that never ran (sbatch skipping task 1 here) fails its gather
    // with what sacct knows; the other gathers are collected as usual.
    std::string skipping = read_file("fakebin/sbatch");
    skipping.replace(skipping.find("SLURM_ARRAY_TASK_ID=$i sh"), 25,
                     "[ $i = 1 ] || SLURM_ARRAY_TASK_ID=$i sh");
    write_script("fakebin/sbatch", skipping.substr(skipping.find('\n') + 1));
    fs::remove("fakebin/sbatch.count");
    const ProgramRun lost = run_program(
        "vspsurvey", survey_args({"--engine", "slurm", "--slurm-poll", "0", "--force"}, "walkaway.seg", out),
        "run.stdout", env.vars());
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.out.find("3 gathers: 2 complete, 1 failed\n"
                            "  gather 12 failed: Slurm task 4242_1 ended without a status "
                            "(sacct: CANCELLED, exit code 0:15)\n"),
              std::string::npos)
        << lost.out << lost.err;

    write_script("fakebin/sbatch", "echo 'sbatch: error: invalid partition specified: p q' >&2\nexit 1\n");
    const ProgramRun refused =
        run_program("vspsurvey", survey_args({"--engine", "slurm", "--force"}, "walkaway.seg", out),
                    "run.stdout", env.vars());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(
        refused.err.find("sbatch failed (exit status 1): sbatch: error: invalid partition specified: p q"),
        std::string::npos)
        << refused.err;

    Environment bare("PATH", "/nonexistent");
    const ProgramRun missing =
        run_program("vspsurvey", survey_args({"--engine", "slurm", "--force"}, "walkaway.seg", out),
                    "run.stdout", bare.vars());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("sbatch not found on PATH"), std::string::npos) << missing.err;
}

// On a real cluster: sbatch on PATH and an idle node in sinfo. The scratch
// directory must be on a file system the node shares (it is, on the
// one-node cluster CI starts; its MaxArraySize of 2 puts the three gathers
// in two arrays, the second waiting for the first under the task limit).
TEST(Slurm, RealClusterGivesTheLocalResults) {
    if (seg::testing::on_path("sbatch").empty())
        GTEST_SKIP() << "sbatch is not on PATH: no Slurm cluster to run on";
    ScratchDir scratch;
    const pid_t pid = seg::testing::start_program(seg::testing::on_path("sinfo"),
                                                  {"--noheader", "--states=idle", "--format=%n"}, ".",
                                                  "sinfo.out", "sinfo.err");
    if (seg::testing::finish_program(pid) != 0 || read_file("sinfo.out").empty())
        GTEST_SKIP() << "sinfo shows no idle node: no Slurm cluster to run on";
    make_walkaway();
    const ProgramRun r = run_program(
        "vspsurvey", survey_args({"--engine", "slurm", "--slurm-poll", "1", "--slurm-array-limit", "2"},
                                 "walkaway.seg", "slurm"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const ProgramRun local = run_program("vspsurvey", survey_args({}, "walkaway.seg", "local"));
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(read_file("slurm/survey.csv"), read_file("local/survey.csv"));
}

}  // namespace
