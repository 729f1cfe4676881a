// End-to-end tests: the built unflatn program run as a user runs it, in a
// scratch directory, with its standard output, standard error and exit status
// captured.

#include <gtest/gtest.h>

#include "unflatn/case_name.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace {

namespace fs = std::filesystem;
using seg::testing::read_file;
using seg::testing::ScratchDir;

using unflatn::testing::case_name;

using RunResult = seg::testing::ProgramRun;

// Runs the built unflatn with `args` in the current directory; standard
// output goes to `out_path` when a test names another file.
RunResult run_unflatn(const std::vector<std::string>& args, const std::string& out_path = "run.stdout") {
    // Both the file names in `args` and the default `run.stdout` are relative, so the caller's
    // ScratchDir has to exist before this call; the tests here construct it first, as a fixture
    // member or as a local.
    return seg::testing::run_program("unflatn", args, out_path);
}

void write_text(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes as given, which matters for the cases holding a carriage return.
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the program is started on it.
    std::ofstream(name, std::ios::binary) << text;
}

// ---------------------------------------------------------------- results

struct ResultCase {
    // Also the source of the test's name: case_name turns "0 and -0 are one trace" into
    // 0_and_0_are_one_trace. Names within a suite must be unique and not empty, so two
    // descriptions may not differ in punctuation alone.
    const char* what;
    const char* shifts;  // contents of plnr0001.dat
    const char* picks;   // contents of plnr0001.pic
    const char* out;     // expected standard output
};

// Cases show as their description in test listings.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.what; }

// GoogleTest builds a new fixture object for each case, so each case gets its own scratch
// directory and cannot read the files of the one before.
class Restores : public ::testing::TestWithParam<ResultCase> {
protected:
    ScratchDir dir;
};

// The three results are checked with EXPECT rather than ASSERT, so a wrong output still shows the
// error text and status that help explain it.
TEST_P(Restores, WritesOneLinePerShiftEntry) {
    const ResultCase& c = GetParam();
    write_text("plnr0001.dat", c.shifts);
    write_text("plnr0001.pic", c.picks);
    const RunResult r = run_unflatn({"plnr0001.dat", "plnr0001.pic"});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
}

// Most cases come down to 0.4 - 0.1 = 0.3. With shifts 0.1 and 0.2 for trace 5, both lines show
// 0.4 - 0.2 = 0.2, since the last shift decides. In single precision 123.456789 is held as about
// 123.456787, where neighbouring floats lie some 0.0000076 apart, so subtracting 0.000001 changes
// nothing. The field limits are met from both sides: 99999 and -9999 fill five characters while
// 100000 and -10000 need six; 999.989990 fills ten while 1000.000000 and -100.000000 need eleven.
INSTANTIATE_TEST_SUITE_P(
    Files, Restores,
    ::testing::Values(
        ResultCase{"trace 7 not picked", "5 0.1\n6 0.2\n7 0.3\n", "6 0.5\n5 0.4\n",
                   "     5   0.300000\n"
                   "     6   0.300000\n"
                   "     7   0.000000\n"},
        ResultCase{"pick of a trace not in the shift file dropped", "5 0.1\n6 0.2\n", "6 0.5\n8 0.7\n5 0.4\n",
                   "     5   0.300000\n"
                   "     6   0.300000\n"},
        ResultCase{"7 and 7.0 match, 7 and 7.5 do not, 7.9 written as 7", "7 0.1\n7.5 0.2\n7.9 0.3\n",
                   "7.0 0.5\n",
                   "     7   0.400000\n"
                   "     7   0.000000\n"
                   "     7   0.000000\n"},
        ResultCase{"repeated shift trace: last shift used, every entry its line", "5 0.1\n5 0.2\n", "5 0.4\n",
                   "     5   0.200000\n"
                   "     5   0.200000\n"},
        ResultCase{"repeated pick trace: first pick used", "5 0.1\n", "5 0.4\n5 0.9\n",
                   "     5   0.300000\n"},
        ResultCase{"last line holding only a trace number", "5 0.1\n6\n", "5 0.4\n6 0.5\n",
                   "     5   0.300000\n"},
        ResultCase{"comma, tab, blank lines, pairs split over two lines, trailing text",
                   "5,0.1\n\n6\t0.2\n7\n0.3\n8 0.4 flattened\n", "5 , 0.4\n6\n\n0.5\n7\t0.6\n8,0.7,ok\n",
                   "     5   0.300000\n"
                   "     6   0.300000\n"
                   "     7   0.300000\n"
                   "     8   0.300000\n"},
        ResultCase{"0 and -0 are one trace", "-0 0.1\n", "0 0.4\n", "     0   0.300000\n"},
        ResultCase{"single-precision values", "12 0.000001\n", "12 123.456789\n", "    12 123.456787\n"},
        ResultCase{"numbers that do not fit their fields",
                   "100000 0.1\n99999 0.1\n-9999 0.1\n-10000 0.1\n1 0\n2 0\n3 0\n",
                   "100000 0.4\n99999 0.4\n-9999 0.4\n-10000 0.4\n1 1000\n2 -100\n3 999.99\n",
                   " *****   0.300000\n"
                   " 99999   0.300000\n"
                   " -9999   0.300000\n"
                   " *****   0.300000\n"
                   "     1 **********\n"
                   "     2 **********\n"
                   "     3 999.989990\n"},
        ResultCase{"empty pick file", "5 0.1\n6 0.2\n", "", "     5   0.000000\n     6   0.000000\n"},
        ResultCase{"empty shift file", "", "5 0.4\n", ""}),
    case_name<ResultCase>);

