// Main inputs that are not regular files, checked on the built programs: a
// FIFO that no process writes is refused at once (status 1, naming it)
// instead of holding the program in open() for ever.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "seg/testing/gather.h"
#include "seg/testing/program.h"

namespace fs = std::filesystem;

namespace {

// How long a refusal may take before the program is taken to be waiting on
// the FIFO: far beyond what refusing takes, only so that a program that
// blocks fails the test instead of hanging it.
constexpr std::chrono::seconds kWatchdog{20};

struct FifoCase {
    std::string program;
    std::vector<std::string> args;  // "fifo" is the FIFO
    std::string message;            // standard error holds it
};

void PrintTo(const FifoCase& c, std::ostream* os) {
    *os << c.program;
    for (const std::string& a : c.args) *os << ' ' << a;
}

// Runs `c` in the current directory, ending it (and failing) when it has
// not ended within kWatchdog.
// Output: its exit status (-1 when it was ended or did not exit normally)
//         and its standard error.
seg::testing::ProgramRun run_watched(const FifoCase& c) {
    seg::testing::ProgramRun r;
    const pid_t pid = seg::testing::start_program(seg::testing::program_dir() / c.program, c.args,
                                                  fs::current_path(), "run.stdout", "run.stderr");
    if (pid < 0) {
        ADD_FAILURE() << c.program << " could not be started";
        return r;
    }
    bool hung = false;
    r.status = seg::testing::finish_program_within(pid, kWatchdog, hung);
    if (hung) ADD_FAILURE() << c.program << " still waited on the FIFO after " << kWatchdog.count() << " s";
    r.out = seg::testing::read_file("run.stdout");
    r.err = seg::testing::read_file("run.stderr");
    fs::remove("run.stdout");
    fs::remove("run.stderr");
    return r;
}

class FifoInput : public ::testing::TestWithParam<FifoCase> {
protected:
    void SetUp() override {
        if (!fs::exists(seg::testing::program_dir() / GetParam().program))
            GTEST_SKIP() << GetParam().program << " is not built here";
        ASSERT_EQ(::mkfifo("fifo", 0600), 0);
        // The other input of a two-file command line is a usable one.
        std::ofstream("a.pic") << "5 0.4\n";
    }
    seg::testing::ScratchDir dir;
};

TEST_P(FifoInput, IsRefusedAtOnceNamingIt) {
    const FifoCase& c = GetParam();
    const seg::testing::ProgramRun r = run_watched(c);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Refused before anything is written.
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "fifo" || name == "a.pic") << "created " << name;
    }
}

const std::vector<std::string> kDvelTail = {"100", "550", "1500", "3000", "9", "20",
                                            "40",  "10",  "10",   "-1",   "0"};

std::vector<std::string> dvel_args() {
    std::vector<std::string> args = {"fifo"};
    args.insert(args.end(), kDvelTail.begin(), kDvelTail.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FifoInput,
    ::testing::Values(
        FifoCase{"dvel-nopause", dvel_args(), "dvel: input file 'fifo' is not a regular file"},
        FifoCase{"unflatn", {"fifo", "a.pic"}, "unflatn: fifo is not a regular file"},
        FifoCase{"unflatn", {"a.pic", "fifo"}, "unflatn: fifo is not a regular file"},
        FifoCase{
            "vspq", {"fifo", "-100", "-570", "--no-plot"}, "vspq: trace file 'fifo' is not a regular file"},
        FifoCase{"segy2seg", {"fifo", "out.seg"}, "segy2seg: fifo: cannot open: it is not a regular file"},
        FifoCase{"segy2seg",
                 {"--input-format", "be-seg", "fifo", "out.seg"},
                 "segy2seg: fifo: cannot open: it is not a regular file"},
        FifoCase{"segy2seg",
                 {"--to-segy", "fifo", "out.sgy"},
                 "segy2seg: fifo: cannot open: it is not a regular file"},
        FifoCase{"segy2seg", {"--info", "fifo"}, "segy2seg: fifo: cannot open: it is not a regular file"},
        FifoCase{"vspsurvey", {"--inventory", "fifo", "out"}, "vspsurvey: fifo: is not a regular file"}));

}  // namespace
