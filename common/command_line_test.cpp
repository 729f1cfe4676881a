// The command-line rules every program shares, checked on the built
// programs: --help, --version, an unknown option, a missing value, a number
// that is not one, a standard output that is closed or full.
#include <gtest/gtest.h>

#include <filesystem>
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
