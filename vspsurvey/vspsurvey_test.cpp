// The pieces of vspsurvey on small hand-built fixtures: header keys, the
// split of a survey (trace file and SEG-Y) into gathers and its inventory,
// the batch script's quoting, and the rows taken from dvel.his.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fields/errors.h"
#include "seg/testing/gather.h"
#include "seg/testing/program.h"
#if DVEL_HAVE_SEGY_WRITER
#include "segy2seg/segy_convert.h"
#endif
#include "vspsurvey/engines.h"
#include "vspsurvey/gather_run.h"
#include "vspsurvey/inventory.h"
#include "vspsurvey/keys.h"
#include "vspsurvey/results.h"
#include "vspsurvey/survey.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::read_file;
using seg::testing::read_raw;
using seg::testing::ScratchDir;
using seg::testing::TraceSpec;

TEST(Key, NamedAndPositionalKeys) {
    const struct {
        const char* text;
        int byte, width;
    } cases[] = {{"ffid", 9, 4},  {"source", 17, 4}, {"ensemble", 21, 4},
                 {"29:2", 29, 2}, {"237:4", 237, 4}, {"239:2", 239, 2}};
    for (const auto& c : cases) {
        const vspsurvey::Key k = vspsurvey::parse_key(c.text);
        EXPECT_EQ(k.byte, c.byte) << c.text;
        EXPECT_EQ(k.width, c.width) << c.text;
    }
}

TEST(Key, RefusedValuesAreUsageErrors) {
    for (const char* text :
         {"", "fid", "FFID", "9", "9:3", "9:", ":4", "0:4", "238:4", "240:2", "x:4", "9:4x", "-1:2"})
        EXPECT_THROW(vspsurvey::parse_key(text), fields::UsageError) << text;
}

TEST(Key, ValuesAreSignedLittleEndian) {
    seg::Header h;
    h.set_i32(8, -70000);
    h.set_i16(28, -3);
    h.set_i32(16, 123456);
    EXPECT_EQ(vspsurvey::key_value(h, vspsurvey::parse_key("ffid")), -70000);
    EXPECT_EQ(vspsurvey::key_value(h, vspsurvey::parse_key("29:2")), -3);
    EXPECT_EQ(vspsurvey::key_value(h, vspsurvey::parse_key("source")), 123456);
}

// A trace with a ramp of samples marking it (first sample = `mark`).
TraceSpec trace(float mark, std::int16_t coord_scalar, std::int32_t sx, std::int32_t sy, std::int32_t rx,
                std::int32_t ry, std::int16_t elev_scalar, std::int32_t relev) {
    TraceSpec t;
    t.samples = {mark, mark + 1, mark + 2, mark + 3, mark + 4, mark + 5};
    t.coordinate_scalar = coord_scalar;
    t.source_x = sx;
    t.source_y = sy;
    t.receiver_x = rx;
    t.receiver_y = ry;
    t.elevation_scalar = elev_scalar;
    t.receiver_elevation = relev;
    t.sample_interval = 2000;
    return t;
}

// Writes `traces` as a trace file with FFID (bytes 9-12) ffids[k] in record k.
void write_survey(const fs::path& path, const std::vector<TraceSpec>& traces,
                  const std::vector<std::int32_t>& ffids) {
    seg::testing::write_gather(path, traces);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const long long record = 240 + 4 * static_cast<long long>(traces[0].samples.size());
    for (std::size_t k = 0; k < ffids.size(); ++k) {
        const auto v = static_cast<std::uint32_t>(ffids[k]);
        const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                               static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
        f.seekp(static_cast<std::streamoff>(k) * record + 8);
        f.write(bytes, 4);
    }
}

// Two interleaved gathers and one after them:
//  FFID 7: coordinates scaled by 1/10 (source 100,0; receivers 40..80, y 30),
//          elevations by 1/100 (-100, -200, -300.5): offset hypot(40, 30) = 50.
//  FFID 3: coordinates scaled by 2 (source 30,10; receivers 30,10 and
//          38,16: mean 34,13), elevations as stored: offset 5.
//  FFID -2: a single trace with scalars 0 (dvel's rule makes every value 0).
struct Fixture {
    std::vector<TraceSpec> traces{
        trace(100, -10, 1000, 0, 400, 300, -100, -10000), trace(200, 2, 15, 5, 15, 5, 1, -50),
        trace(110, -10, 1000, 0, 600, 300, -100, -20000), trace(210, 2, 15, 5, 19, 8, 1, -75),
        trace(120, -10, 1000, 0, 800, 300, -100, -30050), trace(300, 0, 99, 99, 12, 12, 0, 77)};
    std::vector<std::int32_t> ffids{7, 3, 7, 3, 7, -2};
};

const char* const kFixtureInventory =
    "key,traces,samples,interval_s,source_x,source_y,offset_m,elevation_min,elevation_max,notes\n"
    "-2,1,6,0.002,0,0,0,0,0,1 trace; zero scalars on 1 trace\n"
    "3,2,6,0.002,30,10,5,-75,-50,\n"
    "7,3,6,0.002,100,0,50,-300.5,-100,\n";

// SEG-Y written by the converter, where segyio lets it be built.
#if DVEL_HAVE_SEGY_WRITER
TEST(Survey, TraceFileAndSegyGiveTheSameInventory) {
    ScratchDir dir;
    const Fixture fx;
    write_survey("survey.seg", fx.traces, fx.ffids);
    segyconv::Options opt;
    opt.to_segy = true;
    opt.input = segyconv::InputFormat::seg;
    opt.in = "survey.seg";
    opt.out = "survey.sgy";
    segyconv::convert(opt);
    for (const char* name : {"survey.seg", "survey.sgy"}) {
        vspsurvey::SurveyFile survey(name);
        const auto gathers = vspsurvey::scan_survey(survey, vspsurvey::parse_key("ffid"));
        EXPECT_EQ(vspsurvey::inventory_csv(gathers), kFixtureInventory) << name;
    }
}
#endif

TEST(Survey, GatherFileHoldsItsTracesInFileOrder) {
    ScratchDir dir;
    const Fixture fx;
    write_survey("survey.seg", fx.traces, fx.ffids);
    const auto all = read_raw("survey.seg");
    vspsurvey::SurveyFile survey("survey.seg");
    const auto gathers = vspsurvey::scan_survey(survey, vspsurvey::parse_key("ffid"));
    ASSERT_EQ(gathers.size(), 3u);
    vspsurvey::write_gather(survey, gathers[2], "g7.seg");  // FFID 7: records 1, 3, 5
    const auto g = read_raw("g7.seg");
    ASSERT_EQ(g.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(g[k].header, all[2 * k].header) << k;
        EXPECT_EQ(g[k].samples, all[2 * k].samples) << k;
    }
    EXPECT_FALSE(fs::exists(seg::partial_name("g7.seg")));
}

