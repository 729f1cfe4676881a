/*
 * Runs run_main inside the test process with small bodies that return or throw, and compares what
 * comes back. One test goes through the kinds of outcome, checking the status and the exact text
 * on standard error. The other checks which arguments reach the body.
 */
#include "common/main.h"

#include <gtest/gtest.h>

#include <new>

#include "fields/errors.h"

namespace {

// `err` is compared whole, so an empty one means that nothing may be written.
struct Case {
    std::function<int(const std::vector<std::string>&)> body;
    int status;
    std::string err;
};

// The InputError text already starts with "prog:" and must not be prefixed again, while the
// OutputError text gains the prefix. The thrown 42 is no std::exception, so it reaches the last
// handler.
TEST(RunMain, EveryErrorBecomesAMessageAndAStatus) {
    const std::vector<Case> cases = {
        {[](const auto&) { return 0; }, 0, ""},
        {[](const auto&) { return 3; }, 3, ""},
        {[](const auto&) -> int { throw fields::UsageError("--gate: '0x10' is not a number"); }, 2,
         "prog: --gate: '0x10' is not a number\nTry 'prog --help'.\n"},
        {[](const auto&) -> int { throw fields::InputError("prog: gather 'g.seg': no trace record"); }, 1,
         "prog: gather 'g.seg': no trace record\n"},
        {[](const auto&) -> int { throw fields::OutputError("cannot write 'x': No space left on device"); },
         1, "prog: cannot write 'x': No space left on device\n"},
        {[](const auto&) -> int { throw std::bad_alloc(); }, 1, "prog: out of memory\n"},
        {[](const auto&) -> int { throw std::logic_error("type_error 316"); }, 1,
         "prog: internal error: type_error 316\n"},
        {[](const auto&) -> int { throw 42; }, 1, "prog: internal error of an unknown kind\n"},
    };
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const int status = common::run_main("prog", 1, argv, c.body);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    }
}

// With argc 3 the body gets argv[1] and argv[2]: "x" and "--y".
TEST(RunMain, ArgumentsWithoutTheProgramName) {
    char name[] = "prog", a[] = "x", b[] = "--y";
    char* argv[] = {name, a, b, nullptr};
    std::vector<std::string> seen;
    common::run_main("prog", 3, argv, [&](const std::vector<std::string>& args) {
        seen = args;
        return 0;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "--y"}));
}

}  // namespace
