/*
 * Checks parse, check_file_name and help_text against one small table, comparing exact messages
 * and text. The table's setters write into a Settings owned by the caller, so a case is judged
 * both by what parse returns or throws and by what landed in that struct. The two parsing tests
 * are lists of arguments paired with the expected outcome, and each case starts from a fresh
 * Settings so that nothing carries over.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include "common/numbers.h"
#include "fields/errors.h"

namespace {

struct Settings {
    bool quiet = false;
    std::string out;
    std::string label = "none";
    double lo = 0, hi = 0;
};

// The setters keep references into `s`, so it must outlive the returned table. The rows differ in
// kind: a flag with a short form, a file option, a plain one-value option, one with two values and
// a hidden one.
std::vector<common::Option> table(Settings& s) {
    return {
        {"--quiet", "-q", {}, "say less", common::flag(s.quiet)},
        common::file_option({"--out", "", {"FILE"}, "where to write", common::store(s.out)}),
        {"--label", "", {"TEXT"}, "a label", common::store(s.label)},
        {"--band",
         "",
         {"FMIN", "FMAX"},
         "band\nsecond line",
         [&s](const std::vector<std::string>& v) {
             // Indexing without a check relies on parse calling the setter only once both values
             // are collected. The option name is passed along so that a refused number is reported
             // under "--band".
             s.lo = common::parse_real("--band", v[0]);
             s.hi = common::parse_real("--band", v[1]);
         }},
        {"--hook", "", {"X"}, "test only", [](const std::vector<std::string>&) {}, true},
    };
}

// Expected outcome of one accepted command line. The label and the band limits are not compared;
// for "--band -200 -.5" the empty positional list shows that both numbers were consumed as values.
struct ParseCase {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    bool help, version, quiet;
    std::string out;
};

TEST(Options, ParsesTheTable) {
    // In the case with "--bogus" after "--help", the scan must stop at the help request, or the
    // unknown option would throw.
    const std::vector<ParseCase> cases = {
        {{"a", "-q", "b"}, {"a", "b"}, false, false, true, ""},
        {{"--out", "x.json", "g.seg"}, {"g.seg"}, false, false, false, "x.json"},
        {{"--out=y", "-200", "-.5", "-"}, {"-200", "-.5", "-"}, false, false, false, "y"},
        {{"--", "--quiet", "-q"}, {"--quiet", "-q"}, false, false, false, ""},
        {{"g", "--help", "--bogus"}, {"g"}, true, false, false, ""},
        {{"--version"}, {}, false, true, false, ""},
        // Values that look like options but are none of the table's words,
        // or are written with '='.
        {{"--out=--quiet", "g"}, {"g"}, false, false, false, "--quiet"},
        {{"--out", "--frobnicate"}, {}, false, false, false, "--frobnicate"},
        {{"--band", "-200", "-.5", "--out", "-1"}, {}, false, false, false, "-1"},
    };
    for (const ParseCase& c : cases) {
        // Declared before the table is built, and anew in each round, so a flag set by one case
        // cannot satisfy the next.
        Settings s;
        const common::Parsed p = common::parse(table(s), c.args);
        // The first argument labels a failure, so a case needs at least one argument; at() throws
        // on an empty list.
        EXPECT_EQ(p.positional, c.positional) << c.args.at(0);
        EXPECT_EQ(p.help, c.help) << c.args.at(0);
        EXPECT_EQ(p.version, c.version) << c.args.at(0);
        EXPECT_EQ(s.quiet, c.quiet) << c.args.at(0);
        EXPECT_EQ(s.out, c.out) << c.args.at(0);
    }
}

TEST(Options, RefusesWithTheOptionNamed) {
    // Messages are compared whole. Cases for one-value options expect the hint about the '=' form;
    // the "--band 1 --quiet" case expects none, since that form cannot carry two values. The
    // "0x10" message comes from the setter, the others from parse itself.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--out"}, "--out: FILE is missing"},
        {{"--band", "1"}, "--band: FMAX is missing"},
        {{"--band", "1", "0x10"}, "--band: '0x10' is not a number"},
        {{"--quiet=1"}, "--quiet takes no value"},
        // An empty file name, in either form.
        {{"--out", "", "g"}, "--out: an empty file name"},
        {{"--out="}, "--out: an empty file name"},
        // The next argument as a value is none of the table's option words,
        // whatever follows an '=' in it.
        {{"--out", "--quiet", "g"},
         "--out: its value '--quiet' is an option; write --out=--quiet if that is the file's name"},
        {{"--out", "-q"}, "--out: its value '-q' is an option; write --out=-q if that is the file's name"},
        {{"--out", "--band=1"},
         "--out: its value '--band=1' is an option; write --out=--band=1 if that is the file's name"},
        {{"--out", "--help"},
         "--out: its value '--help' is an option; write --out=--help if that is the file's name"},
        {{"--label", "--version"},
         "--label: its value '--version' is an option; write --label=--version if that is its value"},
        {{"--label", "--hook"},
         "--label: its value '--hook' is an option; write --label=--hook if that is its value"},
        {{"--band", "1", "--quiet"}, "--band: its value '--quiet' is an option"},
    };
    for (const auto& [args, message] : cases) {
        Settings s;
        try {
            common::parse(table(s), args);
            // Reached only when parse did not throw. It records a failure without leaving the
            // test, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << args[0];
        } catch (const fields::UsageError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(Options, EmptyPositionalFileNameIsRefused) {
    // Leaves the noun at its default; the call below passes another one to see it in the message.
    EXPECT_NO_THROW(common::check_file_name("GATHER", "g.seg"));
    try {
        common::check_file_name("OUTDIR", "", "directory name");
        ADD_FAILURE() << "accepted an empty name";
    } catch (const fields::UsageError& e) {
        // Both sides are C strings, so STREQ is needed to compare the text rather than the
        // pointers.
        EXPECT_STREQ(e.what(), "OUTDIR: an empty directory name");
    }
}

TEST(Options, HelpListsEveryShownOptionInOneColumn) {
    // Needed only to build the table: help_text calls no setter, so its fields stay untouched.
    Settings s;
    const std::string help = common::help_text(
        {"prog", "prog: does things\n\nusage: prog [options] FILE\n", "Exit status: 0 done.\n"}, table(s));
    // "--hook" must be absent because it is hidden, and the two built-in rows follow the table's
    // own. "  --band FMIN FMAX" is 18 wide, so 8 spaces bring its help to column 26, where the
    // second line starts too.
    EXPECT_EQ(help,
              "prog: does things\n"
              "\n"
              "usage: prog [options] FILE\n"
              "\n"
              "options:\n"
              "  -q, --quiet             say less\n"
              "  --out FILE              where to write\n"
              "  --label TEXT            a label\n"
              "  --band FMIN FMAX        band\n"
              "                          second line\n"
              "  --help                  this text, then stop\n"
              "  --version               the program's version and build, then stop\n"
              "\n"
              "Exit status: 0 done.\n");
}

}  // namespace
