// Whole surveys run by the built vspsurvey as a user runs it: a synthetic
// walkaway survey of synthvsp gathers with distinct FFIDs and source
// offsets, as a trace file and as SEG-Y, through the local engine and
// through a Slurm engine whose sbatch, squeue and sacct are stand-ins that
// run the array tasks on this machine; and on a real Slurm cluster where
// there is one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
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
    "key,traces,samples,interval_s,source_x,source_y,offset_m,elevation_min,elevation_max,notes\n"
    "11,16,500,0.001,30,0,30,-400,-100,\n"
    "12,16,500,0.001,150,0,150,-400,-100,\n"
    "13,16,500,0.001,400,0,400,-400,-100,\n";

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

// The walkaway and what is made from it once, shared by every test process
// of this build: CTest runs each test in a process of its own, so the
// fixture lives in a directory of the temporary folder named after the
// build's program folder, built by the first process that needs it while
// the others wait on its lock. A stamp of the programs it is made with
// (their sizes and times) says whether it is still theirs; when one has
// been rebuilt, the fixture is made again. Each test copies the files it
// uses into its scratch directory.
class SharedWalkaway {
public:
    SharedWalkaway() {
        const std::string build = fs::absolute(program_dir()).lexically_normal().string();
        dir_ = fs::temp_directory_path() / ("vspsurvey-walkaway-" + std::to_string(::getuid()) + "-" +
                                            std::to_string(std::hash<std::string>{}(build)));
        fs::create_directories(dir_);
        const Held held(dir_);
        const std::string stamp = program_stamp();
        if (read_file(dir_ / "stamp") == stamp) return;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != ".lock") fs::remove_all(e.path());
        const InDir in(dir_);
        make_walkaway();
        if (::testing::Test::HasFatalFailure()) return;
        { std::ofstream(dir_ / "stamp.part") << stamp; }
        fs::rename(dir_ / "stamp.part", dir_ / "stamp");
    }
    SharedWalkaway(const SharedWalkaway&) = delete;
    SharedWalkaway& operator=(const SharedWalkaway&) = delete;

    const fs::path& dir() const { return dir_; }

    // made: the text `name` of the fixture, made by `make` (run in the
    // fixture's directory) by the first process that asks for it.
    std::string made(const std::string& name, const std::function<std::string()>& make) const {
        const Held held(dir_);
        const fs::path path = dir_ / ("made-" + name);
        if (fs::exists(path)) return read_file(path);
        std::string text;
        {
            const InDir in(dir_);
            text = make();
        }
        if (::testing::Test::HasFailure()) return text;
        { std::ofstream(path.string() + ".part", std::ios::binary) << text; }
        fs::rename(path.string() + ".part", path);
        return text;
    }

    // The dvel.his of a standalone run on gather file `name` (g11.seg ...).
    std::string history(const std::string& name) const {
        return made(name + ".his", [&] { return standalone_history(name); });
    }

private:
    // The fixture's lock held while in scope.
    struct Held {
        explicit Held(const fs::path& dir)
            : fd(::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
            if (fd >= 0) ::flock(fd, LOCK_EX);
        }
        ~Held() {
            if (fd >= 0) ::close(fd);
        }
        int fd;
    };
    // The current directory moved to `dir` while in scope.
    struct InDir {
        explicit InDir(const fs::path& dir) : back(fs::current_path()) { fs::current_path(dir); }
        ~InDir() {
            std::error_code ec;
            fs::current_path(back, ec);
        }
        fs::path back;
    };

    // The programs the fixture is made with, as a stamp.
    static std::string program_stamp() {
        std::string stamp;
        for (const char* name : {"synthvsp", "segy2seg", "dvel-nopause", "vspsurvey", "vspq"}) {
            const fs::path p = program_dir() / name;
            struct stat st {};
            if (::stat(p.c_str(), &st) != 0) continue;
            stamp += std::string(name) + " " + std::to_string(st.st_size) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
        return stamp;
    }

    fs::path dir_;
};

const SharedWalkaway& walkaway() {
    static const SharedWalkaway shared;
    return shared;
}

// Copies the walkaway's files (walkaway.seg, walkaway.sgy, g11.seg, g12.seg,
// g13.seg) into the current directory.
void copy_walkaway() {
    for (const char* name : {"walkaway.seg", "walkaway.sgy", "g11.seg", "g12.seg", "g13.seg"})
        fs::copy_file(walkaway().dir() / name, name);
}

// Input:  a number as dvel.his writes it, 7 digits. Output: it as printf's
//         %.7g writes the double it reads as: the plain decimal survey.csv
//         must hold, by another route than vspsurvey's.
std::string g7(const std::string& e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7g", std::stod(e));
    return buf;
}

// The survey.csv rows a gather's dvel.his gives: its values as plain
// decimals of the digits written, empty cells where dvel found no
// velocity (a row of zeros).
std::string expected_rows(const std::string& lead, const std::string& history) {
    std::istringstream lines(history);
    std::string rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::string f, v, u, s;
        w >> f >> v >> u >> s;
        rows += lead + "," + g7(f) + "," +
                (std::stod(v) == 0.0 ? std::string(",,") : g7(v) + "," + g7(u) + "," + g7(s)) + "\n";
    }
    return rows;
}

const char* const kSurveyHeader =
    "key,source_x,source_y,offset_m,frequency_hz,velocity_m_s,uncertainty_m_s,semblance\n";

// Both input formats: the same inventory, every gather's dvel.his the one a
// standalone dvel run on its synthvsp file writes, survey.csv their rows in
// key order; the inventory alone with --inventory.
// survey.csv of the walkaway: every gather's standalone rows in key order.
std::string walkaway_csv() {
    std::string csv = kSurveyHeader;
    for (int k = 0; k < 3; ++k) {
        const std::string offset = std::to_string(kOffsets[k]);
        csv += expected_rows(std::to_string(kFfids[k]) + "," + offset + ",0," + offset,
                             walkaway().history("g" + std::to_string(kFfids[k]) + ".seg"));
    }
    return csv;
}

TEST(Walkaway, EveryGatherAsAStandaloneDvelRun) {
    ScratchDir scratch;
    copy_walkaway();
    const std::string expected_csv = walkaway_csv();
    for (const char* survey : {"walkaway.seg", "walkaway.sgy"}) {
        const std::string out = std::string("out-") + survey;
        const ProgramRun r = run_program("vspsurvey", survey_args({}, survey, out));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(out + "/gathers.csv"), kWalkawayInventory) << survey;
        for (const std::int32_t ffid : kFfids) {
            const std::string dir = out + "/" + std::to_string(ffid);
            EXPECT_EQ(read_file(dir + "/dvel.his"), walkaway().history("g" + std::to_string(ffid) + ".seg"))
                << dir;
            EXPECT_TRUE(fs::exists(dir + "/vspsurvey.done")) << dir;
        }
        EXPECT_EQ(read_file(out + "/survey.csv"), expected_csv) << survey;
        EXPECT_TRUE(fs::exists(out + "/survey.png")) << r.err;
        EXPECT_NE(r.err.find("3 gathers: 3 complete, 0 failed"), std::string::npos) << r.err;
    }
    const ProgramRun inv = run_program("vspsurvey", {"--inventory", "walkaway.sgy", "inv"});
    ASSERT_EQ(inv.status, 0) << inv.err;
    EXPECT_EQ(
        inv.out,
        "key  traces  samples  interval_s  source_x  source_y  offset_m  elevation_min  elevation_max  "
        "notes\n"
        " 11      16      500       0.001        30         0        30           -400           -100\n"
        " 12      16      500       0.001       150         0       150           -400           -100\n"
        " 13      16      500       0.001       400         0       400           -400           -100\n");
    EXPECT_EQ(read_file("inv/gathers.csv"), kWalkawayInventory);
    EXPECT_FALSE(fs::exists("inv/11"));
}

// The dvel beside vspsurvey, closing pauses and all, on a one-gather survey
// (the pauses change nothing in its results).
// Without --dvel, the dvel beside vspsurvey runs: here copies of the built
// programs in a folder of their own, dvel being the pause-free build (the
// same program without its closing pauses, which only lengthen the test).
TEST(Walkaway, RealDvelFoundBesideVspsurvey) {
    ScratchDir scratch;
    copy_walkaway();
    fs::create_directory("bin");
    fs::copy_file(program_dir() / "vspsurvey", "bin/vspsurvey");
    fs::copy_file(program_dir() / "dvel-nopause", "bin/dvel");
    const pid_t pid = seg::testing::start_program(
        fs::absolute("bin/vspsurvey"), survey_args({}, "g13.seg", "out", ""), ".", "run.out", "run.err");
    ASSERT_EQ(seg::testing::finish_program(pid), 0) << read_file("run.out") << read_file("run.err");
    EXPECT_EQ(read_file("out/0/dvel.his"), walkaway().history("g13.seg"));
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

// Waits until `path` exists, for at most a minute. Output: whether it does.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 1200 && !fs::exists(path); ++i) nap(50);
    return fs::exists(path);
}

// A run of vspsurvey held to a time bound.
struct BoundedRun {
    bool ended = false;    // it ended by itself within the bound
    int status = -1;       // its exit status, -1 when it did not exit normally
    long max_rss_kib = 0;  // the most memory it held (or a program it waited for), KiB
    std::string err;       // its standard error
};

