// The built dvel says on standard error what it does with parameters and
// gathers that are not what a run expects, and why a window fails, while
// its standard output stays as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

using seg::testing::ProgramRun;
using seg::testing::run_program;
using seg::testing::TraceSpec;

// The program built without the closing pauses, so that a case ends as soon as its run does. The
// notices come from the same code as in the installed program.
constexpr const char* kNoPause = "dvel-nopause";

// Ten receivers 100 to 550 m straight below a surface source.
std::vector<TraceSpec> gather() {
    // The receivers step by 50 m from 100 m, so the last lies at 100 + 9 x 50 = 550 m. args()
    // passes these two depths as emin and emax, which puts all ten traces in the window; the
    // counts in the expected messages rest on that.
    return seg::testing::plane_wave_gather(10, 500, 0.001f, 100.0f, 50.0f, 2000.0f, 30.0f, 0.05f);
}

// Twelve parameters in command-line order, of which just the velocity scan varies. The series 20
// to 40 Hz by 10 has three frequencies, and its highest band ends at 40 + 10/2 = 45 Hz, far below
// the 500 Hz Nyquist frequency of a 1 ms gather. With iskp -1 and ivscn 0 the run keeps neither
// filtered files nor scan files.
std::vector<std::string> args(const std::string& vmin, const std::string& vmax, const std::string& nvel) {
    return {"vsp.seg", "100", "550", vmin, vmax, nvel, "20", "40", "10", "10", "-1", "0"};
}

// One run of dvel: the gather as gather() makes it, altered by `change` when there is one, and
// what must come of it. The input is named vsp.seg in the arguments, in the file the test writes
// and in the expected messages, so a new name has to change in all three.
struct NoticeCase {
    const char* name;  // cppcheck-suppress unusedStructMember ; names the case (the instantiation's namer)
    std::function<void(std::vector<TraceSpec>&)> change;  // the gather's oddity
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of dvel's standard error
};

// Standard error without what gnuplot itself may print there.
std::string own_lines(const std::string& err) {
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = err.find('\n', at);
        // The line is cut with its newline, so that the kept lines join up to exactly what dvel
        // wrote and can be compared as one string. A last line without a newline is taken to the
        // end of the text.
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.rfind("dvel: ", 0) == 0) kept += line;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return kept;
}

