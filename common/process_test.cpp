#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>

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
    l.args = {"%s|", "$(touch pwned)", "a b;c", "'\n"};
    l.capture_out = true;
    const common::Ending e = common::run(l);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "$(touch pwned)|a b;c|'\n|");
}

TEST(Process, StandardErrorIsKeptForTheMessage) {
    common::Launch l = shell("echo first >&2; echo 'the reason' >&2; echo >&2; exit 3");
    l.capture_err = true;
    const common::Ending e = common::run(l);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(common::last_line(e.err), "the reason");
    EXPECT_EQ(common::describe(e), "exit status 3");
}

TEST(Process, ChildIgnoringTermIsKilledAfterTheGrace) {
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

TEST(Process, MissingProgramIsAnError) {
    common::Launch l;
    l.program = "/nonexistent/program";
    EXPECT_THROW(common::run(l), fields::Error);
    EXPECT_EQ(common::on_path("no-such-program-anywhere"), "");
    EXPECT_EQ(common::on_path("/bin/sh"), "/bin/sh");
}

}  // namespace
