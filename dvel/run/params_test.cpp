/*
 * Drives getprm through string streams, so that both the parameters it returns and every character
 * it prints can be compared. Most tests start from the full command line kArgs, shorten it or
 * replace one argument, and call from(), which supplies the replies to any prompts. Values given
 * as arguments and values given as replies go through the same expect_demo_values, which holds the
 * two ways of input to one result. The expected console text is put together from the notice and
 * the prompts still due.
 */
#include "dvel/run/params.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fields/fields.h"

namespace dvel {
namespace {

// Each line has one blank more in front than the line notice() returns, because getprm prints
// through fields::free_line. The prompts and the help gain the same blank.
const char* const kNotice =
    " +---------------------------------+\n"
    " |  dvel: VSP velocity dispersion  |\n"
    " |  Trazkit seismic toolkit        |\n"
    " |  phase velocity vs frequency    |\n"
    " +---------------------------------+\n";

// Entry k - 1 is the prompt of parameter k, so the order here must stay that of the reads in
// getprm.
const char* const kPrompts[] = {"  enter: name of input file",
                                "  enter: emin",
                                "  enter: emax",
                                "  enter: vmin",
                                "  enter: vmax",
                                "  enter: nvel",
                                "  enter: fmin",
                                "  enter: fmax",
                                "  enter: delf",
                                "  enter: filter bandwidth in Hz",
                                "  enter: iskp (skip filter) 1=YES 0=NO",
                                "  enter: ivscn (output vscn datasets) 1=YES 0=NO"};

// The replies are all the input there is: with "" a prompt meets the end of input and getprm
// throws. A test that passes "" therefore also shows that the arguments were enough. `console` is
// filled after getprm returns, so it stays untouched when getprm throws.
Params from(const std::vector<std::string>& args, const std::string& replies,
            std::string* console = nullptr) {
    std::istringstream in(replies);
    std::ostringstream out;
    Params p = getprm(args, in, out);
    if (console) *console = out.str();
    return p;
}

// The console text of a run whose arguments gave the parameters before `first`. prompts(6), for
// five arguments, is the notice and the seven prompts 6 to 12.
std::string prompts(int first) {
    std::string s = kNotice;
    for (int k = first; k <= 12; ++k) s += std::string(" ") + kPrompts[k - 1] + "\n";
    return s;
}

// Exact comparison of floats is sound here, since each value, 900.5 included, has an exact binary
// form. narg is left to the callers because it depends on how the values were given.
void expect_demo_values(const Params& p) {
    EXPECT_EQ(p.infile, fields::fixed_text("vsp01.seg", 40));
    EXPECT_EQ(p.emin, -100.0f);
    EXPECT_EQ(p.emax, 900.5f);
    EXPECT_EQ(p.vmin, 1500.0f);
    EXPECT_EQ(p.vmax, 3000.0f);
    EXPECT_EQ(p.nvel, 40);
    EXPECT_EQ(p.fmin, 10.0f);
    EXPECT_EQ(p.fmax, 90.0f);
    EXPECT_EQ(p.delf, 10.0f);
    EXPECT_EQ(p.bwd, 5.0f);
    EXPECT_EQ(p.iskp, -1);
    EXPECT_EQ(p.ivscn, 1);
}

// The values of expect_demo_values as arguments. The "-1" is a plain value: getprm looks for
// options in the first argument alone.
const std::vector<std::string> kArgs = {"vsp01.seg", "-100", "900.5", "1500", "3000", "40",
                                        "10",        "90",   "10",    "5",    "-1",   "1"};

TEST(Getprm, AllFromArgumentsPromptsNothing) {
    std::string console;
    const Params p = from(kArgs, "", &console);
    expect_demo_values(p);
    EXPECT_EQ(p.narg, 12);
    EXPECT_EQ(console, kNotice);
}

TEST(Getprm, AllFromPromptsInOrder) {
    std::string console;
    const Params p =
        from({}, "vsp01.seg\n-100\n900.5\n\n1500\n3000\n40\n1.0E1\n90.\n10\n5\n-1\n1\n", &console);
    expect_demo_values(p);
    EXPECT_EQ(p.narg, 0);
    EXPECT_EQ(console, prompts(1));
}

TEST(Getprm, FiveArgumentsThenSevenPrompts) {
    std::string console;
    const std::vector<std::string> args(kArgs.begin(), kArgs.begin() + 5);
    const Params p = from(args, "40\n10\n90\n10\n5\n-1\n1\n", &console);
    expect_demo_values(p);
    EXPECT_EQ(console, prompts(6));
}

TEST(Getprm, ReplyKeepsFirstValueAndDiscardsTheRestOfItsLine) {
    const std::vector<std::string> args(kArgs.begin(), kArgs.begin() + 1);
    // The 200 is dropped with the rest of its line; were it kept, emax would be 200 and the later
    // replies would each shift by one parameter.
    const Params p = from(args, "100 200\n300\n1500\n3000\n40\n10\n90\n10\n5\n-1\n1\n");
    EXPECT_EQ(p.emin, 100.0f);
    EXPECT_EQ(p.emax, 300.0f);
}

// A case fills in the one of `real` and `integer` that its position calls for; the other stays 0
// and is not compared.
struct FieldCase {
    int position;  // 1-based argument position
    const char* text;
    float real;
    int integer;
};

class ArgumentField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ArgumentField, ReadsOnlyTheFirstCharactersOfTheField) {
    const FieldCase& c = GetParam();
    std::vector<std::string> args = kArgs;
    args[static_cast<std::size_t>(c.position - 1)] = c.text;
    const Params p = from(args, "");
    // A case for another position needs a branch of its own here, or it fails at the default.
    switch (c.position) {
        case 2: EXPECT_EQ(p.emin, c.real); break;
        case 4: EXPECT_EQ(p.vmin, c.real); break;
        case 6: EXPECT_EQ(p.nvel, c.integer); break;
        case 10: EXPECT_EQ(p.bwd, c.real); break;
        default: FAIL();
    }
}

// The field widths decide the results: 7 characters of "-1234.56" leave -1234.5, 8 of "1234.5678"
// leave 1234.567, 6 of "12.345678" leave 12.345 and 5 of "123456" leave 12345. "1.5D3" has a D
// exponent and reads as 1500. The nvel values 0, 1, 2 and -7 all come out as 3, the least that
// getprm returns.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentField,
    ::testing::Values(FieldCase{2, "-1234.56", -1234.5f, 0}, FieldCase{4, "1234.5678", 1234.567f, 0},
                      FieldCase{10, "12.345678", 12.345f, 0}, FieldCase{6, "123456", 0.0f, 12345},
                      FieldCase{4, "1500", 1500.0f, 0}, FieldCase{4, "1.5D3", 1500.0f, 0},
                      FieldCase{6, "0", 0.0f, 3}, FieldCase{6, "1", 0.0f, 3}, FieldCase{6, "2", 0.0f, 3},
                      FieldCase{6, "-7", 0.0f, 3}, FieldCase{6, "3", 0.0f, 3}));

