// The command-line rules every program shares, checked on the built
// programs: --help, --version, an unknown option, a missing value, a number
// that is not one, a standard output that is closed or full, an empty file
// name, an option word taken for a value.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace fs = std::filesystem;

namespace {

struct ProgramCase {
    std::string program;
    std::vector<std::string> missing_value;  // ends with an option that needs a value ({} when none has one)
    std::string missing_message;
    std::vector<std::string> bad_number;  // a number in the wrong form ({} when none is read)
    std::string bad_number_message;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.program; }

class CommandLine : public ::testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override {
        if (!fs::exists(seg::testing::program_dir() / GetParam().program))
            GTEST_SKIP() << GetParam().program << " is not built here";
    }
    seg::testing::ScratchDir dir;
};

TEST_P(CommandLine, HelpAndVersionOnStandardOutput) {
    const std::string& p = GetParam().program;
    const seg::testing::ProgramRun help = seg::testing::run_program(p, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find(p), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    const seg::testing::ProgramRun version = seg::testing::run_program(p, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind(p + " 1.0.0 (commit ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
    EXPECT_TRUE(fs::is_empty(".")) << "help or version left a file";
}

TEST_P(CommandLine, UsageErrorsNameTheProblemWithStatusTwo) {
    const ProgramCase& c = GetParam();
    const std::string tail = "\nTry '" + c.program + " --help'.\n";
    const seg::testing::ProgramRun unknown = seg::testing::run_program(c.program, {"--frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, c.program + ": unknown option '--frobnicate'" + tail);
    if (!c.missing_value.empty()) {
        const seg::testing::ProgramRun r = seg::testing::run_program(c.program, c.missing_value);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.program + ": " + c.missing_message + tail);
    }
    if (!c.bad_number.empty()) {
        const seg::testing::ProgramRun r = seg::testing::run_program(c.program, c.bad_number);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.program + ": " + c.bad_number_message + tail);
    }
    EXPECT_TRUE(fs::is_empty(".")) << "a refused command line left a file";
}

TEST_P(CommandLine, StandardOutputThatCannotBeWritten) {
    const std::string& p = GetParam().program;
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const seg::testing::ProgramRun full = seg::testing::run_program(p, {"--help"}, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err.rfind(p + ": cannot write standard output", 0), 0u) << full.err;
    // Closed: the help has nowhere to go, which is no failure of the program.
    const seg::testing::ProgramRun closed = seg::testing::run_program_stdout_closed(p, {"--version"});
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(closed.err, "");
}

// Every entry of the current directory and its contents.
using seg::testing::snapshot;

struct RefusedCase {
    std::string program;
    std::vector<std::string> args;
    std::string message;  // after "PROGRAM: "
};

// Command lines that would otherwise run on usable inputs (a gather g.seg,
// the same as SEG-Y g.sgy) are refused as unusable before anything is read
// or written.
class RefusedCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"synthvsp", "segy2seg", "vspq", "vspsurvey"})
            if (!fs::exists(seg::testing::program_dir() / p)) GTEST_SKIP() << p << " is not built here";
        const seg::testing::ProgramRun g =
            seg::testing::run_program("synthvsp", {"--out", "g.seg", "--depths", "100,10,48", "--ns", "2000",
                                                   "--dt", "0.0005", "--t0", "0.1", "--q", "30"});
        ASSERT_EQ(g.status, 0) << g.err;
        const seg::testing::ProgramRun s =
            seg::testing::run_program("segy2seg", {"--to-segy", "g.seg", "g.sgy"});
        ASSERT_EQ(s.status, 0) << s.err;
    }

    void expect_refused(const std::vector<RefusedCase>& cases) {
        const auto before = snapshot();
        for (const RefusedCase& c : cases) {
            std::string what = c.program;
            for (const std::string& a : c.args) what += " '" + a + "'";
            const seg::testing::ProgramRun r = seg::testing::run_program(c.program, c.args);
            EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
            EXPECT_EQ(r.err, c.program + ": " + c.message + "\nTry '" + c.program + " --help'.\n") << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_TRUE(snapshot() == before) << what << ": a refused command line wrote a file";
        }
    }

    seg::testing::ScratchDir dir;
};

