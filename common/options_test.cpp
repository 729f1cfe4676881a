#include "common/options.h"

#include <gtest/gtest.h>

#include "common/numbers.h"
#include "fields/errors.h"

namespace {

struct Settings {
    bool quiet = false;
    std::string out;
    double lo = 0, hi = 0;
};

std::vector<common::Option> table(Settings& s) {
    return {
        {"--quiet", "-q", {}, "say less", common::flag(s.quiet)},
        {"--out", "", {"FILE"}, "where to write", common::store(s.out)},
        {"--band",
         "",
         {"FMIN", "FMAX"},
         "band\nsecond line",
         [&s](const std::vector<std::string>& v) {
             s.lo = common::parse_real("--band", v[0]);
             s.hi = common::parse_real("--band", v[1]);
         }},
        {"--hook", "", {"X"}, "test only", [](const std::vector<std::string>&) {}, true},
    };
}

struct ParseCase {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    bool help, version, quiet;
    std::string out;
};

TEST(Options, ParsesTheTable) {
    const std::vector<ParseCase> cases = {
        {{"a", "-q", "b"}, {"a", "b"}, false, false, true, ""},
        {{"--out", "x.json", "g.seg"}, {"g.seg"}, false, false, false, "x.json"},
        {{"--out=y", "-200", "-.5", "-"}, {"-200", "-.5", "-"}, false, false, false, "y"},
        {{"--", "--quiet", "-q"}, {"--quiet", "-q"}, false, false, false, ""},
        {{"g", "--help", "--bogus"}, {"g"}, true, false, false, ""},
        {{"--version"}, {}, false, true, false, ""},
    };
    for (const ParseCase& c : cases) {
        Settings s;
        const common::Parsed p = common::parse(table(s), c.args);
        EXPECT_EQ(p.positional, c.positional) << c.args.at(0);
        EXPECT_EQ(p.help, c.help) << c.args.at(0);
        EXPECT_EQ(p.version, c.version) << c.args.at(0);
        EXPECT_EQ(s.quiet, c.quiet) << c.args.at(0);
        EXPECT_EQ(s.out, c.out) << c.args.at(0);
    }
}

TEST(Options, RefusesWithTheOptionNamed) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--out"}, "--out: FILE is missing"},
        {{"--band", "1"}, "--band: FMAX is missing"},
        {{"--band", "1", "0x10"}, "--band: '0x10' is not a number"},
        {{"--quiet=1"}, "--quiet takes no value"},
    };
    for (const auto& [args, message] : cases) {
        Settings s;
        try {
            common::parse(table(s), args);
            ADD_FAILURE() << "accepted " << args[0];
        } catch (const fields::UsageError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(Options, HelpListsEveryShownOptionInOneColumn) {
    Settings s;
    const std::string help = common::help_text(
        {"prog", "prog: does things\n\nusage: prog [options] FILE\n", "Exit status: 0 done.\n"}, table(s));
    EXPECT_EQ(help,
              "prog: does things\n"
              "\n"
              "usage: prog [options] FILE\n"
              "\n"
              "options:\n"
              "  -q, --quiet             say less\n"
              "  --out FILE              where to write\n"
              "  --band FMIN FMAX        band\n"
              "                          second line\n"
              "  --help                  this text, then stop\n"
              "  --version               the program's version and build, then stop\n"
              "\n"
              "Exit status: 0 done.\n");
}

}  // namespace