// The cases run as the suite Cases/DvelNotices. The plain TESTs further down share the name
// DvelNotices but not this fixture, and take no parameter.
class DvelNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(DvelNotices, SaysWhatTheRunDoesOnStandardError) {
    const NoticeCase& c = GetParam();
    seg::testing::ScratchDir dir;
    std::vector<TraceSpec> traces = gather();
    // A case with nullptr holds an empty function, and calling one would throw
    // std::bad_function_call.
    if (c.change) c.change(traces);
    seg::testing::write_gather("vsp.seg", traces);
    const ProgramRun r = run_program(kNoPause, c.args, "run.stdout");
    // A run without gnuplot on PATH ends with 3; the notices are the same.
    if (c.status == 0)
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
    else
        EXPECT_EQ(r.status, c.status) << r.err;
    // A failed plot is reported with the "dvel: " prefix too and so passes own_lines; the loop
    // below cuts those lines out, newline included, until none is left.
    std::string err = own_lines(r.err);
    // Plots that could not be drawn are another matter.
    for (std::size_t at; (at = err.find("dvel: plot '")) != std::string::npos;)
        err.erase(at, err.find('\n', at) - at + 1);
    // The whole remainder is compared, not searched, so an unexpected extra notice fails a case.
    // PlainRunSaysNothing relies on this.
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DvelNotices,
    ::testing::Values(
        NoticeCase{"NvelRaised", nullptr, args("1500", "3000", "2"), 0, "dvel: NVEL 2 raised to 3\n"},
        NoticeCase{"NegativeNvelRaised", nullptr, args("1500", "3000", "-4"), 0,
                   "dvel: NVEL -4 raised to 3\n"},
        NoticeCase{"DownwardScan", nullptr, args("3000", "1234.567", "9"), 0,
                   "dvel: VMIN 3000 is above VMAX 1234.567: the scan runs downward\n"},
        NoticeCase{"PlainRunSaysNothing", nullptr, args("1500", "3000", "9"), 0, ""},
        NoticeCase{"ZeroElevationScalars",
                   [](std::vector<TraceSpec>& t) {
                       // All ten scalars are cleared and one is set back, which gives the 9 of 10
                       // in the message.
                       for (TraceSpec& s : t) s.elevation_scalar = 0;
                       t[3].elevation_scalar = 1;  // one trace of another depth would give a window
                       // With a scalar of 1 an elevation of 0 stays 0, which is also what the nine
                       // others give when scaled by 0. All depths are then equal and check_window
                       // reaches its zero-scalar message.
                       t[3].receiver_elevation = 0;
                   },
                   args("1500", "3000", "9"), 1,
                   "dvel: every receiver of the window decodes to the same depth: the elevation scalar "
                   "(bytes 69-70) is 0 on 9 of the 10 traces of 'vsp.seg', which scales their elevations by "
                   "0; write 1 in its place with: segy2seg --input-format seg --zero-scalars-as-one vsp.seg "
                   "vsp-scaled.seg\n"},
        NoticeCase{"OneDepthWithoutZeroScalars",
                   [](std::vector<TraceSpec>& t) {
                       // The scalars stay as they were, so the equal depths come from the
                       // elevations themselves and the other message is due. Depth counts downward
                       // from the source: -300 reads as 300.00 m below it.
                       for (TraceSpec& s : t) s.receiver_elevation = -300;
                   },
                   args("1500", "3000", "9"), 1,
                   "dvel: every receiver of 'vsp.seg' decodes to the same depth, 300.00 m below the source: "
                   "the window of traces 1 to 1 spans no depth; check the elevations in the trace headers "
                   "(bytes 41-52)\n"},
        NoticeCase{"IntervalZero",
                   [](std::vector<TraceSpec>& t) {
                       for (TraceSpec& s : t) s.sample_interval = 0;
                   },
                   args("1500", "3000", "9"), 1,
                   "dvel: input file 'vsp.seg': record 1 has a sample interval of 0.000000 s; give it with: "
                   "segy2seg --input-format seg --interval SECONDS vsp.seg vsp-interval.seg\n"},
        NoticeCase{"SurfaceGather",
                   [](std::vector<TraceSpec>& t) {
                       // Moved 1500 m sideways, the shallowest receiver is seen at atan(1500/100)
                       // = 86.2 degrees. The angle exceeds 80 degrees down to a depth of about 264
                       // m, which takes in the receivers at 100, 150, 200 and 250 m: 4 of 10.
                       for (TraceSpec& s : t) s.receiver_x = 1500;
                   },
                   args("1500", "3000", "9"), 0,
                   "dvel: warning: the incidence angle reaches 86.2 degrees in the window (4 of its 10 "
                   "traces beyond 80): the direct arrival runs nearly along the surface, as in a surface "
                   "gather, not down a well; the scan assumes a VSP's moveout in depth\n"},
        NoticeCase{"SeveralSources",
                   [](std::vector<TraceSpec>& t) {
                       for (std::size_t i = 0; i < t.size(); ++i) t[i].source_x = i < 5 ? 10 : 20;
                   },
                   args("1500", "3000", "9"), 0,
                   "dvel: warning: 'vsp.seg' holds traces of 2 source positions and is analysed as one "
                   "gather (its window taken by elevation, whatever the source): split it into one gather "
                   "per source first, as vspsurvey does\n"}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

// The notices go to standard error only: standard output is the one of a run
// given the values dvel uses.
TEST(DvelNotices, LeaveStandardOutputAsTheValuesUsedGiveIt) {
    seg::testing::ScratchDir dir;
    seg::testing::write_gather("vsp.seg", gather());
    // An nvel of 2 is raised to 3, so both runs scan the same velocities.
    const ProgramRun given = run_program(kNoPause, args("1500", "3000", "2"));
    const ProgramRun used = run_program(kNoPause, args("1500", "3000", "3"));
    EXPECT_EQ(given.out, used.out);
    // Guards the comparison above: were the notice missing, the two runs would be alike and the
    // test would prove nothing.
    EXPECT_NE(given.err, used.err);
}

// The command the zero-scalar message gives mends the gather: dvel then
// runs on what it writes.
TEST(DvelNotices, ZeroScalarAdviceMendsTheGather) {
    if (!std::filesystem::exists(seg::testing::program_dir() / "segy2seg"))
        GTEST_SKIP() << "segy2seg is not built here (no segyio)";
    seg::testing::ScratchDir dir;
    std::vector<TraceSpec> traces = gather();
    for (TraceSpec& t : traces) t.elevation_scalar = 0;
    seg::testing::write_gather("vsp.seg", traces);
    const ProgramRun refused = run_program(kNoPause, args("1500", "3000", "9"));
    ASSERT_EQ(refused.status, 1) << refused.err;
    // The command is taken from dvel's own message and then run, so the advice is tested as a user
    // would follow it. A change of its wording has to be made here as well.
    const std::string with = "write 1 in its place with: segy2seg ";
    const std::size_t at = refused.err.find(with);
    ASSERT_NE(at, std::string::npos) << refused.err;
    std::vector<std::string> words;
    // Splitting at blanks is enough because no word of the command is quoted or holds a blank.
    std::istringstream command(refused.err.substr(at + with.size()));
    for (std::string w; command >> w;) words.push_back(w);
    ASSERT_EQ(words, (std::vector<std::string>{"--input-format", "seg", "--zero-scalars-as-one", "vsp.seg",
                                               "vsp-scaled.seg"}));
    const ProgramRun mended = run_program("segy2seg", words);
    ASSERT_EQ(mended.status, 0) << mended.err;
    // The arguments are written out because args() names vsp.seg, while the mended gather is in
    // vsp-scaled.seg.
    const ProgramRun run = run_program(
        kNoPause, {"vsp-scaled.seg", "100", "550", "1500", "3000", "9", "20", "40", "10", "10", "-1", "0"});
    EXPECT_TRUE(run.status == 0 || run.status == 3) << run.err;
    EXPECT_NE(run.out.find("golden searches"), std::string::npos) << run.out;
}

}  // namespace