// An empty file name is no file: the run would otherwise go on without the
// picks or history it was given, or with its default table, in silence.
TEST_F(RefusedCommandLine, EmptyFileNamesInEveryProgram) {
    const std::vector<std::string> window = {"g.seg", "-100", "-570", "--no-plot"};
    const auto vspq = [&window](std::vector<std::string> args) {
        args.insert(args.end(), window.begin(), window.end());
        return args;
    };
    const std::vector<std::string> analysis = {"-100", "-570", "1500", "2500", "40", "10", "90", "10", "10"};
    std::vector<std::string> survey = {"--dvel", "", "g.seg", "out"};
    survey.insert(survey.end(), analysis.begin(), analysis.end());
    expect_refused({
        {"vspq", vspq({"--picks", ""}), "--picks: an empty file name"},
        {"vspq", vspq({"--picks="}), "--picks: an empty file name"},
        {"vspq", vspq({"--history", ""}), "--history: an empty file name"},
        {"vspq", vspq({"--json", ""}), "--json: an empty file name"},
        {"vspq", vspq({"--csv="}), "--csv: an empty file name"},
        {"vspq", {"g.seg", "-100", "-570", "--plot", ""}, "--plot: an empty file name"},
        {"vspq", {"", "-100", "-570", "--no-plot"}, "GATHER: an empty file name"},
        {"segy2seg", {"", "out.seg"}, "INPUT: an empty file name"},
        {"segy2seg", {"g.sgy", ""}, "OUTPUT: an empty file name"},
        {"segy2seg", {"--info", ""}, "INPUT: an empty file name"},
        {"synthvsp", {"--out", ""}, "--out: an empty file name"},
        {"synthvsp", {"--out", "n.seg", "--table", ""}, "--table: an empty file name"},
        {"synthvsp", {"--out", "n.seg", "--truth="}, "--truth: an empty file name"},
        {"vspsurvey", {"--inventory", "", "out"}, "SURVEY: an empty file name"},
        {"vspsurvey", {"--inventory", "g.seg", ""}, "OUTDIR: an empty directory name"},
        {"vspsurvey", survey, "--dvel: an empty file name"},
    });
}

// A value taken from the next argument that is one of the program's own
// option words most likely means the value was left out: the output would
// otherwise be written to a file named after the option, and the option
// itself lost.
TEST_F(RefusedCommandLine, OptionWordAsAValue) {
    expect_refused({
        {"vspq",
         {"--json", "--no-plot", "g.seg", "-100", "-570"},
         "--json: its value '--no-plot' is an option; write --json=--no-plot if that is the file's name"},
    });
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLine,
    ::testing::Values(
        ProgramCase{"dvel", {}, "", {"g.seg", "0x10", "570"}, "emin: cannot read '0x10' as a real number"},
        ProgramCase{"unflatn", {}, "", {}, ""},
        ProgramCase{"synthvsp",
                    {"--out"},
                    "--out: FILE is missing",
                    {"--out", "g.seg", "--ns", "20.5"},
                    "--ns: '20.5' is not a whole number"},
        ProgramCase{"segy2seg",
                    {"in.sgy", "out.seg", "--first"},
                    "--first: N is missing",
                    {"--first", "1e3", "in.sgy", "out.seg"},
                    "--first: '1e3' is not a whole number"},
        ProgramCase{"vspq",
                    {"g.seg", "100", "570", "--json"},
                    "--json: FILE is missing",
                    {"g.seg", "nan", "570"},
                    "EMIN: 'nan' is not a number"},
        ProgramCase{"vspsurvey",
                    {"s.seg", "out", "--jobs"},
                    "--jobs: N is missing",
                    {"--jobs", "1.5", "s.seg", "out"},
                    "--jobs: '1.5' is not a whole number"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.program; });

}  // namespace