TEST(Survey, UnreadableSurveysAreRefusedWithTheirName) {
    ScratchDir dir;
    { std::ofstream("short.sgy") << "neither SEG-Y nor a trace file"; }
    { std::ofstream("empty.seg"); }
    for (const char* name : {"missing.sgy", "short.sgy", "empty.seg"}) {
        try {
            vspsurvey::SurveyFile survey(name);
            ADD_FAILURE() << name << " accepted";
        } catch (const fields::InputError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST(Inventory, TableAlignsColumnsUnderTheHeaderNames) {
    vspsurvey::Gather g;
    g.key = 1001;
    g.traces.resize(48);
    g.ns = 2000;
    g.dt = 0.0005f;
    g.source_x = 30;
    g.offset_m = 30;
    g.elevation_min = -570;
    g.elevation_max = -100;
    EXPECT_EQ(
        vspsurvey::inventory_table({g}),
        " key  traces  samples  interval_s  source_x  source_y  offset_m  elevation_min  elevation_max  "
        "notes\n"
        "1001      48     2000      0.0005        30         0        30           -570           -100\n");
}

// The batch script run by sh hands every word of the gather command to the
// program unchanged, whatever quotes, dollars, backquotes or newlines the
// directory name holds.
TEST(BatchScript, EveryWordReachesTheProgramUnchanged) {
    ScratchDir dir;
    {
        std::ofstream s("words");
        s << "#!/bin/sh\nfor w in \"$@\"; do printf '[%s]\\n' \"$w\"; done > words.$$.txt\n";
    }
    fs::permissions("words", fs::perms::owner_all);
    const std::string self = fs::absolute("words").string();
    const std::vector<std::string> dirs = {"/plain/1", "/it's \"odd\"/$(touch pwned) `touch pwned`\n$HOME;x"};
    vspsurvey::Analysis a;
    a.dvel = "/bin/dvel 'quoted'";
    a.params = {"-100", "-570", "1500", "2500", "40", "10", "90", "10", "10"};
    { std::ofstream("job.sh") << vspsurvey::batch_script(dirs, self, a); }
    // Runs the script as array task `task` with `args`; returns its status
    // and the words each program run was given, sorted.
    const auto run_task = [&](const std::vector<std::string>& args, const std::string& task,
                              std::vector<std::string>& words) {
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename().string().rfind("words.", 0) == 0) fs::remove(e.path());
        seg::testing::Environment id("SLURM_ARRAY_TASK_ID", task);
        std::vector<std::string> all = {"job.sh"};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = seg::testing::start_program("/bin/sh", all, ".", "/dev/null", "err.txt", id.vars());
        const int status = seg::testing::finish_program(pid);
        words.clear();
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename().string().rfind("words.", 0) == 0) words.push_back(read_file(e.path()));
        std::sort(words.begin(), words.end());
        return status;
    };
    // Task t of the array submitted with FIRST and EACH (none: 0 and 1) runs
    // gathers FIRST + t EACH on, EACH of them or those there are.
    const struct {
        std::vector<std::string> args;
        std::string task;
        std::vector<std::size_t> gathers;
    } runs[] = {{{}, "0", {0}},
                {{}, "1", {1}},
                {{"0"}, "1", {1}},
                {{"1"}, "0", {1}},
                {{"0", "2"}, "0", {0, 1}},
                {{"1", "2"}, "0", {1}},
                {{"0", "1"}, "1", {1}}};
    for (const auto& r : runs) {
        std::vector<std::string> expected, words;
        for (const std::size_t g : r.gathers) {
            std::string text;
            const std::vector<std::string> command = vspsurvey::gather_command(self, dirs[g], a);
            for (std::size_t i = 1; i < command.size(); ++i) text += "[" + command[i] + "]\n";
            expected.push_back(text);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(run_task(r.args, r.task, words), 0) << r.task << read_file("err.txt");
        EXPECT_EQ(words, expected) << r.task;
    }
    // No gather of the list, or not a number: status 1, nothing run.
    const struct {
        std::vector<std::string> args;
        std::string task;
    } refused[] = {{{}, "2"},          {{"1"}, "1"},      {{}, ""},          {{}, "0;touch pwned"},
                   {{"x"}, "0"},       {{"-1"}, "1"},     {{"0", "0"}, "0"}, {{"0", "2"}, "1"},
                   {{"0", "1"}, "08"}, {{"0", "01"}, "0"}};
    for (const auto& r : refused) {
        std::vector<std::string> words;
        EXPECT_EQ(run_task(r.args, r.task, words), 1) << r.task;
        EXPECT_NE(read_file("err.txt").find("vspsurvey: no gather for array task"), std::string::npos)
            << r.task << read_file("err.txt");
        EXPECT_TRUE(words.empty()) << r.task;
    }
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(BatchScript, ShellWords) {
    const struct {
        const char* word;
        const char* quoted;
    } cases[] = {{"abc", "'abc'"}, {"", "''"}, {"it's", "'it'\\''s'"}, {"$x `y` \\z", "'$x `y` \\z'"}};
    for (const auto& c : cases) EXPECT_EQ(vspsurvey::shell_word(c.word), c.quoted) << c.word;
}

// Before any gather is measured the pool holds 8 runs a processor.
TEST(LocalPool, EightRunsAProcessorAtTheStart) {
    EXPECT_EQ(vspsurvey::pool_size(1, 0.0), 8);
    EXPECT_EQ(vspsurvey::pool_size(2, 0.0), 16);
    EXPECT_EQ(vspsurvey::pool_size(4, 0.0), 32);
}

// A gather of 1 s of processor time then sleeps 8 s: on one processor 9 of
// them at once keep it busy (9 s of processor time in every 9 s). At 0.5 s,
// 17 (8.5 s / 0.5 s); at 0.25 s it would take 33, more than the 32 a
// processor is allowed. Gathers of 2 s or more stay at the 8 of the start
// (10 s / 2 s = 5 would leave fewer runs than at the start).
TEST(LocalPool, GrowsAsTheGathersGetShorterWithinItsBounds) {
    const struct {
        int cores;
        double cpu;
        int jobs;
    } cases[] = {{1, 1.0, 9},  {1, 0.5, 17}, {1, 0.25, 32}, {1, 2.0, 8},     {1, 60.0, 8},
                 {2, 1.0, 18}, {2, 0.5, 34}, {2, 0.01, 64}, {4, 0.125, 128}, {4, 4.0, 32}};
    for (const auto& c : cases)
        EXPECT_EQ(vspsurvey::pool_size(c.cores, c.cpu), c.jobs)
            << c.cores << " processors, " << c.cpu << " s";
    // Shorter gathers never give a smaller pool.
    int previous = 0;
    for (double cpu = 30.0; cpu > 0.001; cpu *= 0.8) {
        const int jobs = vspsurvey::pool_size(2, cpu);
        EXPECT_GE(jobs, previous) << cpu;
        EXPECT_GE(jobs, 16) << cpu;
        EXPECT_LE(jobs, 64) << cpu;
        previous = jobs;
    }
    EXPECT_EQ(previous, 64);
}

// The analysis arguments are read as dvel reads them: what dvel takes
// passes, what it refuses is refused naming the argument and the value.
// Each case changes one argument of 100 400 1500 2500 20 20 60 20 10.
TEST(Params, ReadAsDvelReadsThem) {
    const std::vector<std::string> base = {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"};
    const char* const names[] = {"EMIN", "EMAX", "VMIN", "VMAX", "NVEL", "FMIN", "FMAX", "DELF", "BWD"};
    // Refused as numbers in every argument.
    for (std::size_t i = 0; i < base.size(); ++i) {
        for (const char* value : {"nan", "inf", "0x10", "1e999", "x20", "2O"}) {
            std::vector<std::string> p = base;
            p[i] = value;
            try {
                vspsurvey::check_params(p);
                ADD_FAILURE() << names[i] << " " << value << " accepted";
            } catch (const fields::UsageError& e) {
                EXPECT_NE(std::string(e.what()).find(std::string(names[i]) + " '" + value + "'"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    const struct {
        std::size_t arg;
        const char* value;
        bool accepted;
    } cases[] = {// dvel reads reals in any argument but NVEL, which is an integer.
                 {0, "20.5", true},
                 {1, "1e5", true},
                 {2, "20.5", true},
                 {3, "1e5", true},
                 {4, "20.5", false},
                 {4, "1e5", false},
                 {4, "+7", true},
                 {8, "20.5", true},
                 {8, "1e5", true},
                 {0, "-1.5D2", true},
                 // Fixed-width fields: what lies past the field is not read (EMIN 7
                 // characters, VMIN 8, NVEL 5, BWD 6); a blank field reads 0.
                 {0, "1234567x", true},
                 {0, "123456x", false},
                 {2, "12345678x", true},
                 {4, "12345.5", true},
                 {4, "1234.5", false},
                 {8, "10.000x", true},
                 {4, "", true},
                 // The frequency series: 20.5, 40.5 (FMIN 20.5); 20 (FMAX 20.5); 20,
                 // 40.5 (DELF 20.5); 20 (DELF 1e5); none at all (FMIN 1e5: dvel runs
                 // without a frequency).
                 {5, "20.5", true},
                 {6, "20.5", true},
                 {7, "20.5", true},
                 {7, "1e5", true},
                 {5, "1e5", true},
                 // Up to 100000 Hz (FMAX 1e5), from -20 or 0 Hz, no count at all
                 // (DELF 0: 40 / 0 frequencies).
                 {6, "1e5", false},
                 {5, "-20", false},
                 {5, "0", false},
                 {7, "0", false},
                 // A bandwidth that is not positive, where there is a frequency.
                 {8, "0", false},
                 {8, "-5", false}};
    for (const auto& c : cases) {
        std::vector<std::string> p = base;
        p[c.arg] = c.value;
        if (c.accepted) {
            EXPECT_NO_THROW(vspsurvey::check_params(p)) << names[c.arg] << " " << c.value;
        } else {
            EXPECT_THROW(vspsurvey::check_params(p), fields::UsageError) << names[c.arg] << " " << c.value;
        }
    }
    // FMIN = FMAX with DELF 0: 0 / 0 frequencies; a bandwidth of 0 with no
    // frequency to filter is no fault.
    EXPECT_THROW(vspsurvey::check_params({"100", "400", "1500", "2500", "20", "20", "20", "0", "10"}),
                 fields::UsageError);
    EXPECT_NO_THROW(vspsurvey::check_params({"100", "400", "1500", "2500", "20", "70", "60", "20", "0"}));
}

// The row a stand-in dvel appends to dvel.his.
const char* const kRow = "  0.2000000E+02  0.1950000E+04  0.1000000E+02  0.8000000E+00  0.1E-02  0.2E-03 \n";

// Writes the executable sh script `path` with `body`.
void write_script(const fs::path& path, const std::string& body) {
    { std::ofstream(path) << "#!/bin/sh\n" << body; }
    fs::permissions(path, fs::perms::owner_all);
}

// A gather's run by how its dvel (and vspq) ends: complete (also with
// status 3, its plots missing), failed with the program's last message or
// for results it did not leave, or stopped by a signal (left not run, for
// the next run).
TEST(GatherRun, StateByHowDvelEnds) {
    ScratchDir dir;
    const std::string row = std::string("printf '") + kRow + "' >> dvel.his\n";
    const struct {
        const char* name;
        std::string body;
        const char* vspq;  // the stand-in vspq's body, nullptr: vspq not run
        int status;
        vspsurvey::GatherState::Kind kind;
        const char* reason;
    } cases[] = {
        {"done", row, nullptr, 0, vspsurvey::GatherState::complete, ""},
        {"fails", "echo 'dvel: no window' >&2\nexit 1\n", nullptr, 1, vspsurvey::GatherState::failed,
         "dvel exit status 1: dvel: no window"},
        {"terminated", "kill -TERM $$\n", nullptr, 1, vspsurvey::GatherState::pending, ""},
        {"interrupted", "kill -INT $$\n", nullptr, 1, vspsurvey::GatherState::pending, ""},
        // The program's own message, not the warning of the gnuplot it ran
        // after it (which is the last line of dvel.err).
        {"gnuplot last",
         "echo 'dvel: cannot read trace file' >&2\necho '  No output will be generated.' >&2\nexit 1\n",
         nullptr, 1, vspsurvey::GatherState::failed, "dvel exit status 1: dvel: cannot read trace file"},
        {"only gnuplot", "echo '  No output will be generated.' >&2\nexit 1\n", nullptr, 1,
         vspsurvey::GatherState::failed, "dvel exit status 1: No output will be generated."},
        {"killed", "kill -KILL $$\n", nullptr, 1, vspsurvey::GatherState::failed,
         "dvel killed by signal 9 (SIGKILL)"},
        {"rowless", "exit 0\n", nullptr, 1, vspsurvey::GatherState::failed,
         "dvel ended with status 0 without writing a row to dvel.his"},
        {"blank", "echo '   ' >> dvel.his\n", nullptr, 1, vspsurvey::GatherState::failed,
         "dvel ended with status 0 without writing a row to dvel.his"},
        {"qless", row, "exit 0\n", 1, vspsurvey::GatherState::failed,
         "vspq ended with status 0 without writing vspq.json"},
        // Status 3: results written, plots not drawn: the gather stands.
        {"plotless", row + "exit 3\n", nullptr, 0, vspsurvey::GatherState::complete, ""},
        {"plotless rowless", "exit 3\n", nullptr, 1, vspsurvey::GatherState::failed,
         "dvel ended with status 3 without writing a row to dvel.his"},
        {"plotless vspq", row,
         "echo '{\"q_spectral_ratio\": {\"q\": 3}, \"q_dispersion\": {\"q\": 4}}' > "
         "vspq.json\nexit 3\n",
         0, vspsurvey::GatherState::complete, ""},
        {"vspq fails", row, "echo 'vspq: no window' >&2\nexit 1\n", 1, vspsurvey::GatherState::failed,
         "vspq exit status 1: vspq: no window"},
    };
    for (const auto& c : cases) {
        const fs::path gather = fs::absolute(c.name);
        fs::create_directories(gather);
        { std::ofstream(gather / "vspsurvey.failed") << "an earlier failure\n"; }
        { std::ofstream(gather / "gather.seg") << "traces"; }
        const fs::path dvel = fs::absolute(std::string(c.name) + ".sh");
        write_script(dvel, c.body);
        vspsurvey::Analysis a;
        a.dvel = dvel.string();
        a.params = {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"};
        if (c.vspq) {
            a.vspq = fs::absolute(std::string(c.name) + ".vspq.sh").string();
            write_script(a.vspq, c.vspq);
        }
        EXPECT_EQ(vspsurvey::run_gather(gather.string(), a), c.status) << c.name;
        const vspsurvey::GatherState s = vspsurvey::read_state(gather.string(), a);
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_EQ(s.reason, c.reason) << c.name;
        // The marker names the programs whose plots are missing.
        const std::string name = c.name;
        EXPECT_EQ(s.plots_missing, name == "plotless"        ? "dvel"
                                   : name == "plotless vspq" ? "vspq"
                                                             : "")
            << c.name;
    }
}

// Input:  v a value. Output: its 16 hexadecimal digits.
std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// FNV-1a 64 worked byte by byte from its definition.
std::uint64_t fnv1a64(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// The checksum of windows of a file against FNV-1a 64's published values
// ("", "a", "foobar"), and of a file of several blocks against the
// recurrence worked here; lines counted as history_rows counts rows.
TEST(Digest, Fnv1a64OfAWindowOfAFile) {
    ScratchDir dir;
    const std::string small = "xafoobar\n  \nzz";
    { std::ofstream("small", std::ios::binary) << small; }
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    { std::ofstream("big", std::ios::binary) << big; }
    const struct {
        const char* file;
        long long offset, length;
        std::uint64_t fnv;
        long long bytes, lines;
        bool more;
    } cases[] = {
        {"small", 2, 0, 0xcbf29ce484222325ULL, 0, 0, true},  // "": the basis
        {"small", 1, 1, 0xaf63dc4c8601ec8cULL, 1, 1, true},  // "a"
        {"small", 2, 6, 0x85944171f73967e8ULL, 6, 1, true},  // "foobar"
        {"small", 0, -1, fnv1a64(small), 14, 2, false},      // a blank line is no row
        {"small", 0, 14, fnv1a64(small), 14, 2, false},
        {"small", 20, -1, 0xcbf29ce484222325ULL, 0, 0, false},  // past the end
        {"big", 0, -1, fnv1a64(big), 200000, -1, false},
        {"big", 65530, 70000, fnv1a64(big.substr(65530, 70000)), 70000, -1, true},
        {"big", 1, 300000, fnv1a64(big.substr(1)), 199999, -1, false},
    };
    for (const auto& c : cases) {
        const vspsurvey::FileDigest d = vspsurvey::digest_file(c.file, c.offset, c.length);
        const std::string where = std::string(c.file) + " " + std::to_string(c.offset);
        EXPECT_EQ(d.error, 0) << where;
        EXPECT_EQ(d.fnv1a64, c.fnv) << where;
        EXPECT_EQ(d.bytes, c.bytes) << where;
        if (c.lines >= 0) {
            EXPECT_EQ(d.lines, c.lines) << where;
        }
        EXPECT_EQ(d.more, c.more) << where;
    }
    EXPECT_EQ(vspsurvey::digest_file("missing").error, ENOENT);
}

// A marker makes its gather complete only while what it records holds: the
// same analysis (each argument that changed named), key, scalar option and traces,
// and the rows and vspq.json its run left, as they were; an older marker
// without these records is not complete either. Each change is said.
TEST(GatherRun, MarkerHoldsWhileItsResultsDo) {
    ScratchDir dir;
    const fs::path dvel = fs::absolute("dvel.sh"), vspq = fs::absolute("vspq.sh");
    write_script(dvel, std::string("printf '") + kRow + kRow + "' >> dvel.his\n");
    write_script(
        vspq, "echo '{\"q_spectral_ratio\": {\"q\": 31.5}, \"q_dispersion\": {\"q\": null}}' > vspq.json\n");
    vspsurvey::Analysis a;
    a.dvel = dvel.string();
    a.vspq = vspq.string();
    a.params = {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"};
    const std::uint64_t traces = fnv1a64("traces");
    using Kind = vspsurvey::GatherState::Kind;
    // What is changed in the gather's directory (run in it) or in the
    // analysis it is read for.
    const struct {
        const char* name;
        std::function<void(vspsurvey::Analysis&)> change;
        Kind kind;
        const char* reason;
        std::optional<std::uint64_t> traces;  // the checksum the gather's traces have now, when known
    } cases[] = {
        {"same", [](vspsurvey::Analysis&) {}, Kind::complete, "", traces},
        {"traces not known", [](vspsurvey::Analysis&) {}, Kind::complete, "", std::nullopt},
        {"other arguments", [](vspsurvey::Analysis& x) { x.params[4] = "30"; }, Kind::pending,
         "NVEL 30 now, 20 in the earlier run", traces},
        {"two arguments",
         [](vspsurvey::Analysis& x) {
             x.params[0] = "-100";
             x.params[8] = "5";
         },
         Kind::pending, "EMIN -100 now, 100 in the earlier run; BWD 5 now, 10 in the earlier run", traces},
        // Made with vspq: complete for a run that does not ask for it.
        {"without vspq", [](vspsurvey::Analysis& x) { x.vspq.clear(); }, Kind::complete, "", traces},
        {"other traces", [](vspsurvey::Analysis&) {}, Kind::pending,
         "its traces changed since the earlier run", traces + 1},
        {"other key", [](vspsurvey::Analysis& x) { x.key = "17:4"; }, Kind::pending,
         "split by --key 17:4 now, by 9:4 in the earlier run", traces},
        {"scalars", [](vspsurvey::Analysis& x) { x.zero_scalars_as_one = true; }, Kind::pending,
         "split with --zero-scalars-as-one now, without it in the earlier run", traces},
        {"row added", [](vspsurvey::Analysis&) { std::ofstream("dvel.his", std::ios::app) << kRow; },
         Kind::pending, "dvel.his holds rows added after the earlier run", traces},
        {"row changed",
         [](vspsurvey::Analysis&) {
             std::fstream f("dvel.his", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(std::string(kRow).size() + 20);
             f << '7';
         },
         Kind::pending, "dvel.his no longer holds the rows of the earlier run", traces},
        {"rows emptied", [](vspsurvey::Analysis&) { std::ofstream("dvel.his", std::ios::trunc); },
         Kind::pending, "dvel.his no longer holds the rows of the earlier run", traces},
        {"rows deleted", [](vspsurvey::Analysis&) { fs::remove("dvel.his"); }, Kind::pending,
         "dvel.his of the earlier run is missing", traces},
        {"q changed", [](vspsurvey::Analysis&) { std::ofstream("vspq.json", std::ios::app) << " "; },
         Kind::pending, "vspq.json changed since the earlier run", traces},
        {"q deleted", [](vspsurvey::Analysis&) { fs::remove("vspq.json"); }, Kind::pending,
         "vspq.json of the earlier run is missing", traces},
        {"older marker",
         [](vspsurvey::Analysis&) {
             std::ofstream("vspsurvey.done") << "history_offset 0\nparam 100\nparam 400\nparam 1500\n"
                                                "param 2500\nparam 20\nparam 20\nparam 60\nparam 20\n"
                                                "param 10\nvspq yes\n";
         },
         Kind::pending,
         "its marker is from an older vspsurvey, which did not record the traces and rows it stands for",
         traces},
    };
    for (const auto& c : cases) {
        const fs::path gather = fs::absolute(c.name);
        fs::create_directories(gather);
        { std::ofstream(gather / "gather.seg") << "traces"; }
        // A row of an earlier run before this run's.
        { std::ofstream(gather / "dvel.his") << kRow; }
        ASSERT_EQ(vspsurvey::run_gather(gather.string(), a), 0) << c.name;
        vspsurvey::Analysis now = a;
        {
            const fs::path back = fs::current_path();
            fs::current_path(gather);
            c.change(now);
            fs::current_path(back);
        }
        const vspsurvey::GatherState s = vspsurvey::read_state(gather.string(), now, c.traces);
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_EQ(s.reason, c.reason) << c.name;
        if (s.kind == Kind::complete) {
            EXPECT_EQ(s.history_offset, static_cast<long long>(std::string(kRow).size())) << c.name;
            const std::string marker = read_file(gather / "vspsurvey.done");
            EXPECT_NE(marker.find("\nhistory_rows 2\n"), std::string::npos) << marker;
            EXPECT_NE(marker.find("\nhistory_fnv1a64 " + hex(fnv1a64(std::string(kRow) + kRow)) + "\n"),
                      std::string::npos)
                << marker;
            EXPECT_NE(marker.find("\ntraces_fnv1a64 " + hex(traces) + "\nkey 9:4\nzero_scalars_as_one no\n"),
                      std::string::npos)
                << marker;
        }
    }
}

// A gather made without vspq is not complete for a run that asks for it,
// which says so (the converse is complete: vspq's results only add).
TEST(GatherRun, VspqAskedForNowRedoesAGatherMadeWithoutIt) {
    ScratchDir dir;
    write_script(fs::absolute("dvel.sh"), std::string("printf '") + kRow + "' >> dvel.his\n");
    vspsurvey::Analysis a;
    a.dvel = fs::absolute("dvel.sh").string();
    a.params = {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"};
    fs::create_directories("g");
    { std::ofstream("g/gather.seg") << "traces"; }
    ASSERT_EQ(vspsurvey::run_gather(fs::absolute("g").string(), a), 0);
    a.vspq = "/bin/vspq";
    const vspsurvey::GatherState s = vspsurvey::read_state(fs::absolute("g").string(), a);
    EXPECT_EQ(s.kind, vspsurvey::GatherState::pending);
    EXPECT_EQ(s.reason, "--vspq asked for now, not in the earlier run");
}

// The gather command carries the split's key and scalar option to the
// gather's run as it carries the analysis.
TEST(GatherRun, CommandCarriesTheSplit) {
    for (const bool zero : {false, true}) {
        vspsurvey::Analysis a;
        a.dvel = "/bin/dvel";
        a.vspq = "/bin/vspq";
        a.params = {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"};
        a.key = "21:2";
        a.zero_scalars_as_one = zero;
        const std::vector<std::string> words = vspsurvey::gather_command("/bin/vspsurvey", "/out/7", a);
        ASSERT_EQ(words.at(1), "--run-gather");
        std::string dir;
        vspsurvey::Analysis back;
        vspsurvey::parse_gather_command({words.begin() + 2, words.end()}, dir, back);
        EXPECT_EQ(dir, "/out/7");
        EXPECT_EQ(back.dvel, a.dvel);
        EXPECT_EQ(back.vspq, a.vspq);
        EXPECT_EQ(back.params, a.params);
        EXPECT_EQ(back.key, a.key);
        EXPECT_EQ(back.zero_scalars_as_one, zero);
    }
}

// dvel.his grows run after run: the rows from the offset on are the last
// run's, each value as written there.
TEST(History, RowsFromTheOffsetOn) {
    ScratchDir dir;
    const std::string first =
        "  0.1000000E+02  0.1951365E+04  0.3342389E+01  0.8391125E+00  0.1E-02  0.8E-03 \n";
    const std::string second =
        "  0.1000000E+02  0.1950000E+04  0.3000000E+01  0.8000000E+00  0.1E-02  0.8E-03 \n"
        "  0.2000000E+02  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0E+00  0.0E+00 \n";
    { std::ofstream("dvel.his") << first << second; }
    const auto rows = vspsurvey::history_rows("dvel.his", static_cast<long long>(first.size()));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0.1000000E+02", "0.1950000E+04", "0.3000000E+01",
                                                 "0.8000000E+00", "0.1E-02", "0.8E-03"}));
    EXPECT_EQ(rows[1][1], "0.0000000E+00");
    { std::ofstream("bad.his") << "  0.1000000E+02  0.1950000E+04\n"; }
    EXPECT_THROW(vspsurvey::history_rows("bad.his", 0), fields::InputError);
}

// vspq --history reads the last run of dvel.his as the trailing rows of
// increasing frequency and fits the velocities above 0: it is given
// dvel.his only when that is exactly this run's rows, three of them
// measured; else the reason why not.
TEST(History, VspqGetsDvelsRowsWhenTheyAreThisRunsAlone) {
    ScratchDir dir;
    const auto row = [](const char* f, const char* v) {
        return std::string("  ") + f + "  " + v + "  0.3000000E+01  0.8000000E+00  0.1E-02  0.8E-03 \n";
    };
    const char* const v = "0.1950000E+04";
    const char* const zero = "0.0000000E+00";
    const std::string run = row("0.1000000E+02", v) + row("0.2000000E+02", v) + row("0.3000000E+02", v);
    const struct {
        const char* name;
        std::string earlier, rows;
        const char* why;
    } cases[] = {
        {"three measured", "", run, ""},
        {"after a run of the same band", run, run, ""},
        {"an aborted frequency", "",
         row("0.1000000E+02", v) + row("0.2000000E+02", v) + row("0.3000000E+02", zero),
         "dvel measured 2 velocities (a fit needs 3)"},
        {"one measured", "", row("0.1000000E+02", v) + row("0.2000000E+02", zero),
         "dvel measured 1 velocity (a fit needs 3)"},
        // vspq would read on into the earlier run, whose last frequency is lower.
        {"after a run of a lower band", row("0.5000000E+01", v), run,
         "vspq would take rows of an earlier run in dvel.his for this run's"},
        // A downward series (DELF below 0): vspq would see a run a row.
        {"downward", "", row("0.3000000E+02", v) + row("0.2000000E+02", v) + row("0.1000000E+02", v),
         "the frequencies of dvel's rows do not increase (vspq would take only the last of them)"},
    };
    for (const auto& c : cases) {
        { std::ofstream("dvel.his") << c.earlier << c.rows; }
        EXPECT_EQ(vspsurvey::history_unfit("dvel.his", static_cast<long long>(c.earlier.size())), c.why)
            << c.name;
    }
}

// What dvel does with the arguments otherwise than as given, in its words,
// the values as the user wrote them.
TEST(Params, NoticesOfWhatDvelChanges) {
    const auto with = [](const char* vmin, const char* vmax, const char* nvel) {
        return std::vector<std::string>{"100", "400", vmin, vmax, nvel, "20", "60", "20", "10"};
    };
    const struct {
        std::vector<std::string> params;
        std::vector<std::string> notices;
    } cases[] = {
        {with("1500", "2500", "40"), {}},
        {with("1500", "2500", "3"), {}},
        {with("1500", "2500", "2"), {"NVEL 2 raised to 3"}},
        {with("1500", "2500", "-5"), {"NVEL -5 raised to 3"}},
        {with("1500", "1500", "40"), {}},
        {with("2500", "1500", "40"), {"VMIN 2500 is above VMAX 1500: the scan runs downward"}},
        {with("2.5e3", "1500.", "0"),
         {"NVEL 0 raised to 3", "VMIN 2.5e3 is above VMAX 1500.: the scan runs downward"}},
    };
    for (const auto& c : cases) EXPECT_EQ(vspsurvey::parameter_notices(c.params), c.notices) << c.params[4];
}

TEST(Results, QValuesEmptyWhereUnbounded) {
    ScratchDir dir;
    { std::ofstream("vspq.json") << R"({"q_spectral_ratio": {"q": 31.5}, "q_dispersion": {"q": null}})"; }
    std::string sr, disp;
    vspsurvey::q_values("vspq.json", sr, disp);
    EXPECT_EQ(sr, "31.5");
    EXPECT_EQ(disp, "");
    { std::ofstream("other.json") << R"({"q": 3})"; }
    EXPECT_THROW(vspsurvey::q_values("other.json", sr, disp), fields::InputError);
}

}  // namespace

namespace more {

// dvel.his's E format rewritten as plain decimals with the same digits;
// the expected texts are those printf's %.7g gives for dvel's 7-digit
// mantissas (another route to the same number), written out here.
TEST(Results, PlainDecimalsFromFortranNumbers) {
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {{"0.1961427E+04", "1961.427"},
                 {"0.2000000E+02", "20"},
                 {"0.8000000E+00", "0.8"},
                 {"0.3342389E+01", "3.342389"},
                 {"0.1E-02", "0.001"},
                 {"0.8391125E+00", "0.8391125"},
                 {"0.0000000E+00", "0"},
                 {"-0.1500000E+03", "-150"},
                 {"0.1234567E+09", "123456700"},
                 {"0.1234567E-03", "0.0001234567"},
                 {"-0.0000000E+00", "0"},
                 {"12.50", "12.5"},
                 {"0.5D+01", "5"},
                 {"7", "7"}};
    for (const auto& c : cases) {
        const auto p = vspsurvey::plain_decimal(c.text);
        ASSERT_TRUE(p.has_value()) << c.text;
        EXPECT_EQ(*p, c.plain) << c.text;
        // The same number as the text read as it stands (D read as E).
        std::string as_c = c.text;
        std::replace(as_c.begin(), as_c.end(), 'D', 'E');
        EXPECT_DOUBLE_EQ(std::stod(*p), std::stod(as_c)) << c.text;
    }
    for (const char* bad : {"", "E+02", "0.1E", "0.1E+", "x1", "1.2.3", "0.1E+0x", "--1"})
        EXPECT_FALSE(vspsurvey::plain_decimal(bad).has_value()) << bad;
}

TEST(Inventory, KeyRangesCompressRuns) {
    const struct {
        std::vector<long long> keys;
        const char* ranges;
    } cases[] = {{{}, ""},
                 {{7}, "7"},
                 {{1, 2, 3, 4, 5, 8, 10, 11, 12}, "1-5, 8, 10-12"},
                 {{12, 10, 11, 8, 5, 4, 3, 2, 1}, "1-5, 8, 10-12"},
                 {{3, 3, 4}, "3-4"},
                 {{-3, -2, -1, 0, 1, 5}, "-3-1, 5"},
                 {{1, 3, 5}, "1, 3, 5"}};
    for (const auto& c : cases) EXPECT_EQ(vspsurvey::key_ranges(c.keys), c.ranges) << c.ranges;
    EXPECT_EQ(vspsurvey::keys_text({4}), "key 4");
    EXPECT_EQ(vspsurvey::keys_text({4, 5}), "keys 4-5");
}

// A gather of 48 traces, 2 ms, elevations -570 to -100, one source 30 m
// from the well: no note; each case changes one figure.
TEST(Inventory, NotesOfGathersLikelyToFail) {
    const auto base = [] {
        vspsurvey::Gather g;
        g.traces.resize(48);
        g.ns = 1000;
        g.dt = 0.002f;
        g.offset_m = 30;
        g.elevation_min = -570;
        g.elevation_max = -100;
        return g;
    };
    const struct {
        const char* name;
        std::function<void(vspsurvey::Gather&)> change;
        const char* notes;
    } cases[] = {
        {"plain", [](vspsurvey::Gather&) {}, ""},
        {"one trace", [](vspsurvey::Gather& g) { g.traces.resize(1); }, "1 trace"},
        {"two traces", [](vspsurvey::Gather& g) { g.traces.resize(2); }, ""},
        {"interval 0", [](vspsurvey::Gather& g) { g.dt = 0; }, "interval 0"},
        {"interval negative", [](vspsurvey::Gather& g) { g.dt = -12.281f; }, "interval -12.281 s"},
        {"flat", [](vspsurvey::Gather& g) { g.elevation_min = g.elevation_max = 0; }, "elevations all equal"},
        {"zero scalars", [](vspsurvey::Gather& g) { g.zero_scalar_traces = 3; }, "zero scalars on 3 traces"},
        {"sources", [](vspsurvey::Gather& g) { g.several_sources = true; }, "several sources"},
        {"far", [](vspsurvey::Gather& g) { g.offset_m = 6105813; }, "offset over 100 km"},
        {"100 km", [](vspsurvey::Gather& g) { g.offset_m = 100000; }, ""},
        {"big", [](vspsurvey::Gather& g) { g.traces.resize(1001); }, "more than 1000 traces"},
        {"all at once",
         [](vspsurvey::Gather& g) {
             g.traces.resize(1);
             g.dt = 0;
             g.zero_scalar_traces = 1;
             g.offset_m = 6105813;
         },
         "1 trace; interval 0; zero scalars on 1 trace; offset over 100 km"},
    };
    for (const auto& c : cases) {
        vspsurvey::Gather g = base();
        c.change(g);
        std::string joined;
        for (const std::string& n : vspsurvey::gather_notes(g)) joined += (joined.empty() ? "" : "; ") + n;
        EXPECT_EQ(joined, c.notes) << c.name;
    }
    // The csv cell holding several notes has no comma to quote; the summary
    // groups the gathers by note.
    std::vector<vspsurvey::Gather> gathers;
    for (long long key : {1, 2, 3, 5, 9}) {
        vspsurvey::Gather g = base();
        g.key = key;
        if (key != 9) g.traces.resize(1);
        if (key == 5) g.dt = 0;
        gathers.push_back(g);
    }
    EXPECT_EQ(vspsurvey::notes_summary(gathers),
              "vspsurvey: 4 of 5 gathers have notes (column notes of gathers.csv):\n"
              "  1 trace: keys 1-3, 5\n"
              "  interval 0: key 5\n");
    EXPECT_EQ(vspsurvey::notes_summary({base()}), "");
}

// Coordinates to the resolution their scalar gives: values read back as
// doubles, never as floats (a northing of 6074232.9 stays that).
TEST(Inventory, CoordinatesAtTheirScaledResolution) {
    const struct {
        double v;
        int decimals;
        const char* text;
    } cases[] = {{6074232.9, 1, "6074232.9"},
                 {6074233.0, 1, "6074233"},
                 {30.0, 0, "30"},
                 {-12.25, 2, "-12.25"},
                 {-0.0, 1, "0"},
                 {459123.456, 3, "459123.456"},
                 {0.1 + 0.2, 1, "0.3"}};
    for (const auto& c : cases) EXPECT_EQ(vspsurvey::coordinate_text(c.v, c.decimals), c.text) << c.text;
}

// The time left from the wall time of whole gathers, finished and
// running, through the slots. Worked by hand.
TEST(Progress, TimeLeftFromTheWallTimeOfWholeGathers) {
    const auto pace = [](std::vector<double> finished, std::vector<double> running, std::size_t waiting,
                         int slots) {
        vspsurvey::Pace p;
        p.finished = std::move(finished);
        p.running = std::move(running);
        p.waiting = waiting;
        p.slots = slots;
        return p;
    };
    const struct {
        const char* name;
        vspsurvey::Pace p;
        std::optional<double> left;
    } cases[] = {
        // Nothing has ended: how long a gather takes is not known yet.
        {"none finished", pace({}, {50, 50}, 6, 2), std::nullopt},
        {"none finished, none running", pace({}, {}, 6, 2), std::nullopt},
        {"all done", pace({10, 12}, {}, 0, 4), 0.0},
        // One slot: the running gather's 6 s, then 3 gathers of 10 s.
        {"one at a time", pace({10, 10}, {4}, 3, 1), 36.0},
        // The walkaway: 8 gathers at once in 16 slots, one ended after 87 s,
        // the others 86 s in: they end within the second.
        {"every gather at once", pace({87}, {86, 86, 86, 86, 86, 86, 86}, 0, 16), 1.0},
        // Mean 30 s; 4 slots free after 0, 0, 5 and 20 s; 5 waiting go
        // round them: 0 + 2 x 30 is the last end.
        {"waves through the slots", pace({20, 40}, {10, 25}, 5, 4), 60.0},
        // A gather running past the mean is taken to end now.
        {"past the mean", pace({10}, {15}, 0, 2), 0.0},
        // More running than slots (the pool was made smaller): each running
        // gather holds its slot until it ends, 6 and 8 s, then one more each.
        {"more running than slots", pace({10}, {4, 2}, 2, 1), 18.0},
        // Many waiting: 100 gathers of 10 s through 8 slots, 13 rounds at most.
        {"many waiting", pace({10}, {}, 100, 8), 130.0},
    };
    for (const auto& c : cases) {
        const std::optional<double> s = vspsurvey::seconds_left(c.p);
        ASSERT_EQ(s.has_value(), c.left.has_value()) << c.name;
        if (s) {
            EXPECT_DOUBLE_EQ(*s, *c.left) << c.name;
        }
    }
}

// The progress line says what the time left waits for until a gather has
// ended, then the estimate from the gathers' wall times.
TEST(Progress, LineSaysWhatTheTimeLeftWaitsFor) {
    std::ostringstream out;
    vspsurvey::Progress progress(out, false, 3, 9);
    progress.update(0, 0, {{5.0, 2}});
    EXPECT_EQ(out.str(),
              "vspsurvey: 0 done, 0 failed, 3 remaining (1 running: frequency 2 of 9), time left: known when "
              "the first gather ends\n");
    progress.took(10.0);
    progress.update(1, 0, {{4.0, 3}});
    // The running gather's 6 s, then the waiting one's 10 s in the one slot.
    EXPECT_NE(out.str().find("vspsurvey: 1 done, 0 failed, 2 remaining (1 running: frequency 3 of 9), about "
                             "16s left\n"),
              std::string::npos)
        << out.str();
}

// A running dvel's frequencies, from its console output: a "Freq=" line
// each, aborted ones too; the heading lines and a "Freq=" inside a line
// are not.
TEST(Progress, FrequenciesCountedFromDvelsConsole) {
    const std::string out =
        " dvel\n  FREQUENCY=     20.0\n"
        "     Freq=  20.0  Vel.= 1950.1 m/s    +/-   10  SEMB= 0.80000     4 golden searches\n"
        "  ABORT--vmin too large\n"
        "     Freq=  40.0  Vel.=    0.0 m/s    +/-    0  SEMB= 0.00000     0 golden searches\n"
        " note: Freq= in a sentence\n"
        "Freq=  60.0";
    EXPECT_EQ(vspsurvey::frequencies_done(out), 3);
    EXPECT_EQ(vspsurvey::frequencies_done(""), 0);
}

// The Q axis shows every Q and interval and at least +-10 % of the median
// Q, with 5 % of the range as a margin at each end.
TEST(Results, QAxisShowsTheIntervalsNotTheScatter) {
    using Q = vspsurvey::QValue;
    const struct {
        const char* name;
        std::vector<Q> q;
        double low, high;
    } cases[] = {
        // Q 30 +-1 %: the axis spans 27..33 (+-10 %), then 0.3 of margin.
        {"scatter", {{30.0, 29.9, 30.1}, {30.3, 30.2, 30.4}, {29.7, 29.6, 29.8}}, 26.7, 33.3},
        // Wide intervals: 10..60, then 2.5 of margin.
        {"wide", {{30.0, 10.0, 60.0}, {31.0, 20.0, 40.0}}, 7.5, 62.5},
        // An interval without an upper end, a gather without Q.
        // 25..33, then 0.4 of margin.
        {"open", {{30.0, 25.0, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt}}, 24.6, 33.4},
    };
    for (const auto& c : cases) {
        const auto r = vspsurvey::q_axis_range(c.q);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_NEAR(r->first, c.low, 1e-9) << c.name;
        EXPECT_NEAR(r->second, c.high, 1e-9) << c.name;
    }
    EXPECT_FALSE(vspsurvey::q_axis_range({{std::nullopt, 1.0, 2.0}}).has_value());
}

// The offset axis of survey.png: the offsets and 5 % of their span beyond
// each end; a single offset 10 % of itself, at least 10 m.
TEST(Results, OffsetAxisFitsTheOffsets) {
    const struct {
        const char* name;
        std::vector<double> offsets;
        double low, high;
    } cases[] = {
        // The walkaway of scripts/walkaway.sh: 30 to 1080 m.
        {"walkaway", {30, 180, 330, 480, 630, 780, 930, 1080}, -22.5, 1132.5},
        {"unordered", {400, 150, 30}, 11.5, 418.5},
        {"one offset", {500}, 450, 550},
        {"one small offset", {30}, 20, 40},
        {"zero offset", {0, 0}, -10, 10},
    };
    for (const auto& c : cases) {
        const auto r = vspsurvey::offset_axis_range(c.offsets);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_NEAR(r->first, c.low, 1e-9) << c.name;
        EXPECT_NEAR(r->second, c.high, 1e-9) << c.name;
    }
    EXPECT_FALSE(vspsurvey::offset_axis_range({}).has_value());
}

// A Q whose fit vspq rejected is drawn apart, marked as such, not with the
// results and their intervals; the offset axis is the offsets' range.
TEST(Results, RejectedQMarkedInTheFigure) {
    vspsurvey::SurveyTable t;
    vspsurvey::GatherResults g;
    g.key = 11;
    g.offset_m = 30;
    g.velocities = {{20, 1950}};
    g.q = vspsurvey::QResults{{30.0, 27.0, 33.0}, {31.0, 29.0, 33.0}};
    t.gathers.push_back(g);
    g.key = 12;
    g.offset_m = 230;
    vspsurvey::QValue rejected{45.0, 40.0, 50.0};
    rejected.rejected = true;
    g.q = vspsurvey::QResults{{30.5, 28.0, 33.0}, rejected};
    t.gathers.push_back(g);
    std::string script, data;
    vspsurvey::survey_plot(t, {"s.sgy", {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"}},
                           "survey.png.part", script, data);
    // Blocks: velocities; spectral ratio; dispersion without gather 12's;
    // gather 12's rejected Q alone, without its interval.
    EXPECT_EQ(data,
              "20 1950 30\n\n20 1950 230\n\n"
              "\n30 30 27 33\n230 30.5 28 33\n\n\n30 31 29 33\n\n\n230 45\n");
    EXPECT_NE(script.find("index 3 using 1:2 with points"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'rejected fit"), std::string::npos) << script;
    EXPECT_NE(script.find("set xrange [20:240]"), std::string::npos) << script;
    EXPECT_NE(script.find("set cbrange [20:240]"), std::string::npos) << script;
}

// survey.png's script: the title names the survey, window and band, as
// a gnuplot string nothing in a file name can end; Q with its intervals as
// error bars over the range q_axis_range gives.
TEST(Results, SurveyFigureScript) {
    vspsurvey::SurveyTable t;
    vspsurvey::GatherResults g;
    g.key = 11;
    g.offset_m = 30;
    g.velocities = {{20, 1950}, {40, 1990}};
    g.q = vspsurvey::QResults{{30.0, 27.0, 33.0}, {31.0, 25.0, std::nullopt}};
    t.gathers.push_back(g);
    std::string script, data;
    vspsurvey::survey_plot(
        t, {"/data/it's\n`x`.sgy", {"100", "400", "1500", "2500", "20", "20", "60", "20", "10"}},
        "survey.png.part", script, data);
    EXPECT_NE(script.find("'it''s?`x`.sgy: window 100 to 400 m, 20 to 60 Hz every 20 Hz, bandwidth 10 Hz'"),
              std::string::npos)
        << script;
    EXPECT_EQ(script.find("/data"), std::string::npos) << script;
    EXPECT_NE(script.find("index 1 using 1:2:3:4 with yerrorbars"), std::string::npos) << script;
    EXPECT_NE(script.find("index 2 using 1:2:3:4 with yerrorbars"), std::string::npos) << script;
    EXPECT_NE(script.find("set cblabel 'source offset (m)'"), std::string::npos) << script;
    EXPECT_NE(script.find("set offsets graph"), std::string::npos) << script;
    EXPECT_NE(script.find("set xrange [20:40]"), std::string::npos) << script;
    // 25..33 and 27.45..33.55 (median 30.5 +-10 %): 25..33.55, margin 0.4275.
    EXPECT_NE(script.find("set yrange [24.5725:33.9775]"), std::string::npos) << script;
    // The open end of the dispersion interval drawn to the axis's top.
    EXPECT_EQ(data,
              "20 1950 30\n40 1990 30\n\n"
              "\n30 30 27 33\n\n\n30 31 25 33.9775\n\n\nNaN NaN\n");
}

}  // namespace more

// Elevations multiplied by a scalar of 0 come out as -0 for receivers below
// the datum: the inventory writes 0, the value the gather holds.
TEST(Inventory, NegativeZeroIsWrittenAsZero) {
    EXPECT_EQ(vspsurvey::number_text(-0.0), "0");
    EXPECT_EQ(vspsurvey::number_text(0.0), "0");
    EXPECT_EQ(vspsurvey::number_text(-0.5), "-0.5");
    EXPECT_EQ(vspsurvey::number_text(-12.25), "-12.25");
}