TEST(Getprm, NameOfFortyCharactersIsKeptAndLongerIsRefused) {
    std::vector<std::string> args = kArgs;
    // Forty characters fill the field exactly, so the name comes back without padding; one more is
    // refused rather than cut.
    args[0] = std::string(40, 'a');
    EXPECT_EQ(from(args, "").infile, std::string(40, 'a'));
    args[0] = std::string(41, 'a');
    EXPECT_THROW(from(args, ""), fields::UsageError);
}

struct BadCase {
    std::vector<std::string> args;
    const char* replies;
    const char* names;  // text the message must contain
};

class BadParameter : public ::testing::TestWithParam<BadCase> {};

// Arguments that cannot be read and replies that run out throw different types, so the test
// catches their common base and looks for the parameter's name in the message.
TEST_P(BadParameter, IsReportedNamingTheParameter) {
    const BadCase& c = GetParam();
    try {
        from(c.args, c.replies);
        FAIL() << "accepted";
    } catch (const fields::Error& e) {  // a value refused, or no reply left to read
        EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
}

std::vector<std::string> with(int position, const char* text) {
    std::vector<std::string> args = kArgs;
    args[static_cast<std::size_t>(position - 1)] = text;
    return args;
}

// Where the arguments stop short, the replies decide which parameter fails. "10" answers emin and
// leaves nothing for emax, "1O" ends in a letter, and "5.5" is the reply for nvel, which must be
// an integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadParameter,
    ::testing::Values(BadCase{with(2, "abc"), "", "emin"}, BadCase{with(6, "1.5"), "", "nvel"},
                      BadCase{with(12, "x"), "", "ivscn"}, BadCase{{"g.seg"}, "10\n", "emax"},
                      BadCase{{"g.seg"}, "1O\n", "emin"},
                      BadCase{{"g.seg", "1", "2", "3", "4"}, "5.5\n", "nvel"}, BadCase{{}, "", "infile"}));

TEST(Getprm, HelpPrintsNoticeAndHelpAndStops) {
    const char* const help =
        "  \n"
        " |------------------------------------------|\n"
        " |   Trazkit seismic processing toolkit     |\n"
        " | ONLINE HELP:                             |\n"
        " |------------------------------------------|\n"
        " | dvel: Measure dispersion (velocity as a  |\n"
        " | function of frequency in a VSP)          |\n"
        " |------------------------------------------|\n"
        "  \n"
        "  dvel infile emin emax vmin vmax nvel . . .\n"
        "           fmin fmax delf bwd iskp ivscn\n"
        "  \n"
        " infile  =input file name \n"
        " emin    =minimum receiver elevation (float) \n"
        " emax    =maximum receiver elevation (float) \n"
        " vmin    =minimum velocity \n"
        " vmax    =maximum velocity \n"
        " nvel    =number of velocity increments\n"
        " fmin    =minimum frequency Hz\n"
        " fmax    =maximum frequency Hz \n"
        " delf    =frequency increment Hz \n"
        " bwd     =filter bandwidth Hz \n"
        " iskp    =skip filtering (if files already exist)\n"
        "           1=YES  0=NO (-1=NO and delete when done)\n"
        " ivscn   =output velocity scan data sets \n"
        "           1=YES  0=NO \n"
        "  \n";
    // Anything that begins with "-h" asks for help, and arguments after it are ignored.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"-help", "x"}, {"-hx"}}) {
        std::istringstream in;
        std::ostringstream out;
        try {
            // Called directly, not through from(), which would lose the console text when getprm
            // throws Stop.
            getprm(args, in, out);
            FAIL() << "no stop for " << args[0];
        } catch (const fields::Stop& stop) {
            EXPECT_EQ(stop.status, 0);
        }
        EXPECT_EQ(out.str(), std::string(kNotice) + help);
    }
    // -H is not a help request: it is taken as the input file name.
    EXPECT_EQ(from(with(1, "-H"), "").infile, fields::fixed_text("-H", 40));
}

TEST(Notice, IsABoxThirtyFiveWide) {
    for (const std::string& line : notice()) EXPECT_EQ(line.size(), 35u) << line;
}

}  // namespace
}  // namespace dvel