// The pick file comes to 5892 bytes, more than the 4096-byte blocks of the stream buffers, so the
// line of trace 191 is split between two blocks. Its pair must still be read whole.
TEST(UnflatnRun, ReadsEveryPairOfLongFiles) {
    ScratchDir dir;
    // 600 traces with no shift, picked in reverse order: every pick must be
    // found, the last ones of the pick file included.
    std::string shifts, picks, expected;
    // The longest line built here has 18 characters: six for the trace, three blanks, eight for
    // the value and the line feed.
    char buf[64];
    for (int k = 1; k <= 600; ++k) {
        std::snprintf(buf, sizeof buf, "%d 0\n", k);
        shifts += buf;
        // Expected lines are built as text, without float arithmetic. The value 0.007000 has eight
        // characters, so its ten-wide field adds two blanks to the separating one, hence the three
        // blanks in the format.
        std::snprintf(buf, sizeof buf, "%6d   0.%03d000\n", k, k % 1000);
        expected += buf;
    }
    // Each trace's pick is its own number in thousandths, 0.007 for trace 7 and 0.600 for trace
    // 600, so a pick given to the wrong trace changes the output.
    for (int k = 600; k >= 1; --k) {
        std::snprintf(buf, sizeof buf, "%d 0.%03d\n", k, k % 1000);
        picks += buf;
    }
    write_text("plnr0001.dat", shifts);
    write_text("plnr0001.pic", picks);
    const RunResult r = run_unflatn({"plnr0001.dat", "plnr0001.pic"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

TEST(UnflatnRun, ArgumentsAfterTheSecondAreRefused) {
    ScratchDir dir;
    write_text("a.dat", "5 0.1\n");
    write_text("a.pic", "5 0.4\n");
    // The message names just the first surplus argument. The `-h` behind it is not taken as an
    // option, because options are looked for in the first argument alone.
    const RunResult r = run_unflatn({"a.dat", "a.pic", "extra", "-h"});
    EXPECT_EQ(r.status, 2);
    // The argument count is checked before the files are read, so valid input files still yield no
    // picks.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unflatn: extra argument 'extra' after the two file names\nTry 'unflatn --help'.\n");
}

TEST(UnflatnRun, TrailingBlanksOfANameAreNotPartOfIt) {
    ScratchDir dir;
    write_text("plnr0001.dat", "5 0.1\n");
    write_text("plnr0001.pic", "5 0.4\n");
    // The first argument has 15 characters, over the limit of 12, yet passes: the length check
    // counts up to the last non-blank character, and the name is trimmed again before the file is
    // opened.
    const RunResult r = run_unflatn({"plnr0001.dat   ", "plnr0001.pic "});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "     5   0.300000\n");
}

// ---------------------------------------------------------------- usage

TEST(UnflatnRun, UsageTextForFewerThanTwoArguments) {
    ScratchDir dir;
    // Each line carries one more leading blank than the text in main.cpp, put there by
    // fields::free_line; the last line, three blanks there, is four here. Trailing blanks are
    // compared too, so an editor that strips them breaks this test.
    const char* usage =
        " usage: unflatn plnrxxxx.dat plnrxxxx.pic >out.pic\n"
        "   FLOW \n"
        "  1)plnr flattens data, saved: plnrxxxx.dat    \n"
        "  2)OCTAVE: fbmark.m pics 1st breaks\n"
        "  fbmark.m  outputs plnrxxxx.pic (tr,pic)   \n"
        "  3)unflatn stdout stream:   \n"
        "  adjusted pics, removing the flattening  \n"
        "  4)pkin xxxx.seg 1 out.pic \n"
        "  (pics inserted into original file before plnr)   \n"
        "    \n";
    // The single name belongs to a file that does not exist in the scratch directory. The usage
    // text appears all the same, since the arguments are counted before a file is opened.
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"plnr0001.dat"}};
    for (const auto& args : arg_lists) {
        const RunResult r = run_unflatn(args);
        EXPECT_EQ(r.out, usage) << args.size() << " arguments";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 2);
    }
}