// Runs vspsurvey with `args` in this directory (standard output and error
// in run.out and run.err) and waits for it for at most `seconds`, a bound
// for not hanging only; past it the run gets SIGINT (it stops its gathers
// or cancels its jobs), then SIGKILL.
BoundedRun run_bounded(const std::vector<std::string>& args, int seconds, char** env = nullptr) {
    BoundedRun r;
    const pid_t pid =
        seg::testing::start_program(program_dir() / "vspsurvey", args, ".", "run.out", "run.err", env);
    if (pid <= 0) return r;
    int ws = 0;
    rusage usage{};
    pid_t got = 0;
    for (int i = 0; i < seconds * 20 && (got = wait4(pid, &ws, WNOHANG, &usage)) == 0; ++i) nap(50);
    r.ended = got == pid;
    if (!r.ended) {
        kill(pid, SIGINT);
        for (int i = 0; i < 600 && (got = wait4(pid, &ws, WNOHANG, &usage)) == 0; ++i) nap(50);
        if (got == 0) {
            kill(pid, SIGKILL);
            wait4(pid, &ws, 0, &usage);
        }
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.max_rss_kib = usage.ru_maxrss;
    r.err = read_file("run.err");
    return r;
}

// Starts vspsurvey on the one-gather survey g13.seg into `outdir` with a
// stand-in dvel running `stall` (sh), and waits until the stand-in has
// written the file `stalled` of this directory.
// Output: vspsurvey's process id (standard output and error in first.out
//         and first.err), -1 when it did not start or the stand-in did not
//         get there.
pid_t start_stalled_run(const std::string& stall, const std::string& outdir) {
    write_script("stalling-dvel", "echo $$ > '" + fs::absolute("stalled").string() + "'\n" + stall);
    // One second from SIGTERM to SIGKILL: the stop is what is tested, not the wait.
    std::vector<std::string> args = {"--stop-grace", "1",   "--dvel", fs::absolute("stalling-dvel").string(),
                                     "g13.seg",      outdir};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const pid_t pid =
        seg::testing::start_program(program_dir() / "vspsurvey", args, ".", "first.out", "first.err");
    if (pid <= 0 || wait_for_file("stalled")) return pid;
    kill(pid, SIGKILL);
    seg::testing::finish_program(pid);
    return -1;
}

// A run stopped by Ctrl-C while gather 13 runs: its process group is
// terminated, gathers 11 and 12 stay complete, 13 is not marked; the same
// command then runs gather 13 alone.
TEST(Walkaway, InterruptedRunResumesWithTheMissingGathers) {
    ScratchDir scratch;
    copy_walkaway();
    const std::string dvel = (program_dir() / "dvel-nopause").string();
    // dvel of gather 13 stalls until it is killed.
    write_script("stalling-dvel", "case \"$PWD\" in */13) sleep 300 ;; esac\nexec '" + dvel + "' \"$@\"\n");
    std::vector<std::string> args = {"--jobs",       "1",  "--dvel", fs::absolute("stalling-dvel").string(),
                                     "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const pid_t pid =
        seg::testing::start_program(program_dir() / "vspsurvey", args, ".", "first.out", "first.err");
    ASSERT_GT(pid, 0);
    if (!wait_for_file("out/13/dvel.out")) kill(pid, SIGKILL);
    ASSERT_TRUE(fs::exists("out/13/dvel.out")) << "gather 13 never started";
    kill(pid, SIGINT);
    EXPECT_EQ(seg::testing::finish_program(pid), 1);
    EXPECT_TRUE(fs::exists("out/11/vspsurvey.done"));
    EXPECT_TRUE(fs::exists("out/12/vspsurvey.done"));
    EXPECT_FALSE(fs::exists("out/13/vspsurvey.done"));
    EXPECT_NE(read_file("first.err").find("stopped by a signal: 1 gather not complete"), std::string::npos)
        << read_file("first.err");
    const std::string history11 = read_file("out/11/dvel.his");

    const ProgramRun r = run_program("vspsurvey", survey_args({}, "walkaway.seg", "out"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("3 gathers: 3 complete (2 from an earlier run), 0 failed"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file("out/11/dvel.his"), history11);  // not run again
    EXPECT_EQ(read_file("out/13/dvel.his"), walkaway().history("g13.seg"));
    const std::string csv = read_file("out/survey.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 3);
}

// The files below `dir` with their sizes and contents: what a run that
// writes nothing must leave as it was (the lock file apart).
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename() == ".vspsurvey.lock") continue;
        files[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : std::string("<dir>");
    }
    return files;
}

// A survey completed with --vspq, then run without it: nothing runs again
// (vspq's results only add to dvel's), and survey.csv is dvel's rows alone.
// --dry-run then says what each gather would do, and why, and writes
// nothing: skipped when complete, redone when it failed or an analysis
// argument changed (named with both values), run when never run; into an
// OUTDIR that does not exist, it does not make one.
TEST(Walkaway, ResumeWithoutVspqAndDryRun) {
    ScratchDir scratch;
    copy_walkaway();
    const ProgramRun first = run_program("vspsurvey", survey_args({"--vspq"}, "walkaway.seg", "out"));
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string history11 = read_file("out/11/dvel.his");
    const ProgramRun again = run_program("vspsurvey", survey_args({}, "walkaway.seg", "out"));
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.err.find("3 gathers: 3 complete (3 from an earlier run), 0 failed\n"), std::string::npos)
        << again.err;
    EXPECT_EQ(again.err.find(": rerun"), std::string::npos) << again.err;
    EXPECT_EQ(read_file("out/11/dvel.his"), history11);
    EXPECT_EQ(read_file("out/survey.csv"), walkaway_csv());

    // Gather 12 failed in an earlier run, gather 13 never ran.
    fs::remove("out/12/vspsurvey.done");
    { std::ofstream("out/12/vspsurvey.failed") << "dvel exit status 1: dvel: a fault\n"; }
    fs::remove_all("out/13");
    const std::map<std::string, std::string> before = tree_of("out");
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::size_t changed_arg;  // index into the analysis, or none
        const char* value;
        const char* out;
    } cases[] = {
        {"same arguments",
         {"--dry-run"},
         99,
         "",
         "gather 11: skip: complete from an earlier run\n"
         "gather 12: redo: failed in the earlier run: dvel exit status 1: dvel: a fault\n"
         "gather 13: run: not run before\n"
         "dry run: 3 gathers: 1 to run, 1 to redo, 1 to skip; nothing written\n"},
        {"NVEL changed",
         {"--dry-run"},
         4,
         "30",
         "gather 11: redo: NVEL 30 now, 20 in the earlier run\n"
         "gather 12: redo: failed in the earlier run: dvel exit status 1: dvel: a fault\n"
         "gather 13: run: not run before\n"
         "dry run: 3 gathers: 1 to run, 2 to redo, 0 to skip; nothing written\n"},
        {"forced",
         {"--dry-run", "--force"},
         99,
         "",
         "gather 11: redo: --force\n"
         "gather 12: redo: failed in the earlier run: dvel exit status 1: dvel: a fault\n"
         "gather 13: run: not run before\n"
         "dry run: 3 gathers: 1 to run, 2 to redo, 0 to skip; nothing written\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = survey_args(c.options, "walkaway.seg", "out");
        if (c.changed_arg < kAnalysis.size()) args[args.size() - kAnalysis.size() + c.changed_arg] = c.value;
        const ProgramRun r = run_program("vspsurvey", args);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.out, c.out) << c.name << "\n" << r.err;
        EXPECT_TRUE(tree_of("out") == before) << c.name;
    }
    EXPECT_FALSE(fs::exists("out/13"));
    const ProgramRun fresh = run_program("vspsurvey", survey_args({"--dry-run"}, "walkaway.sgy", "new"));
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(
        fresh.out,
        "gather 11: run: not run before\ngather 12: run: not run before\ngather 13: run: not run before\n"
        "dry run: 3 gathers: 3 to run, 0 to redo, 0 to skip; nothing written\n");
    EXPECT_FALSE(fs::exists("new"));
}

// A rerun stopped part-way leaves survey.csv and survey.png of the run
// before it as they were (it would otherwise write a table of only the
// gathers it had finished, and remove the figure).
TEST(Walkaway, StoppedRerunKeepsTheEarlierResults) {
    ScratchDir scratch;
    copy_walkaway();
    const std::string row =
        "printf '  0.2000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  0.1E-02  0.2E-03 \\n' "
        ">> dvel.his\n";
    write_script("row-dvel", row);
    std::vector<std::string> args = {
        "--jobs",       "1",  "--stop-grace", "1", "--dvel", fs::absolute("row-dvel").string(),
        "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const ProgramRun first = run_program("vspsurvey", args);
    ASSERT_TRUE(first.status == 0 || first.status == 3) << first.err;
    const std::string csv = read_file("out/survey.csv");
    ASSERT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
    if (!fs::exists("out/survey.png")) {
        std::ofstream("out/survey.png") << "a figure";
    }
    const std::string png = read_file("out/survey.png");
    // The rerun (forced) stalls in gather 13, after 11 and 12 ran again.
    write_script("row-dvel", "case \"$PWD\" in */13) echo > '" + fs::absolute("stalled").string() +
                                 "'; sleep 300 ;; esac\n" + row);
    args.insert(args.begin(), "--force");
    const pid_t pid =
        seg::testing::start_program(program_dir() / "vspsurvey", args, ".", "second.out", "second.err");
    ASSERT_GT(pid, 0);
    if (!wait_for_file("stalled")) kill(pid, SIGKILL);
    kill(pid, SIGINT);
    EXPECT_EQ(seg::testing::finish_program(pid), 1);
    const std::string err = read_file("second.err");
    EXPECT_NE(err.find("vspsurvey: survey.csv and survey.png not written (those of an earlier run, if any, "
                       "are left as they were)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_file("out/survey.csv"), csv);
    EXPECT_EQ(read_file("out/survey.png"), png);
}

// dvel rows of zeros (a frequency where the semblance peaked at an end of
// the velocity range: "ABORT--vmin too large") are empty cells, not a
// velocity of 0; the gathers without any velocity are listed; when no
// gather has one, survey.png is not drawn, said in vspsurvey's words, and
// the run ends with status 3.
TEST(Walkaway, AbortedFrequenciesAreEmptyCells) {
    ScratchDir scratch;
    copy_walkaway();
    const std::string aborted =
        "printf '  0.2000000E+02  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0E+00  0.0E+00 \\n' "
        ">> dvel.his\n";
    const std::string measured =
        "printf '  0.4000000E+02  0.1961427E+04  0.3342389E+01  0.8391125E+00  0.1E-02  0.2E-03 \\n' "
        ">> dvel.his\n";
    write_script("abort-dvel", aborted + "case \"$PWD\" in */12) " + measured + " ;; esac\n");
    std::vector<std::string> args = {"--dvel", fs::absolute("abort-dvel").string(), "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const ProgramRun mixed = run_program("vspsurvey", args);
    EXPECT_EQ(mixed.status, seg::testing::on_path("gnuplot").empty() ? 3 : 0) << mixed.err;
    EXPECT_EQ(read_file("out/survey.csv"), std::string(kSurveyHeader) +
                                               "11,30,0,30,20,,,\n"
                                               "12,150,0,150,20,,,\n"
                                               "12,150,0,150,40,1961.427,3.342389,0.8391125\n"
                                               "13,400,0,400,20,,,\n");
    EXPECT_NE(mixed.err.find("vspsurvey: 2 gathers complete without any velocity (dvel aborted at every "
                             "frequency; empty cells in survey.csv): keys 11, 13\n"),
              std::string::npos)
        << mixed.err;
    write_script("abort-dvel", aborted);
    args.insert(args.begin(), "--force");
    const ProgramRun none = run_program("vspsurvey", args);
    EXPECT_EQ(none.status, 3) << none.err;
    EXPECT_NE(none.err.find("3 gathers: 3 complete, 0 failed\n"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("complete without any velocity (dvel aborted at every frequency; empty cells in "
                            "survey.csv): keys 11-13\n"),
              std::string::npos)
        << none.err;
    EXPECT_NE(
        none.err.find("/survey.png not drawn: no gather gave a velocity (dvel aborted at every frequency "
                      "of every gather) (survey.csv written)\n"),
        std::string::npos)
        << none.err;
    EXPECT_EQ(none.err.find("undefined"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists("out/survey.png"));
    EXPECT_EQ(read_file("out/survey.csv"),
              std::string(kSurveyHeader) + "11,30,0,30,20,,,\n12,150,0,150,20,,,\n13,400,0,400,20,,,\n");
    // dvel itself, its velocity range above the walkaway's ~1970 m/s: the
    // semblance peaks at an end of the range at every frequency (dvel says
    // "ABORT--vmax too small" and writes a row of zeros).
    std::vector<std::string> fast = survey_args({}, "walkaway.seg", "real");
    fast[fast.size() - 7] = "3000";
    fast[fast.size() - 6] = "3100";
    const ProgramRun real = run_program("vspsurvey", fast);
    EXPECT_EQ(real.status, 3) << real.err;
    EXPECT_NE(read_file("real/11/dvel.out").find("  ABORT--"), std::string::npos);
    std::string rows;
    for (const char* lead : {"11,30,0,30,", "12,150,0,150,", "13,400,0,400,"})
        for (const char* f : {"20", "40", "60"}) rows += std::string(lead) + f + ",,,\n";
    EXPECT_EQ(read_file("real/survey.csv"), std::string(kSurveyHeader) + rows);
    EXPECT_NE(real.err.find("survey.png not drawn: no gather gave a velocity"), std::string::npos)
        << real.err;
}

// A dvel that ends with status 3 (its results written, its plots not:
// no gnuplot on the node) leaves its gather complete with its plots
// missing, said in the summary; its rows are in survey.csv, the run ends
// with status 3, and the next run takes the gathers as complete.
TEST(Walkaway, DvelWithoutPlotsCompletesItsGather) {
    ScratchDir scratch;
    copy_walkaway();
    write_script(
        "plotless-dvel",
        "printf '  0.2000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  0.1E-02  0.2E-03 \\n' "
        ">> dvel.his\n"
        "echo \"dvel: plot 'dvel.ps' was not made: 'gnuplot dvel.gp' could not be run\" >&2\nexit 3\n");
    std::vector<std::string> args = {"--dvel", fs::absolute("plotless-dvel").string(), "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const ProgramRun r = run_program("vspsurvey", args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("vspsurvey: 3 gathers: 3 complete, 0 failed\n"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("vspsurvey: 3 gathers complete with plots missing (dvel or vspq ended with status 3: "
                   "results written, plots not drawn): keys 11-13\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(read_file("out/survey.csv"), std::string(kSurveyHeader) +
                                               "11,30,0,30,20,1950,10,0.8\n"
                                               "12,150,0,150,20,1950,10,0.8\n"
                                               "13,400,0,400,20,1950,10,0.8\n");
    const ProgramRun again = run_program("vspsurvey", args);
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_NE(again.err.find("3 gathers: 3 complete (3 from an earlier run), 0 failed\n"), std::string::npos)
        << again.err;
}

// Failures of one reason are one line with their keys compressed; a
// reason of one gather keeps its own line.
TEST(Walkaway, FailuresGroupedByReason) {
    ScratchDir scratch;
    copy_walkaway();
    write_script("failing-dvel",
                 "case \"$PWD\" in */13) echo 'dvel: a fault of its own' >&2; exit 1 ;; esac\n"
                 "echo 'dvel: the window spans no depth' >&2\nexit 1\n");
    std::vector<std::string> args = {"--dvel", fs::absolute("failing-dvel").string(), "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const ProgramRun r = run_program("vspsurvey", args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        r.err.find("vspsurvey: 3 gathers: 0 complete, 3 failed\n"
                   "  2 gathers failed: dvel exit status 1: dvel: the window spans no depth: keys 11-12\n"
                   "  gather 13 failed: dvel exit status 1: dvel: a fault of its own\n"),
        std::string::npos)
        << r.err;
}

// The inventory of gathers likely to fail says why in a last column
// (notes) of gathers.csv and the table, and in a summary on standard
// error; source coordinates keep their scaled resolution (scalar -10: a
// decimal).
TEST(Survey, InventoryNotesAndCoordinatePrecision) {
    ScratchDir scratch;
    std::vector<seg::testing::TraceSpec> traces;
    std::vector<std::int32_t> ffids;
    const auto add = [&](std::int32_t ffid, int count,
                         const std::function<void(seg::testing::TraceSpec&, int)>& set) {
        for (int i = 0; i < count; ++i) {
            seg::testing::TraceSpec t;
            t.samples.assign(8, 1.0f);
            t.receiver_elevation = -100 - 10 * i;
            set(t, i);
            traces.push_back(t);
            ffids.push_back(ffid);
        }
    };
    add(1, 1, [](seg::testing::TraceSpec&, int) {});
    add(2, 3, [](seg::testing::TraceSpec& t, int) { t.sample_interval = 0; });
    add(3, 3, [](seg::testing::TraceSpec& t, int) { t.receiver_elevation = 0; });
    add(4, 3, [](seg::testing::TraceSpec& t, int i) { t.source_x = 10 * i; });
    add(5, 3, [](seg::testing::TraceSpec& t, int) { t.source_x = 6105813; });
    add(6, 3, [](seg::testing::TraceSpec& t, int) {
        t.coordinate_scalar = -10;
        t.source_x = 4591234;
        t.source_y = 60742329;
        t.receiver_x = 4591234;
        t.receiver_y = 60742329;
    });
    seg::testing::write_gather("notes.seg", traces);
    {
        std::fstream f("notes.seg", std::ios::in | std::ios::out | std::ios::binary);
        for (std::size_t k = 0; k < ffids.size(); ++k) {
            f.seekp(static_cast<std::streamoff>(k * (240 + 4 * 8) + 8));
            for (int b = 0; b < 4; ++b) f.put(static_cast<char>((ffids[k] >> (8 * b)) & 0xff));
        }
    }
    const ProgramRun r = run_program("vspsurvey", {"--inventory", "notes.seg", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("out/gathers.csv"),
              "key,traces,samples,interval_s,source_x,source_y,offset_m,elevation_min,elevation_max,notes\n"
              "1,1,8,0.001,0,0,0,-100,-100,1 trace\n"
              "2,3,8,0,0,0,0,-120,-100,interval 0\n"
              "3,3,8,0.001,0,0,0,0,0,elevations all equal\n"
              "4,3,8,0.001,0,0,0,-120,-100,several sources\n"
              "5,3,8,0.001,6105813,0,6105813,-120,-100,offset over 100 km\n"
              "6,3,8,0.001,459123.4,6074232.9,0,-120,-100,\n");
    EXPECT_NE(r.err.find("vspsurvey: 5 of 6 gathers have notes (column notes of gathers.csv):\n"
                         "  1 trace: key 1\n  interval 0: key 2\n  elevations all equal: key 3\n"
                         "  several sources: key 4\n  offset over 100 km: key 5\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("   -100  1 trace\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   -100\n"), std::string::npos) << r.out;
}

// One run at a time in an OUTDIR: a second one stops at once, naming the
// process of the first, and splits nothing; the lock goes with the first
// run.
TEST(Outdir, SecondRunStopsAtOnceNamingTheFirst) {
    ScratchDir scratch;
    copy_walkaway();
    const pid_t pid = start_stalled_run("sleep 300\n", "out");
    ASSERT_GT(pid, 0);
    const ProgramRun second = run_program("vspsurvey", survey_args({}, "walkaway.seg", "out"));
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("vspsurvey: another vspsurvey run (process " + std::to_string(pid) +
                              ") is using the output directory '" + fs::absolute("out").string() + "'"),
              std::string::npos)
        << second.err;
    EXPECT_FALSE(fs::exists("out/11"));
    const std::string partial = read_file("out/gathers.csv");
    EXPECT_EQ(partial.substr(partial.find('\n') + 1), "0,16,500,0.001,400,0,400,-400,-100,\n");
    kill(pid, SIGINT);
    EXPECT_EQ(seg::testing::finish_program(pid), 1);
    const ProgramRun after = run_program("vspsurvey", {"--inventory", "walkaway.seg", "out"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(read_file("out/gathers.csv"), kWalkawayInventory);
}

// Input:  pid a process. Output: whether it is gone (or only waits to be
//         collected by its parent).
bool process_gone(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
}

// Ctrl-C with a dvel that ignores SIGTERM: vspsurvey still ends, and the
// program is killed rather than left running in the gather's directory.
TEST(Outdir, ProgramIgnoringSigtermDoesNotHoldTheStop) {
    ScratchDir scratch;
    copy_walkaway();
    const pid_t pid = start_stalled_run(
        "trap '' TERM\nsleep 300 &\necho $! > '" + fs::absolute("sleeper").string() + "'\nwait\n", "out");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file("sleeper"));
    const pid_t sleeper = std::stoi(read_file("sleeper"));
    kill(pid, SIGINT);
    EXPECT_EQ(seg::testing::finish_program(pid), 1);
    EXPECT_NE(read_file("first.err").find("stopped by a signal: 1 gather not complete"), std::string::npos)
        << read_file("first.err");
    EXPECT_TRUE(process_gone(sleeper));
    if (!process_gone(sleeper)) kill(sleeper, SIGKILL);
}

// --gather-time-limit: the gather whose dvel never ends is stopped at the
// limit, its processes with it (one ignoring SIGTERM killed after the
// grace), and fails with that reason; the others complete, and the run
// ends with the status of failed gathers.
TEST(Walkaway, GatherPastTheTimeLimitFailsAlone) {
    const struct {
        const char* name;
        const char* hang;  // what the stand-in dvel of gather 12 does
    } cases[] = {
        {"ends on SIGTERM", "sleep 300 &\n"},
        {"ignores SIGTERM", "trap '' TERM\nsleep 300 &\n"},
    };
    // Made before any run: the fixture keeps nothing made after a failure.
    const std::string history11 = walkaway().history("g11.seg"), history13 = walkaway().history("g13.seg");
    for (const auto& c : cases) {
        ScratchDir scratch;
        copy_walkaway();
        const std::string dvel = (program_dir() / "dvel-nopause").string();
        write_script("hanging-dvel", std::string("case \"$PWD\" in */12)\n") + c.hang + "echo $! > '" +
                                         fs::absolute("sleeper").string() +
                                         "'\nwait\nexit 1 ;;\nesac\nexec '" + dvel + "' \"$@\"\n");
        // The limit leaves the two other gathers, real dvel runs of well under a
        // second, room to complete on a loaded machine under the sanitizers.
        std::vector<std::string> args = {
            "--gather-time-limit", "20", "--stop-grace", "1", "--dvel", fs::absolute("hanging-dvel").string(),
            "walkaway.seg",        "out"};
        args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
        const BoundedRun r = run_bounded(args, 120);
        EXPECT_TRUE(r.ended) << c.name << "\n" << r.err;
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("vspsurvey: 3 gathers: 2 complete, 1 failed\n"
                             "  gather 12 failed: dvel stopped at the gather time limit of 20 s\n"),
                  std::string::npos)
            << c.name << "\n"
            << r.err;
        EXPECT_EQ(read_file("out/12/vspsurvey.failed"), "dvel stopped at the gather time limit of 20 s\n")
            << c.name;
        EXPECT_EQ(read_file("out/11/dvel.his"), history11) << c.name;
        EXPECT_EQ(read_file("out/13/dvel.his"), history13) << c.name;
        ASSERT_TRUE(fs::exists("sleeper")) << c.name;
        const pid_t sleeper = std::stoi(read_file("sleeper"));
        EXPECT_TRUE(process_gone(sleeper)) << c.name;
        if (!process_gone(sleeper)) kill(sleeper, SIGKILL);
    }
}

// survey.csv takes the last run's rows of each dvel.his, as plain
// decimals; without gnuplot the figure is reported missing, the rest is
// written and the run ends with status 3;
// --force runs complete gathers again. The stand-in dvel records its
// command line and appends one row per run.
TEST(Walkaway, SurveyTableFromTheLastRunsRowsWithoutGnuplot) {
    ScratchDir scratch;
    copy_walkaway();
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
        // Every gather complete and survey.csv written, the figure not drawn.
        ASSERT_EQ(r.status, 3) << pass << r.out << r.err;
        EXPECT_NE(r.err.find("survey.png not drawn: gnuplot not found on PATH (survey.csv written)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file("out/survey.csv"), std::string(kSurveyHeader) +
                                                   "11,30,0,30,20,1950,10,0.8\n"
                                                   "12,150,0,150,20,1950,10,0.8\n"
                                                   "13,400,0,400,20,1950,10,0.8\n")
            << pass;
        EXPECT_NE(r.err.find("vspsurvey: 3 gathers: 3 complete, 0 failed\n"), std::string::npos) << r.err;
    }
    const std::string history = read_file("out/11/dvel.his");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 2) << history;  // run again
    EXPECT_EQ(read_file("out/12/args.txt"), "gather.seg 100 400 1500 2500 20 20 60 20 10 -1 0\n");
    EXPECT_FALSE(fs::exists("out/survey.png"));  // a figure of an earlier run is removed too
}

std::string local_vspq_csv();

// The walkaway with FFIDs 11 and 12 traded: the same keys over other
// traces (key 11 is now the gather 150 m out, 12 the one 30 m out).
void make_traded_walkaway() {
    std::string bytes = read_file("walkaway.seg");
    const std::size_t gather = 16 * (240 + 4 * 500);
    ASSERT_EQ(bytes.size(), 3 * gather);
    for (std::size_t at = 0; at < 2 * gather; at += 240 + 4 * 500) {
        const std::int32_t ffid = at < gather ? 12 : 11;
        for (int b = 0; b < 4; ++b) bytes[at + 8 + b] = static_cast<char>((ffid >> (8 * b)) & 0xff);
    }
    std::ofstream("traded.seg", std::ios::binary) << bytes;
}

// The lines of survey.csv `csv` of gather `key` with their lead (key and
// geometry) `lead` given in place of their own.
std::string rows_of(const std::string& csv, const std::string& key, const std::string& lead) {
    std::istringstream lines(csv);
    std::string rows;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ",", 0) == 0) {
            std::size_t fourth = 0;
            for (int i = 0; i < 4; ++i) fourth = line.find(',', fourth + (i > 0));
            rows += lead + line.substr(fourth) + "\n";
        }
    return rows;
}

// Another survey into the same OUTDIR with the same keys: the gathers whose
// traces changed run again, saying so (one line for one reason) before
// they start; the one whose traces are the same stays complete;
// survey.csv joins each gather's own results to its own geometry (the
// first survey's rows, taken by key after the trade).
TEST(Walkaway, GathersOfAChangedSurveyRunAgain) {
    ScratchDir scratch;
    copy_walkaway();
    make_traded_walkaway();
    const std::string first_csv = local_vspq_csv();
    const ProgramRun first = run_program("vspsurvey", survey_args({"--vspq"}, "walkaway.seg", "out"));
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(read_file("out/survey.csv"), first_csv);
    const ProgramRun r = run_program("vspsurvey", survey_args({"--vspq"}, "traded.seg", "out"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("3 gathers: 3 complete (1 from an earlier run), 0 failed\n"), std::string::npos)
        << r.err;
    // One line for the gathers of one reason, before the engine starts.
    EXPECT_NE(
        r.err.find("vspsurvey: 2 gathers rerun: its traces changed since the earlier run: keys 11-12\n"),
        std::string::npos)
        << r.err;
    EXPECT_LT(r.err.find("gathers rerun:"), r.err.find(" done, "));
    EXPECT_EQ(r.err.find("gather 13:"), std::string::npos) << r.err;
    const std::string header = first_csv.substr(0, first_csv.find('\n') + 1);
    EXPECT_EQ(read_file("out/survey.csv"), header + rows_of(first_csv, "12", "11,150,0,150") +
                                               rows_of(first_csv, "11", "12,30,0,30") +
                                               rows_of(first_csv, "13", "13,400,0,400"));
}

// A complete gather whose rows or Q no longer stand as its run left them
// (rows added, dvel.his emptied or deleted, vspq.json deleted), or whose
// marker is an older one that cannot tell, runs again, saying why before
// the run starts; the gathers left alone stay complete, and survey.csv is
// the local run's again.
TEST(Walkaway, GathersWhoseResultsChangedRunAgain) {
    ScratchDir scratch;
    copy_walkaway();
    const std::string expected_csv = local_vspq_csv();
    const std::vector<std::string> args = survey_args({"--vspq"}, "walkaway.seg", "out");
    const ProgramRun first = run_program("vspsurvey", args);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::string old_marker = "history_offset 0\n";
    for (const std::string& p : kAnalysis) old_marker += "param " + p + "\n";
    old_marker += "vspq yes\n";
    const std::string extra_row =
        "  0.8000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  0.1E-02  0.2E-03 \n";
    struct Change {
        const char* gather;
        std::function<void(const std::string& dir)> make;
        const char* said;
    };
    const std::vector<std::vector<Change>> rounds = {
        {{"11", [&](const std::string& d) { std::ofstream(d + "/dvel.his", std::ios::app) << extra_row; },
          "dvel.his holds rows added after the earlier run"},
         {"12", [](const std::string& d) { std::ofstream(d + "/dvel.his", std::ios::trunc); },
          "dvel.his no longer holds the rows of the earlier run"},
         {"13", [](const std::string& d) { fs::remove(d + "/vspq.json"); },
          "vspq.json of the earlier run is missing"}},
        {{"11", [&](const std::string& d) { std::ofstream(d + "/vspsurvey.done") << old_marker; },
          "its marker is from an older vspsurvey, which did not record the traces and rows it stands for"},
         {"12", [](const std::string& d) { fs::remove(d + "/dvel.his"); },
          "dvel.his of the earlier run is missing"}},
    };
    for (const auto& round : rounds) {
        std::string said;
        for (const Change& c : round) {
            c.make("out/" + std::string(c.gather));
            said += "vspsurvey: gather " + std::string(c.gather) + ": " + c.said + ": rerun\n";
        }
        const ProgramRun r = run_program("vspsurvey", args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::size_t earlier = 3 - round.size();
        EXPECT_NE(r.err.find("3 gathers: 3 complete" +
                             (earlier ? " (" + std::to_string(earlier) + " from an earlier run)" : "") +
                             ", 0 failed\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(read_file("out/survey.csv"), expected_csv) << said;
    }
}

// A dvel that ends with status 0 without writing a row fails its gather
// with that reason; the others complete and give their rows.
TEST(Walkaway, DvelWritingNoRowsFailsItsGather) {
    ScratchDir scratch;
    copy_walkaway();
    write_script(
        "rowless-dvel",
        "case \"$PWD\" in */12) exit 0 ;; esac\n"
        "printf '  0.2000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  0.1E-02  0.2E-03 \\n' "
        ">> dvel.his\n");
    std::vector<std::string> args = {"--dvel", fs::absolute("rowless-dvel").string(), "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const ProgramRun r = run_program("vspsurvey", args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("3 gathers: 2 complete, 1 failed\n"
                         "  gather 12 failed: dvel ended with status 0 without writing a row to dvel.his\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists("out/12/vspsurvey.done"));
    const std::string csv = read_file("out/survey.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
    EXPECT_EQ(csv.find("\n12,"), std::string::npos) << csv;
}

// A full disk: the gathers fit on the output file system, their results do
// not. Every gather fails, and the summary with a reason per gather reaches
// standard error before the run says survey.csv cannot be written (before,
// that one line was all it said). The file system is a small tmpfs, where
// this machine lets the test mount one.
TEST(Walkaway, FullDiskStillGivesTheSummary) {
    ScratchDir scratch;
    copy_walkaway();
    fs::create_directory("full");
    if (::mount("tmpfs", "full", "tmpfs", 0, "size=116k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const ProgramRun r = run_program("vspsurvey", survey_args({}, "walkaway.seg", "full/out"));
    ::umount("full");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("vspsurvey: 3 gathers: 0 complete, 3 failed\n"), std::string::npos) << r.err;
    for (const char* key : {"11", "12", "13"})
        EXPECT_NE(r.err.find("  gather " + std::string(key) +
                             " failed: ended without a status (exit status 1); " + "the file system of '" +
                             fs::absolute("full/out").string() + "/" + key + "' is full\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("/full/out/survey.csv': No space left on device"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("3 gathers:"), r.err.find("/full/out/survey.csv'"));
    EXPECT_EQ(r.out.find("results:"), std::string::npos) << r.out;
}

// A NaN sample in gather 12 fails that gather alone, with dvel's reason in
// the summary and its messages kept in its directory; the others complete
// and give their rows.
TEST(Walkaway, BadGatherFailsAlone) {
    ScratchDir scratch;
    copy_walkaway();
    {
        std::fstream f("walkaway.seg", std::ios::in | std::ios::out | std::ios::binary);
        const char nan[4] = {0, 0, static_cast<char>(0xc0), 0x7f};  // a quiet NaN, little-endian
        f.seekp((16 + 4) * (240 + 4 * 500) + 240 + 4 * 100);        // gather 12, trace 5, sample 101
        f.write(nan, 4);
    }
    const ProgramRun r = run_program("vspsurvey", survey_args({}, "walkaway.seg", "out"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("3 gathers: 2 complete, 1 failed\n  gather 12 failed: dvel exit status 1: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("trace 5"), std::string::npos) << r.err;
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
        r.err.find("gather 0 failed: 1001 traces, more than dvel's limit of 1000 per gather: not processed"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists("out/0/gather.seg"));
    const std::string inventory = read_file("out/gathers.csv");
    EXPECT_EQ(inventory.substr(inventory.find('\n') + 1),
              "0,1001,8,0.001,0,0,0,0,0,elevations all equal; more than 1000 traces\n");
}

TEST(CommandLine, UnusableCommandLinesAndInputs) {
    ScratchDir scratch;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "vspsurvey: expected SURVEY OUTDIR"},
        {{"--engine", "pbs", "s.seg", "out"}, 2, "vspsurvey: --engine pbs: expected local or slurm"},
        {{"--key", "9:3", "--inventory", "s.seg", "out"}, 2, "--key 9:3"},
        {{"--jobs", "0", "--inventory", "s.seg", "out"}, 2, "vspsurvey: --jobs: '0' is outside 1 to"},
        {{"--jobs", "2.5", "--inventory", "s.seg", "out"},
         2,
         "vspsurvey: --jobs: '2.5' is not a whole number"},
        {{"--frobnicate", "s.seg", "out"}, 2, "vspsurvey: unknown option '--frobnicate'"},
        {{"--gather-time-limit", "0", "--inventory", "s.seg", "out"},
         2,
         "vspsurvey: --gather-time-limit: '0' is not a number of seconds above 0"},
        {{"--gather-time-limit", "-5", "--inventory", "s.seg", "out"},
         2,
         "vspsurvey: --gather-time-limit: '-5' is not a number of seconds above 0"},
        {{"--gather-time-limit", "ten", "--inventory", "s.seg", "out"},
         2,
         "vspsurvey: --gather-time-limit: 'ten' is not a number"},
        {{"--engine", "slurm", "--gather-time-limit", "60", "--inventory", "s.seg", "out"},
         2,
         "vspsurvey: --gather-time-limit is for the local engine; with --engine slurm, --slurm-time"},
        {{"--slurm-partition"}, 2, "vspsurvey: --slurm-partition: P is missing"},
        {{"s.seg", "out", "100", "400", "1500", "2500", "x20", "20", "60", "20", "10"}, 2, "NVEL 'x20'"},
        {{"--inventory", "missing.sgy", "out"}, 1, "missing.sgy"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run_program("vspsurvey", c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("\nTry 'vspsurvey --help'.\n"), std::string::npos) << r.err;
        }
    }
    // A truncated SEG-Y file is said to be one (it was first described as a
    // trace file holding no whole record, SEG-Y's reason in brackets).
    copy_walkaway();
    {
        const std::string whole = read_file("walkaway.sgy");
        std::ofstream("cut.sgy", std::ios::binary) << whole.substr(0, whole.size() - 100);
    }
    const ProgramRun cut = run_program("vspsurvey", {"--inventory", "cut.sgy", "out"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(
        cut.err.rfind("vspsurvey: cut.sgy: a SEG-Y file, but truncated: the file ends inside trace 48 ", 0),
        0u)
        << cut.err;
    EXPECT_FALSE(fs::exists("out"));
    const ProgramRun help = run_program("vspsurvey", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
    EXPECT_NE(help.out.find("3 every gather complete\nand survey.csv written, but survey.png"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("\n  -h, --help"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--slurm-poll"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --gather-time-limit SECONDS\n"), std::string::npos) << help.out;
    const ProgramRun version = run_program("vspsurvey", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vspsurvey ", 0), 0u) << version.out;
}

// An analysis argument dvel would refuse stops the run before anything is
// written: no OUTDIR, no gather split, the argument and value named.
TEST(CommandLine, AnalysisArgumentsDvelRefusesStopTheRunBeforeTheSplit) {
    ScratchDir scratch;
    copy_walkaway();
    const struct {
        std::size_t arg;
        const char* value;
        const char* message;
    } cases[] = {{4, "20.5", "vspsurvey: NVEL '20.5': dvel cannot read it as an integer"},
                 {0, "nan", "vspsurvey: EMIN 'nan': dvel cannot read it as a real number"},
                 {2, "inf", "vspsurvey: VMIN 'inf'"},
                 {3, "0x10", "vspsurvey: VMAX '0x10'"},
                 {8, "1e999", "vspsurvey: BWD '1e999'"},
                 {6, "1e5", "vspsurvey: FMIN '20', FMAX '1e5', DELF '20': frequency 100000 Hz"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"walkaway.seg", "out"};
        args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
        args[2 + c.arg] = c.value;
        const ProgramRun r = run_program("vspsurvey", args);
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists("out")) << c.value;
    }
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

// fake_slurm's sbatch changed to run the tasks of `condition`'s arrays only
// (a shell condition on the task number $i; "false": submitted, never run).
void sbatch_runs_tasks_when(const std::string& condition) {
    std::string script = read_file("fakebin/sbatch");
    script.replace(script.find("SLURM_ARRAY_TASK_ID=$i sh"), 25, condition + " && SLURM_ARRAY_TASK_ID=$i sh");
    write_script("fakebin/sbatch", script.substr(script.find('\n') + 1));
}

std::string path_with(const fs::path& bin) {
    const char* path = std::getenv("PATH");
    return fs::absolute(bin).string() + ":" + (path ? path : "/usr/bin:/bin");
}

// survey.csv of the walkaway run with --vspq by the local engine, made once
// with the shared walkaway.
std::string local_vspq_csv() {
    return walkaway().made("local-vspq.csv", [] {
        const ProgramRun local =
            run_program("vspsurvey", survey_args({"--vspq"}, "walkaway.seg", "local-vspq"));
        EXPECT_EQ(local.status, 0) << local.out << local.err;
        return read_file("local-vspq/survey.csv");
    });
}

// What the stand-in sbatch does.
enum class Sbatch {
    runs_every_task,  // as fake_slurm writes it
    skips_task_1,     // never runs array task 1 (of any array)
    runs_no_task,     // submits, and no task of it ever runs
    refuses,          // fails with sbatch's message for a bad partition
    missing,          // no Slurm command on PATH at all
};

// One run of the Slurm engine against stand-in commands.
struct SlurmCase {
    const char* name;
    std::vector<std::string> options;  // besides --engine slurm --slurm-poll 0
    Sbatch sbatch;
    int status;
    const char* out_has;                          // the summary, in standard error ("" none)
    const char* err_has;                          // in standard error ("" none)
    std::vector<std::vector<std::string>> calls;  // what each line of sbatch.log holds, in order
    const char* results;                          // survey.csv: "local-vspq" the local engine's
                                                  // with --vspq, "standalone" the standalone dvel
                                                  // runs' rows, "" not compared
};

class SlurmEngine : public ::testing::TestWithParam<SlurmCase> {};

// The Slurm engine, into a directory whose name a shell would take apart:
// the arrays it submits, the results it collects, and the failures it
// reports, by what the stand-in commands do.
TEST_P(SlurmEngine, ArraysResultsAndFailures) {
    const SlurmCase& c = GetParam();
    ScratchDir scratch;
    copy_walkaway();
    fake_slurm("fakebin");
    if (c.sbatch == Sbatch::skips_task_1) {
        sbatch_runs_tasks_when("[ $i != 1 ]");
    } else if (c.sbatch == Sbatch::runs_no_task) {
        sbatch_runs_tasks_when("false");
    } else if (c.sbatch == Sbatch::refuses) {
        write_script("fakebin/sbatch",
                     "echo 'sbatch: error: invalid partition specified: p q' >&2\nexit 1\n");
    }
    Environment env("PATH", c.sbatch == Sbatch::missing ? "/nonexistent" : path_with("fakebin"));
    const std::string out = "it's $(touch pwned) `x`";
    std::vector<std::string> options = {"--engine", "slurm", "--slurm-poll", "0"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const ProgramRun r =
        run_program("vspsurvey", survey_args(options, "walkaway.seg", out), "run.stdout", env.vars());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.out_has), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("pwned"));
    std::istringstream log(read_file("fakebin/sbatch.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line + "\n");
    ASSERT_EQ(lines.size(), c.calls.size()) << read_file("fakebin/sbatch.log");
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const std::string& part : c.calls[i])
            EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i];
    const std::string results = c.results;
    if (results == "local-vspq") {
        EXPECT_EQ(read_file(out + "/survey.csv"), local_vspq_csv());
    } else if (results == "standalone") {
        EXPECT_EQ(read_file(out + "/survey.csv"), walkaway_csv());
    }
}

// The stand-in cluster's MaxArraySize is 2: the three gathers go in two
// arrays, gathers 1-2 as tasks 0-1 (script arguments 0 1), gather 3 as
// task 0 of the second (arguments 2 1).
INSTANTIATE_TEST_SUITE_P(
    StandIns, SlurmEngine,
    ::testing::Values(
        SlurmCase{"TwoArraysOfMaxArraySize",
                  {"--slurm-partition", "p q", "--vspq"},
                  Sbatch::runs_every_task,
                  0,
                  "3 gathers: 3 complete, 0 failed\n",
                  "",
                  {{"--partition=p q ", "--array=0-1 ", "/vspsurvey.sbatch 0 1\n"},
                   {"--array=0-0 ", "/vspsurvey.sbatch 2 1\n"}},
                  "local-vspq"},
        SlurmCase{"TwoGathersEachTaskInOneArray",
                  {"--slurm-gathers-per-task", "2"},
                  Sbatch::runs_every_task,
                  0,
                  "3 gathers: 3 complete, 0 failed\n",
                  "",
                  {{"--array=0-1 ", "/vspsurvey.sbatch 0 2\n"}},
                  "standalone"},
        SlurmCase{"ArrayLimitChainsTheArraysNoTaskRan",
                  {"--slurm-array-limit", "1"},
                  Sbatch::runs_no_task,
                  1,
                  "3 gathers: 0 complete, 3 failed\n"
                  "  gather 11 failed: Slurm task 4242_0 ended without a status\n"
                  "  gather 12 failed: Slurm task 4242_1 ended without a status "
                  "(sacct: CANCELLED, exit code 0:15)\n"
                  "  gather 13 failed: Slurm task 4243_0 ended without a status\n",
                  "survey.png not drawn: no gather complete",
                  {{"--array=0-1%1 ", "/vspsurvey.sbatch 0 1\n"},
                   {"--array=0-0%1 --dependency=afterany:4242 ", "/vspsurvey.sbatch 2 1\n"}},
                  ""},
        SlurmCase{"TaskThatNeverRanFailsItsGatherAlone",
                  {},
                  Sbatch::skips_task_1,
                  1,
                  "3 gathers: 2 complete, 1 failed\n"
                  "  gather 12 failed: Slurm task 4242_1 ended without a status "
                  "(sacct: CANCELLED, exit code 0:15)\n",
                  "",
                  {{"--array=0-1 "}, {"--array=0-0 "}},
                  ""},
        SlurmCase{
            "SbatchRefusing",
            {"--slurm-partition", "p q"},
            Sbatch::refuses,
            1,
            "",
            "vspsurvey: sbatch failed (exit status 1): sbatch: error: invalid partition specified: p q\n",
            {},
            ""},
        SlurmCase{"NoSbatchOnPath",
                  {},
                  Sbatch::missing,
                  1,
                  "",
                  "vspsurvey: --engine slurm: sbatch not found on PATH",
                  {},
                  ""}),
    [](const ::testing::TestParamInfo<SlurmCase>& info) { return std::string(info.param.name); });

// A Slurm run stopped by Ctrl-C while its arrays are queued: scancel is
// asked to cancel them, and tried again when the controller refuses; when
// it never succeeds, the arrays that may still be queued are named with the
// command that cancels them (they would otherwise run later into OUTDIR
// while the run had reported a clean stop).
TEST(Slurm, StopCancelsTheQueuedArrays) {
    const struct {
        const char* name;
        int refusals;  // times scancel fails before it succeeds
        const char* err_has;
        std::size_t calls;
    } cases[] = {
        {"cancelled at once", 0, "vspsurvey: stopped by a signal", 1},
        {"cancelled at the third try", 2, "vspsurvey: stopped by a signal", 3},
        {"never cancelled", 99,
         "vspsurvey: scancel failed 3 times (exit status 1): scancel: error: Unable to contact slurm "
         "controller; "
         "job arrays 4242,4243 may still be queued: cancel them with 'scancel 4242 4243' before they run "
         "into the output directory",
         3},
    };
    for (const auto& c : cases) {
        ScratchDir scratch;
        copy_walkaway();
        fake_slurm("fakebin");
        // Submitted, never run: the arrays stay pending until cancelled.
        sbatch_runs_tasks_when("false");
        write_script("fakebin/squeue", "echo \"${3#--jobs=}_0 PENDING\"\n");
        write_script("fakebin/scancel",
                     "echo \"$*\" >> \"$0.log\"\n"
                     "n=$(wc -l < \"$0.log\")\n"
                     "if [ \"$n\" -gt " +
                         std::to_string(c.refusals) +
                         " ]; then exit 0; fi\n"
                         "echo 'scancel: error: Unable to contact slurm controller' >&2\nexit 1\n");
        Environment env("PATH", path_with("fakebin"));
        const std::vector<std::string> args =
            survey_args({"--engine", "slurm", "--slurm-poll", "1"}, "walkaway.seg", "out");
        const pid_t pid = seg::testing::start_program(program_dir() / "vspsurvey", args, ".", "run.out",
                                                      "run.err", env.vars());
        ASSERT_GT(pid, 0) << c.name;
        // Both arrays submitted: then the stop.
        for (int i = 0; i < 1200; ++i) {
            if (fs::exists("fakebin/sbatch.log")) {
                std::istringstream log(read_file("fakebin/sbatch.log"));
                int lines = 0;
                for (std::string line; std::getline(log, line);) ++lines;
                if (lines >= 2) break;
            }
            nap(50);
        }
        nap(300);
        kill(pid, SIGINT);
        EXPECT_EQ(seg::testing::finish_program(pid), 1) << c.name;
        const std::string err = read_file("run.err");
        EXPECT_NE(err.find(c.err_has), std::string::npos) << c.name << "\n" << err;
        std::istringstream calls(read_file("fakebin/scancel.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(calls, line);) lines.push_back(line);
        EXPECT_EQ(lines.size(), c.calls) << c.name;
        for (const std::string& line : lines) EXPECT_EQ(line, "4242 4243") << c.name;
        if (c.refusals < 3) {
            EXPECT_EQ(err.find("may still be queued"), std::string::npos) << c.name << "\n" << err;
        }
    }
}

// Stand-ins for a Slurm whose squeue fails (its controller does not
// answer), scancel noting its arguments in scancel.log; `runs` whether
// sbatch runs the array tasks (else they never run).
void failing_queue(bool runs) {
    fake_slurm("fakebin");
    if (!runs) {
        sbatch_runs_tasks_when("false");
    }
    write_script("fakebin/squeue",
                 "echo 'squeue: error: Unable to contact slurm controller (connect failure)' >&2\nexit 1\n");
    write_script("fakebin/scancel", "echo \"$*\" >> \"$0.log\"\n");
}

// A failing squeue does not hold the run: when every gather has its status
// the run ends without it; when the gathers never end, squeue's message is
// shown once it has failed a few times, and after the bound the run ends
// with that message and how long it failed, the arrays cancelled.
TEST(Slurm, FailingSqueueDoesNotHoldTheRun) {
    const std::string csv = walkaway_csv();  // made before any run: nothing is kept after a failure
    {
        ScratchDir scratch;
        copy_walkaway();
        failing_queue(true);
        Environment env("PATH", path_with("fakebin"));
        const BoundedRun r = run_bounded(
            survey_args({"--engine", "slurm", "--slurm-poll", "1"}, "walkaway.seg", "out"), 120, env.vars());
        EXPECT_TRUE(r.ended) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("vspsurvey: 3 gathers: 3 complete, 0 failed\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_file("out/survey.csv"), csv);
    }
    {
        ScratchDir scratch;
        copy_walkaway();
        failing_queue(false);
        Environment env("PATH", path_with("fakebin"));
        const BoundedRun r =
            run_bounded(survey_args({"--engine", "slurm", "--slurm-poll", "1", "--squeue-failure-limit", "5"},
                                    "walkaway.seg", "out"),
                        120, env.vars());
        EXPECT_TRUE(r.ended) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string said =
            " (exit status 1): squeue: error: Unable to contact slurm controller (connect failure)";
        const std::size_t shown = r.err.find("vspsurvey: squeue has failed 3 times in a row, for ");
        ASSERT_NE(shown, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(said + "; trying again until it has failed for 5s\n", shown), std::string::npos)
            << r.err;
        const std::size_t ended = r.err.find("vspsurvey: squeue failed at every try for ");
        ASSERT_NE(ended, std::string::npos) << r.err;
        EXPECT_NE(
            r.err.find(said + ": the queue cannot be followed; job arrays 4242,4243 cancelled; the gathers "
                              "complete stay complete, the same command runs the others\n",
                       ended),
            std::string::npos)
            << r.err;
        // How long: at least the bound.
        const std::string took = r.err.substr(ended + 42, r.err.find(' ', ended + 42) - ended - 42);
        EXPECT_GE(std::stoi(took), 5) << r.err;
        EXPECT_EQ(read_file("fakebin/scancel.log"), "4242 4243\n");
    }
}

// An sbatch stopped at its time limit after printing the id of the job it
// submitted (either way it prints one): the job is cancelled, or, when
// scancel fails, the message names it with the command that cancels it.
TEST(Slurm, SbatchStoppedAfterSubmittingHasItsJobCancelled) {
    const struct {
        const char* name;
        const char* prints;
        bool cancels;
        const char* err_has;
        const char* cancelled;  // scancel.log
    } cases[] = {
        {"parsable", "88;cluster", true,
         "vspsurvey: sbatch failed (stopped at its time limit (killed by signal 15 (SIGTERM))) after "
         "submitting "
         "job 88 (cancelled)\n",
         "88\n"},
        {"as on a terminal", "Submitted batch job 88", true,
         "vspsurvey: sbatch failed (stopped at its time limit (killed by signal 15 (SIGTERM))) after "
         "submitting "
         "job 88 (cancelled)\n",
         "88\n"},
        {"not cancelled", "88", false,
         "vspsurvey: sbatch failed (stopped at its time limit (killed by signal 15 (SIGTERM))) after "
         "submitting "
         "job 88; scancel failed 3 times (exit status 1): scancel: error: Unable to contact slurm "
         "controller; "
         "job arrays 88 may still be queued: cancel them with 'scancel 88' before they run into the output "
         "directory\n",
         "88\n88\n88\n"},
    };
    for (const auto& c : cases) {
        ScratchDir scratch;
        copy_walkaway();
        fake_slurm("fakebin");
        write_script("fakebin/sbatch",
                     "echo \"$*\" >> \"$0.log\"\necho '" + std::string(c.prints) + "'\nsleep 300\n");
        write_script(
            "fakebin/scancel",
            std::string("echo \"$*\" >> \"$0.log\"\n") +
                (c.cancels ? "" : "echo 'scancel: error: Unable to contact slurm controller' >&2\nexit 1\n"));
        Environment env("PATH", path_with("fakebin"));
        const BoundedRun r = run_bounded(
            survey_args({"--engine", "slurm", "--slurm-command-limit", "1"}, "walkaway.seg", "out"), 120,
            env.vars());
        EXPECT_TRUE(r.ended) << c.name << "\n" << r.err;
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(read_file("fakebin/scancel.log"), c.cancelled) << c.name;
    }
}

// What vspsurvey may hold while it reads a queue listing: a few MiB of its
// own, and in the sanitizer build AddressSanitizer's shadow memory and
// quarantine besides (about 40 MiB seen); either far below the 150 MB
// listing that it once held whole.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kListingRssKib = 96 * 1024;
#else
constexpr long kListingRssKib = 32 * 1024;
#endif

// A queue listing of any length (here 150 MB of lines from squeue) is read
// line by line: the run holds a few MiB, not the listing, and still ends as
// the listing says (every task ended: the gathers without a status failed).
TEST(Slurm, LongQueueListingIsReadInBoundedMemory) {
    ScratchDir scratch;
    copy_walkaway();
    fake_slurm("fakebin");
    sbatch_runs_tasks_when("false");
    write_script("fakebin/squeue", "yes \"${3#--jobs=}_0 COMPLETED\" | head -n 8000000\n");
    Environment env("PATH", path_with("fakebin"));
    const BoundedRun r = run_bounded(
        survey_args({"--engine", "slurm", "--slurm-poll", "0"}, "walkaway.seg", "out"), 300, env.vars());
    EXPECT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("3 gathers: 0 complete, 3 failed\n"
                         "  gather 11 failed: Slurm task 4242_0 ended without a status\n"
                         "  gather 12 failed: Slurm task 4242_1 ended without a status "
                         "(sacct: CANCELLED, exit code 0:15)\n"
                         "  gather 13 failed: Slurm task 4243_0 ended without a status\n"),
              std::string::npos)
        << r.err;
    // 150 MB of listing, twice (an array each): far above what the run holds.
    EXPECT_LT(r.max_rss_kib, kListingRssKib) << r.err;
}

// no_cluster: why no Slurm cluster can run the tests here, empty when one
// can (sbatch on PATH, a controller that answers, a node that takes jobs).
std::string no_cluster() {
    const std::string scontrol = seg::testing::on_path("scontrol").string();
    const std::string sinfo = seg::testing::on_path("sinfo").string();
    if (seg::testing::on_path("sbatch").empty() || scontrol.empty() || sinfo.empty())
        return "sbatch, scontrol or sinfo is not on PATH: no Slurm cluster to run on";
    // Without a controller Slurm's commands retry for many seconds: a ping
    // cut short says there is none.
    common::Launch ping;
    ping.program = scontrol;
    ping.args = {"ping"};
    ping.capture_out = true;
    ping.time_limit = std::chrono::milliseconds(800);
    ping.grace = std::chrono::milliseconds(100);
    const common::Ending pong = common::run(ping);
    if (pong.status != 0 || pong.out.find("UP") == std::string::npos)
        return "no Slurm controller answers (scontrol ping: " + common::describe(pong) + ")";
    // A node busy with the other real-cluster test's jobs (ctest runs tests
    // side by side) takes these too, once it is free: only a cluster whose
    // nodes are all down or drained has none to run on.
    common::Launch usable;
    usable.program = sinfo;
    usable.args = {"--noheader", "--states=idle,mixed,allocated,completing", "--format=%n"};
    usable.capture_out = true;
    usable.time_limit = std::chrono::seconds(20);
    const common::Ending nodes = common::run(usable);
    if (nodes.status != 0 || common::last_line(nodes.out).empty())
        return "sinfo shows no node that takes jobs (idle, mixed or allocated): no Slurm cluster to run on";
    return {};
}

// On a real cluster: sbatch on PATH, a controller that answers and a node
// that takes jobs. The scratch directory must be on a file system the node shares (it
// is, on the one-node cluster CI starts; its MaxArraySize of 2 puts the
// three gathers in two arrays, the second waiting for the first under the
// task limit).
TEST(Slurm, RealClusterGivesTheLocalResults) {
    if (const std::string why = no_cluster(); !why.empty()) GTEST_SKIP() << why;
    ScratchDir scratch;
    copy_walkaway();
    const ProgramRun r = run_program(
        "vspsurvey", survey_args({"--engine", "slurm", "--slurm-poll", "1", "--slurm-array-limit", "2"},
                                 "walkaway.seg", "slurm"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file("slurm/survey.csv"), walkaway_csv());
}

// On the real cluster: a run stopped while its second array waits for the
// first (the task limit chains them) leaves no job of it queued, and
// nothing of it runs into OUTDIR afterwards.
TEST(Slurm, RealClusterStopLeavesNothingQueued) {
    if (const std::string why = no_cluster(); !why.empty()) GTEST_SKIP() << why;
    ScratchDir scratch;
    copy_walkaway();
    const std::vector<std::string> args =
        survey_args({"--engine", "slurm", "--slurm-poll", "1", "--slurm-array-limit", "1"}, "walkaway.seg",
                    "stopped", "dvel");
    const pid_t pid =
        seg::testing::start_program(program_dir() / "vspsurvey", args, ".", "run.out", "run.err");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file("stopped/vspsurvey.sbatch"));
    nap(1000);
    kill(pid, SIGINT);
    EXPECT_EQ(seg::testing::finish_program(pid), 1) << read_file("run.err");
    EXPECT_EQ(read_file("run.err").find("may still be queued"), std::string::npos) << read_file("run.err");
    // No job of this run in the queue: the jobs' directory is this one.
    const std::string here = fs::current_path().string();
    common::Launch queue;
    queue.program = seg::testing::on_path("squeue").string();
    queue.args = {"--noheader", "--name=vspsurvey", "--format=%i %Z"};
    queue.capture_out = true;
    queue.time_limit = std::chrono::seconds(20);
    std::string left;
    for (int i = 0; i < 20; ++i) {
        const common::Ending listed = common::run(queue);
        ASSERT_EQ(listed.status, 0) << common::describe(listed);
        left.clear();
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);)
            if (line.size() >= here.size() && line.compare(line.size() - here.size(), here.size(), here) == 0)
                left += line + "\n";
        if (left.empty()) break;
        nap(500);
    }
    EXPECT_EQ(left, "") << "jobs of the stopped run still queued";
    // Gather 13 was in the cancelled array: no marker appears for it later.
    nap(3000);
    EXPECT_FALSE(fs::exists("stopped/13/vspsurvey.done"));
}

// A stand-in vspq: records its command line in vspq.args and writes a
// vspq.json whose dispersion fit is rejected (misfit "poor") in gather 12,
// with q_dispersion_history when it was given --history.
const char* const kStandInVspq =
    "echo \"$@\" > vspq.args\n"
    "poor=false\ncase \"$PWD\" in */12) poor=true ;; esac\n"
    "fit() { echo \"{\\\"q\\\": $1, \\\"ci95\\\": [$2, $3], \\\"misfit\\\": {\\\"reduced_chi2\\\": $4, "
    "\\\"dof\\\": 40, \\\"limit\\\": 2.99, \\\"poor\\\": $5}}\"; }\n"
    "history=\ncase \" $* \" in *' --history dvel.his '*) history=\", \\\"q_dispersion_history\\\": $(fit 33 "
    "25 48 1.2 false)\" ;; esac\n"
    "echo \"{\\\"q_spectral_ratio\\\": $(fit 30.2 29.1 31.4 0.8 false), \\\"q_dispersion\\\": $(fit 41.7 "
    "39.5 44.2 6.1 $poor)$history}\" > vspq.json\n";

// A rejected Q fit is no result: survey.csv leaves its cells empty and
// says why in the notes column (the Q kept there), the summary names the
// gathers; vspq gets the gather's dvel.his when this run's rows there
// can be fitted (three velocities), and its Q from them goes to the
// q_history columns; where they cannot, the notes say why.
TEST(Walkaway, RejectedQFlaggedAndHistoryQCarried) {
    ScratchDir scratch;
    copy_walkaway();
    const auto row = [](const char* f, const char* v) {
        return std::string("printf '  ") + f + "  " + v +
               "  0.3000000E+01  0.8000000E+00  0.1E-02  0.2E-03 \\n' >> dvel.his\n";
    };
    // Gather 13's dvel measures one velocity in three.
    write_script("rows-dvel",
                 "case \"$PWD\" in */13) " + row("0.2000000E+02", "0.0000000E+00") +
                     row("0.4000000E+02", "0.0000000E+00") + row("0.6000000E+02", "0.1990000E+04") +
                     " exit 0 ;; esac\n" + row("0.2000000E+02", "0.1950000E+04") +
                     row("0.4000000E+02", "0.1970000E+04") + row("0.6000000E+02", "0.1990000E+04"));
    write_script("stand-in-vspq", kStandInVspq);
    fs::create_directory("bin");
    fs::copy_file(program_dir() / "vspsurvey", "bin/vspsurvey");
    fs::copy_file("stand-in-vspq", "bin/vspq");
    std::vector<std::string> args = {"--vspq", "--dvel", fs::absolute("rows-dvel").string(), "walkaway.seg",
                                     "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const pid_t pid =
        seg::testing::start_program(fs::absolute("bin/vspsurvey"), args, ".", "run.out", "run.err");
    const int status = seg::testing::finish_program(pid);
    const std::string err = read_file("run.err");
    EXPECT_EQ(status, seg::testing::on_path("gnuplot").empty() ? 3 : 0) << err;
    EXPECT_EQ(read_file("out/11/vspq.args"), "--no-plot --history dvel.his gather.seg 100 400\n");
    EXPECT_EQ(read_file("out/13/vspq.args"), "--no-plot gather.seg 100 400\n");
    const std::string header =
        std::string(kSurveyHeader, std::strlen(kSurveyHeader) - 1) +
        ",q_spectral_ratio,q_dispersion,q_spectral_ratio_low,q_spectral_ratio_high,"
        "q_dispersion_low,q_dispersion_high,q_history,q_history_low,q_history_high,notes\n";
    const std::string q11 = ",30.2,41.7,29.1,31.4,39.5,44.2,33,25,48,\n";
    const std::string q12 = ",30.2,,29.1,31.4,,,33,25,48,dispersion Q 41.7 rejected: misfit 6.1 above 2.99\n";
    const std::string q13 =
        ",30.2,41.7,29.1,31.4,39.5,44.2,,,,no history Q: dvel measured 1 velocity (a fit needs 3)\n";
    EXPECT_EQ(read_file("out/survey.csv"),
              header + "11,30,0,30,20,1950,3,0.8" + q11 + "11,30,0,30,40,1970,3,0.8" + q11 +
                  "11,30,0,30,60,1990,3,0.8" + q11 + "12,150,0,150,20,1950,3,0.8" + q12 +
                  "12,150,0,150,40,1970,3,0.8" + q12 + "12,150,0,150,60,1990,3,0.8" + q12 +
                  "13,400,0,400,20,,," + q13 + "13,400,0,400,40,,," + q13 + "13,400,0,400,60,1990,3,0.8" +
                  q13);
    EXPECT_NE(err.find("vspsurvey: 1 gather with a Q whose fit vspq rejected (constant Q does not describe "
                       "the data: no result; empty Q cells, the reason in the notes column of survey.csv): "
                       "key 12\n"),
              std::string::npos)
        << err;
}

// The real vspq fits Q to the dvel.his the real dvel wrote in each
// gather's folder: vspq.json holds it and survey.csv carries it.
TEST(Walkaway, HistoryQFromTheRealProgramsRows) {
    ScratchDir scratch;
    const std::string csv = local_vspq_csv();
    std::istringstream lines(csv);
    std::string header;
    std::getline(lines, header);
    const std::string columns = ",q_history,q_history_low,q_history_high,notes";
    ASSERT_GE(header.size(), columns.size()) << header;
    ASSERT_EQ(header.substr(header.size() - columns.size()), columns) << header;
    int rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
        // The last four cells: Q from dvel's rows, its interval, notes.
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string c; std::getline(in, c, ',');) cells.push_back(c);
        if (line.back() == ',') cells.emplace_back();
        ASSERT_GE(cells.size(), 4u) << line;
        const std::string q = cells[cells.size() - 4], notes = cells.back();
        // Either a Q, or none with the reason (a rejected fit) in the notes.
        if (q.empty())
            EXPECT_NE(notes.find("history Q"), std::string::npos) << line;
        else
            EXPECT_GT(std::stod(q), 0.0) << line;
    }
    EXPECT_EQ(rows, 9);
    EXPECT_NE(read_file(walkaway().dir() / "local-vspq/11/vspq.json").find("\"q_dispersion_history\""),
              std::string::npos);
}

// dvel raises NVEL 2 to 3 and scans from VMIN to VMAX as given: said,
// in dvel's words and with the values as given, before the survey is
// split; not with --inventory, which takes no analysis.
TEST(CommandLine, ChangesDvelMakesToTheArgumentsSaidFirst) {
    ScratchDir scratch;
    copy_walkaway();
    write_script("row-dvel",
                 "printf '  0.2000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  0.1E-02  "
                 "0.2E-03 \\n' >> dvel.his\n");
    std::vector<std::string> args = {"--dvel", fs::absolute("row-dvel").string(), "g13.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    args[args.size() - 7] = "2500";
    args[args.size() - 6] = "1500";
    args[args.size() - 5] = "2";
    const ProgramRun r = run_program("vspsurvey", args);
    EXPECT_NE(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("vspsurvey: NVEL 2 raised to 3\n"
                          "vspsurvey: VMIN 2500 is above VMAX 1500: the scan runs downward\n"
                          "vspsurvey: ",
                          0),
              0u)
        << r.err;
    const ProgramRun inventory = run_program("vspsurvey", {"--inventory", "g13.seg", "inv", "100", "400",
                                                           "2500", "1500", "2", "20", "60", "20", "10"});
    EXPECT_EQ(inventory.status, 0) << inventory.err;
    EXPECT_EQ(inventory.err.find("NVEL"), std::string::npos) << inventory.err;
}

// The progress line: until a gather has ended it says the time left waits
// for that; then an estimate from the gathers' wall time. The stand-in
// dvel takes a second a gather, one at a time.
TEST(Walkaway, ProgressLineSaysWhatTheTimeLeftWaitsFor) {
    ScratchDir scratch;
    copy_walkaway();
    write_script("slow-dvel",
                 "sleep 1\nprintf '  0.2000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  "
                 "0.1E-02  0.2E-03 \\n' >> dvel.his\n");
    std::vector<std::string> args = {"--jobs",       "1",  "--dvel", fs::absolute("slow-dvel").string(),
                                     "walkaway.seg", "out"};
    args.insert(args.end(), kAnalysis.begin(), kAnalysis.end());
    const ProgramRun r = run_program("vspsurvey", args);
    ASSERT_NE(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vspsurvey: 0 done, 0 failed, 3 remaining, time left: known when the first gather "
                         "ends\n"),
              std::string::npos)
        << r.err;
    const std::size_t first = r.err.find("vspsurvey: 1 done, 0 failed, 2 remaining");
    ASSERT_NE(first, std::string::npos) << r.err;
    const std::string line = r.err.substr(first, r.err.find('\n', first) - first);
    EXPECT_NE(line.find(", about "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 5), " left") << line;
    EXPECT_NE(r.err.find("vspsurvey: 3 done, 0 failed, 0 remaining, took "), std::string::npos) << r.err;
}

// Counts of one are in the singular: the summary, the dry run.
TEST(Walkaway, OneGatherInTheSingular) {
    ScratchDir scratch;
    copy_walkaway();
    const ProgramRun r = run_program("vspsurvey", survey_args({}, "g13.seg", "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("vspsurvey: 1 gather: 1 complete, 0 failed\n"), std::string::npos) << r.err;
    const ProgramRun dry = run_program("vspsurvey", survey_args({"--dry-run"}, "g13.seg", "out"));
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("dry run: 1 gather: 0 to run, 0 to redo, 1 to skip; nothing written\n"),
              std::string::npos)
        << dry.out;
}

}  // namespace
