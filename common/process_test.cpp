/*
 * Starts real child processes through common::run and common::run_lines and checks the Ending that
 * comes back. Most tests build their Launch with shell(), which hands a script to /bin/sh, then
 * set the capture or time limit under test. The scripts are written so that exit status, signal
 * and output size are known beforehand.
 */
#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "fields/errors.h"

namespace {

common::Launch shell(const std::string& script) {
    common::Launch l;
    l.program = "/bin/sh";
    l.args = {"-c", script};
    return l;
}

TEST(Process, ArgumentsReachTheProgramAsData) {
    common::Launch l;
    l.program = common::on_path("printf");
    ASSERT_FALSE(l.program.empty());
    // printf reuses its format until the arguments run out, so "%s|" prints each of the three
    // strings with a bar after it. A shell in between would have run the $(...) and split at the
    // semicolon.
    l.args = {"%s|", "$(touch pwned)", "a b;c", "'\n"};
    l.capture_out = true;
    const common::Ending e = common::run(l);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "$(touch pwned)|a b;c|'\n|");
}

TEST(Process, StandardErrorIsKeptForTheMessage) {
    // The last echo leaves an empty line at the end of the error text, which last_line must pass
    // over to find "the reason".
    common::Launch l = shell("echo first >&2; echo 'the reason' >&2; echo >&2; exit 3");
    l.capture_err = true;
    const common::Ending e = common::run(l);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(common::last_line(e.err), "the reason");
    EXPECT_EQ(common::describe(e), "exit status 3");
}

TEST(Process, ChildIgnoringTermIsKilledAfterTheGrace) {
    // An ignored signal stays ignored in the children a shell starts, so TERM ends neither the
    // shell nor its sleeps, and only SIGKILL after the grace can.
    common::Launch l = shell("trap '' TERM; sleep 30 & wait; sleep 30");
    l.time_limit = std::chrono::milliseconds(200);
    l.grace = std::chrono::milliseconds(200);
    const common::Ending e = common::run(l);
    EXPECT_TRUE(e.timed_out);
    EXPECT_EQ(e.signal, SIGKILL);
    EXPECT_EQ(common::describe(e), "stopped at its time limit (killed by signal 9 (SIGKILL))");
}

TEST(Process, ChildThatEndsOnTermIsNotKilled) {
    common::Launch l = shell("sleep 30");
    l.time_limit = std::chrono::milliseconds(100);
    const common::Ending e = common::run(l);
    EXPECT_TRUE(e.timed_out);
    EXPECT_EQ(e.signal, SIGTERM);
}

// A captured output longer than the bound keeps its start, said to be cut;
// one within it is kept whole.
TEST(Process, CapturedOutputIsBounded) {
    const struct {
        std::size_t bytes;
        std::size_t kept;
        bool cut;
    } cases[] = {
        {100, 100, false},
        {common::kCapturedOutBytes, common::kCapturedOutBytes, false},
        {3 * common::kCapturedOutBytes + 5, common::kCapturedOutBytes, true},
    };
    for (const auto& c : cases) {
        // "start" takes 5 bytes and head supplies the rest: 5 + 95 for the case of 100. The second
        // case fills the bound exactly and must not count as cut.
        common::Launch l = shell("printf start; head -c " + std::to_string(c.bytes - 5) + " /dev/zero");
        l.capture_out = true;
        const common::Ending e = common::run(l);
        EXPECT_EQ(e.status, 0) << c.bytes;
        EXPECT_EQ(e.out.size(), c.kept) << c.bytes;
        EXPECT_EQ(e.out.substr(0, 5), "start") << c.bytes;
        EXPECT_EQ(e.out_cut, c.cut) << c.bytes;
    }
}

// run_lines hands on every line of an output far larger than the bound of
// a capture (never kept whole): the last one without its newline, a line
// longer than kLineBytes as its start.
TEST(Process, OutputOfAnyLengthReadLineByLine) {
    const long long lines = 3000000;  // 16 bytes each: 48 MB
    common::Launch l = shell("echo first; yes '4242_7 PENDING' | head -n " + std::to_string(lines) +
                             "; head -c 200000 /dev/zero | tr '\\0' x; printf '\\nlast'");
    long long count = 0, pending = 0;
    std::size_t longest = 0;
    std::string first, last;
    const common::Ending e = common::run_lines(l, [&](std::string_view line) {
        if (count++ == 0) first = line;
        if (line == "4242_7 PENDING") ++pending;
        longest = std::max(longest, line.size());
        last = line;
    });
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.out.empty());
    EXPECT_EQ(first, "first");
    EXPECT_EQ(pending, lines);
    // The three beyond the repeated ones are "first", the long run of x and "last".
    EXPECT_EQ(count, lines + 3);
    EXPECT_EQ(longest, common::kLineBytes);
    EXPECT_EQ(last, "last");
}

TEST(Process, MissingProgramIsAnError) {
    common::Launch l;
    l.program = "/nonexistent/program";
    EXPECT_THROW(common::run(l), fields::Error);
    EXPECT_EQ(common::on_path("no-such-program-anywhere"), "");
    EXPECT_EQ(common::on_path("/bin/sh"), "/bin/sh");
}

}  // namespace