// ---------------------------------------------------------------- names

struct NameCase {
    const char* what;
    std::string shift_name;
    std::string pick_name;
    // Expected standard output, which also fixes the expected exit status: a text starting with
    // '[' is the abort line.
    const char* out;
};

TEST(UnflatnRun, NameLengthCheck) {
    ScratchDir dir;
    write_text("plnr0001.dat", "5 0.1\n");
    write_text("plnr0001.pic", "5 0.4\n");
    // The reported length stops at 40 because namechk looks at no more than the first 40
    // characters: 41 gives 40, and so does 100, which is first cut to the 80-character field. In
    // the third case both names are too long, and 13 rather than 40 shows which was checked first.
    const NameCase cases[] = {
        {"12 characters accepted", "plnr0001.dat", "plnr0001.pic", "     5   0.300000\n"},
        {"13 characters", "plnr00001.dat", "plnr0001.pic", "[ABORT] Input length violation [13]\n"},
        {"first name checked first", "plnr00001.dat", std::string(50, 'p'),
         "[ABORT] Input length violation [13]\n"},
        // The pick name is checked before any file is opened: no complaint
        // about the missing shift file.
        {"second name too long", "missing.dat", "plnr000001.pic", "[ABORT] Input length violation [14]\n"},
        {"more than 40 characters", std::string(41, 's'), "plnr0001.pic",
         "[ABORT] Input length violation [40]\n"},
        {"longer than the name field", std::string(100, 's'), "plnr0001.pic",
         "[ABORT] Input length violation [40]\n"},
    };
    for (const NameCase& c : cases) {
        const RunResult r = run_unflatn({c.shift_name, c.pick_name});
        EXPECT_EQ(r.out, c.out) << c.what;
        // The abort line belongs to standard output, so standard error stays empty even for a
        // refused name.
        EXPECT_EQ(r.err, "") << c.what;
        // Pick lines begin with a blank, so a leading '[' cannot be mistaken for one.
        EXPECT_EQ(r.status, c.out[0] == '[' ? 1 : 0) << c.what;
    }
}

// ---------------------------------------------------------------- command line

// The command line as every program of the toolset reads it: "--" ends the
// options (a file may then be named "-h" or "--x.dat") and is dropped
// wherever it stands; a third name is refused; fewer than two show the
// usage.
TEST(UnflatnRun, DoubleDashAndExtraArgumentsOnTheCommandLine) {
    const std::string restored = "     5   0.300000\n";
    // The first line of the usage text is enough here, because these cases compare the start of
    // the output; the full text has its own test.
    const std::string usage = " usage: unflatn plnrxxxx.dat plnrxxxx.pic >out.pic\n";
    const std::string try_help = "Try 'unflatn --help'.\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        // A prefix lets the --version case stop before the commit, which changes from build to
        // build. An empty string stands for no output at all.
        std::string out;  // standard output starts with it
        std::string err;  // standard error, exactly
    };
    // In "-- alone" and "one name after --" the dashes are removed before counting, leaving zero
    // and one names, hence the usage text and status 2. With --help the two names behind it are
    // ignored and the status is 0.
    const Case cases[] = {
        {"leading --", {"--", "a.dat", "a.pic"}, 0, restored, ""},
        {"-- between the names", {"a.dat", "--", "a.pic"}, 0, restored, ""},
        {"a file named -h after --", {"--", "-h", "a.pic"}, 0, restored, ""},
        {"a file named --x.dat after --", {"--", "--x.dat", "a.pic"}, 0, restored, ""},
        {"a third name",
         {"a.dat", "a.pic", "b.pic"},
         2,
         "",
         "unflatn: extra argument 'b.pic' after the two file names\n" + try_help},
        {"a third name after --",
         {"--", "a.dat", "a.pic", "-x"},
         2,
         "",
         "unflatn: extra argument '-x' after the two file names\n" + try_help},
        {"-- alone", {"--"}, 2, usage, ""},
        {"one name after --", {"--", "a.dat"}, 2, usage, ""},
        {"--help", {"--help", "a.dat", "a.pic"}, 0, usage, ""},
        {"--version", {"--version"}, 0, "unflatn 1.0.0 (commit ", ""},
        {"an unknown option", {"--x.dat", "a.pic"}, 2, "", "unflatn: unknown option '--x.dat'\n" + try_help},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // All three possible shift files exist in every case, so `--x.dat` given without a leading
        // "--" is refused for being an option and not for being missing.
        for (const char* shifts : {"a.dat", "-h", "--x.dat"}) write_text(shifts, "5 0.1\n");
        write_text("a.pic", "5 0.4\n");
        const RunResult r = run_unflatn(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        // rfind with position 0 can match at the very start only, which makes this a prefix test.
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.what << "\n" << r.out;
        // An empty prefix matches whatever was printed, so cases that expect no output need this
        // exact comparison as well.
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << c.what;
        }
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// ---------------------------------------------------------------- failures

struct FailCase {
    const char* what;
    const char* shift_name;
    const char* pick_name;
    const char* shifts;  // nullptr: no such file
    // As with `shifts`, nullptr leaves the file out, while an empty string would create an empty
    // one.
    const char* picks;
    std::vector<std::string> in_message;  // texts standard error must hold
    // Guards against an input being opened in a way that creates it; nullptr skips the check.
    const char* not_created;              // a name that must still not exist
};

TEST(UnflatnRun, FailuresExitOneWithAMessageAndNoOutput) {
    const FailCase cases[] = {
        {"missing shift file",
         "none.dat",
         "a.pic",
         nullptr,
         "5 0.4\n",
         {"none.dat", "No such file or directory"},
         "none.dat"},
        {"missing pick file",
         "a.dat",
         "none.pic",
         "5 0.1\n",
         nullptr,
         {"none.pic", "No such file or directory"},
         "none.pic"},
        {"both missing: the shift file is reported",
         "none.dat",
         "none.pic",
         nullptr,
         nullptr,
         {"none.dat", "No such file or directory"},
         "none.pic"},
        {"bad pair in the pick file",
         "a.dat",
         "a.pic",
         "5 0.1\n6 0.2\n",
         "5 0.4\n\n6 O.5\n",
         {"a.pic, line 3"},
         nullptr},
        {"bad pair in the shift file",
         "a.dat",
         "a.pic",
         "5 0.1\n6,x\n",
         "5 0.4\n",
         {"a.dat, line 2"},
         nullptr},
        {"pair cut by a bad second number",
         "a.dat",
         "a.pic",
         "5 0.1\n6\n0.2s\n",
         "5 0.4\n",
         {"a.dat, line 3"},
         nullptr},
    };
    for (const FailCase& c : cases) {
        ScratchDir dir;
        if (c.shifts) write_text(c.shift_name, c.shifts);
        if (c.picks) write_text(c.pick_name, c.picks);
        const RunResult r = run_unflatn({c.shift_name, c.pick_name});
        EXPECT_EQ(r.status, 1) << c.what;
        // Holds also when the shift file is good and the pick file fails, because both tables are
        // read before the first line is written.
        EXPECT_EQ(r.out, "") << c.what;
        for (const std::string& text : c.in_message)
            EXPECT_NE(r.err.find(text), std::string::npos) << c.what << ": " << r.err;
        if (c.not_created) {
            EXPECT_FALSE(fs::exists(c.not_created)) << c.what;
        }
    }
}

TEST(UnflatnRun, AFolderIsNotAPairFile) {
    ScratchDir dir;
    write_text("a.dat", "5 0.1\n");
    fs::create_directory("picks.pic");
    // The folder is given as the second name, so a good shift file has already been read when it
    // is refused.
    const RunResult r = run_unflatn({"a.dat", "picks.pic"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("picks.pic"), std::string::npos) << r.err;
}

TEST(UnflatnRun, AFailedWriteExitsOne) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ScratchDir dir;
    write_text("a.dat", "5 0.1\n");
    write_text("a.pic", "5 0.4\n");
    // Writes to /dev/full fail for lack of space, so a program that ignored the result of its
    // output would exit 0 here with the picks lost.
    const RunResult r = run_unflatn({"a.dat", "a.pic"}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- long lines

struct LineCase {
    const char* what;
    const char* shift_name;  // /dev/zero, or a.dat holding `shifts`
    std::string shifts;
    std::string picks;  // a.pic
    const char* out;
    const char* err;
    int status;
};

// Cases show as their description in test listings.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

// A new scratch directory for each case also means that `a.dat` does not exist yet when the test
// body looks for it.
class LongLines : public ::testing::TestWithParam<LineCase> {
protected:
    ScratchDir dir;
};

// A line may hold 4096 characters, its line end not counted; a longer one is
// refused (after a bounded read: a line is never held whole). A device such
// as /dev/zero, whose one line never ends, is no pair file at all.
TEST_P(LongLines, AreRefusedNamingTheFileAndLine) {
    const LineCase& c = GetParam();
    // /dev/zero exists already and is left alone; `a.dat` does not and is created from the case.
    if (!fs::exists(c.shift_name)) write_text(c.shift_name, c.shifts);
    write_text("a.pic", c.picks);
    const RunResult r = run_unflatn({c.shift_name, "a.pic"});
    EXPECT_EQ(r.out, c.out);
    // Compared in full, so the file name, the line number and the limit in the message are all
    // pinned.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// The 5 stands for the characters of the pair in front, such as `5 0.1`; with these 4091 blanks
// the line has exactly 4096.
const std::string blanks_to_4096 = std::string(4096 - 5, ' ');

INSTANTIATE_TEST_SUITE_P(
    Files, LongLines,
    ::testing::Values(
        LineCase{"dev zero not a regular file", "/dev/zero", "", "5 0.4\n", "",
                 "unflatn: /dev/zero is not a regular file\n", 1},
        LineCase{"5000 characters on line 3", "a.dat", "5 0.1\n",
                 "5 0.4\n6 0.5\n7 0.6" + std::string(4995, ' ') + "\n", "",
                 "unflatn: a.pic, line 3: the line is longer than 4096 characters\n", 1},
        LineCase{"4097 characters and no line end", "a.dat", "5 0.1\n6 0.2" + blanks_to_4096 + "x", "5 0.4\n",
                 "", "unflatn: a.dat, line 2: the line is longer than 4096 characters\n", 1},
        LineCase{"4096 characters accepted", "a.dat", "5 0.1" + blanks_to_4096 + "\n", "5 0.4\n",
                 "     5   0.300000\n", "", 0},
        LineCase{"4096 characters and a carriage return accepted", "a.dat", "5 0.1" + blanks_to_4096 + "\r\n",
                 "5 0.4\r\n", "     5   0.300000\n", "", 0},
        LineCase{"a bad number before a long line is reported", "a.dat", "5 0.1\n",
                 "x 0.4\n" + std::string(5000, '7'), "",
                 "unflatn: a.pic, line 1: cannot read a pair of numbers (\"x\" is not a number)\n", 1}),
    case_name<LineCase>);

// ---------------------------------------------------------------- standard output

// The built unflatn run as run_unflatn runs it, but with its standard output
// closed.
RunResult run_with_stdout_closed(const std::vector<std::string>& args) {
    return seg::testing::run_program_stdout_closed("unflatn", args);
}

TEST(UnflatnRun, StandardOutputIsCheckedAndNeverAnInputFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    struct Case {
        const char* what;
        bool closed;  // standard output closed; else /dev/full
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // The two usage cases differ: a failed write turns the status into 1, while a closed standard
    // output leaves it at 2 with no message, because run returns after the usage text before it
    // reaches its check for a closed output.
    const Case cases[] = {
        {"usage to a full device",
         false,
         {},
         1,
         "unflatn: cannot write standard output: No space left on device\n"},
        {"usage with standard output closed", true, {}, 2, ""},
        // The result is standard output: with it closed nothing would be seen.
        {"restored picks with standard output closed",
         true,
         {"a.dat", "a.pic"},
         1,
         "unflatn: standard output is closed: the restored picks would be lost\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The usage cases do not read these files, but they are written for them too, so that the
        // comparison after the run holds for every case.
        write_text("a.dat", "5 0.1\n");
        write_text("a.pic", "5 0.4\n");
        const RunResult r = c.closed ? run_with_stdout_closed(c.args) : run_unflatn(c.args, "/dev/full");
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // A newly opened file takes the lowest free descriptor, which is that of standard output
        // when it is closed; text printed afterwards could then be aimed at an input file.
        // Unchanged contents show that this did not happen.
        EXPECT_EQ(read_file("a.dat"), "5 0.1\n") << c.what;
        EXPECT_EQ(read_file("a.pic"), "5 0.4\n") << c.what;
    }
}

}  // namespace
